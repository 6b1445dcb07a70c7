// Each setting that shapes a run, resolved from its sources in order of precedence: the
// command line, the manifest, the environment, the personal settings, the system. An
// unrecognised value warns on standard error, naming the value and where it came from,
// and falls back; no resolver fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/config.h"
#include "common/opt_level.h"
#include "common/profile.h"
#include "errors/catalog.h"
#include "eval/limit_kind.h"

namespace zorv::Cli {

// The path a command works on, and whether it is a file or a directory.
struct Project_role {
  enum class Kind : uint8_t { File, Dir } kind;
  std::string path;
};
std::optional<Project_role> project_role(const Command& cmd);

errors::Locale resolve_locale(const Config::Config& config, const std::optional<std::string>& flag);
std::optional<errors::Locale> system_locale();
// "flag", "project", "env", "user" or "system" once a source gave a recognised locale;
// "default" before.
const std::string& locale_source();

Profile resolve_profile(const Config::Config& config, const std::optional<std::string>& flag);
std::vector<std::string> resolve_prior_languages(const Config::Config& config,
                                                 const std::optional<std::string>& personal,
                                                 const std::optional<std::string>& flag);
Opt_level resolve_opt(const Config::Config& config, const std::optional<std::string>& flag);
errors::DetailLevel resolve_detail(Profile profile, const Config::Config& config,
                                   const std::optional<std::string>& flag);
errors::DetailLevel detail_of_profile(Profile profile);
std::optional<errors::DetailLevel> parse_detail(std::string_view text);
std::optional<std::pair<int64_t, LimitOrigin>> cli_limit_flags(const CliOptions& options, LimitKind kind);
// A test-report heading in the active locale.
std::string tr_section(errors::Locale locale, const std::string& heading);

}  // namespace zorv::Cli
