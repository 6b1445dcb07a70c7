// The project manifest `zorv.toml`: which file governs a run, and the settings read from
// it. Nothing here reports an error: a missing, unreadable or malformed manifest reads as
// the configuration whose every field is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/toml_reader.h"
#include "eval/limit_kind.h"

namespace zorv::Config {

struct Config {
  std::optional<std::string> name;
  std::optional<std::string> profile;
  std::optional<std::string> locale;
  std::optional<std::string> detail;
  std::optional<bool> require_annotations;
  std::optional<bool> self_read;
  std::optional<std::string> opt_level;
  std::vector<std::pair<std::string, std::string>> dependencies;  // (name, path)
  std::optional<int64_t> property_tests;
  std::optional<int64_t> property_seed;
  std::optional<int64_t> test_budget_steps;
  std::optional<int64_t> test_budget_ms;
  std::optional<int64_t> run_budget_ms;
  std::optional<int64_t> run_budget_steps;
  std::optional<int64_t> run_max_depth;
  std::optional<int64_t> run_max_heap_mb;
  std::optional<std::string> build_src;
  std::optional<std::string> project_dir;
  std::optional<std::vector<std::string>> prior_languages;
};

// The configuration with every field absent.
const Config& default_config();

// `--config` first (used even when no such file exists), then ZORV_CONFIG (a name that
// does not exist means no manifest at all), then ./zorv.toml, then a walk upward from
// the target over at most 9 directories.
std::optional<std::string> resolve_path(const std::optional<std::string>& target,
                                        const std::optional<std::string>& config_flag);
Config load(const std::optional<std::string>& path);
Config of_doc(const TomlDoc& doc, const std::optional<std::string>& project_dir);
std::optional<int64_t> limit(const Config& config, LimitKind kind);
std::vector<std::pair<std::string, std::string>> dependencies_of(const TomlDoc& doc);

}  // namespace zorv::Config
