/*
 * Finds the project's zorv.toml, reads it and turns its sections into a Config. The path comes
 * first: resolve_path picks a file, load parses it and hands the document to of_doc, which fills
 * the fields through the small typed getters below. A setting that is absent stays an empty
 * optional, so a caller can tell "not set" from a value and apply its own default. Failure to find
 * or parse a file is not reported from here: load then gives the same empty Config as for no file.
 */
#include "cli/config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zorv::Config {

namespace fs = std::filesystem;

namespace cli_config_detail {

// The first plain section of that dotted name, then the first entry of that key.
const TomlValue* lookup(const TomlDoc& doc, const std::string& section, std::string_view key) {
  const TomlEntries* entries = Toml_reader::find_section(doc, {section});
  return entries ? Toml_reader::find_key(*entries, key) : nullptr;
}

// The value of a key when it has the kind the getter reads.
template <typename Get>
auto value_at(const TomlDoc& doc, const std::string& section, std::string_view key, Get get)
    -> decltype(get(std::declval<const TomlValue&>())) {
  // The return type is the getter's own, so a getter used here must return something that
  // std::nullopt converts to.
  const TomlValue* v = lookup(doc, section, key);
  if (!v) return std::nullopt;
  return get(*v);
}

std::optional<std::string> string_at(const TomlDoc& doc, const std::string& section, std::string_view key) {
  return value_at(doc, section, key, Toml_reader::get_string);
}
std::optional<int64_t> int_at(const TomlDoc& doc, const std::string& section, std::string_view key) {
  return value_at(doc, section, key, Toml_reader::get_int);
}
std::optional<bool> bool_at(const TomlDoc& doc, const std::string& section, std::string_view key) {
  return value_at(doc, section, key, Toml_reader::get_bool);
}

// True for whatever exists at the path, directories included; resolve_path relies on that when its
// target is a directory. The error_code overload turns a failed lookup into false instead of an
// exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace cli_config_detail

using namespace cli_config_detail;

const Config& default_config() {
  static const Config none;
  return none;
}

// The first source that applies wins: the flag, ZORV_CONFIG, the working directory, then the
// directories upward from the target. The flag is returned without a look at the disk.
std::optional<std::string> resolve_path(const std::optional<std::string>& target,
                                        const std::optional<std::string>& config_flag) {
  if (config_flag) return config_flag;
  if (const char* env = std::getenv("ZORV_CONFIG")) {
    if (is_file(env)) return std::string(env);
    // A set variable settles the search even when its path does not exist: the result is then no
    // config, not a fall back to the working directory.
    return std::nullopt;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && is_file(cwd / "zorv.toml")) return (cwd / "zorv.toml").string();
  if (!target || !is_file(*target)) return std::nullopt;
  fs::path t = fs::path(*target);
  // Made absolute so that the climb can go above the working directory: parent_path of a bare
  // "src" is empty, which would end the search there.
  if (t.is_relative()) t = cwd / t;
  fs::path dir = fs::is_directory(t, ec) ? t : t.parent_path();
  // At most nine directories are tried, the starting one and eight above it. From /a/b/x.zorv that
  // is /a/b, /a and /, where the root being its own parent ends the loop.
  for (int examined = 0; examined < 9; ++examined) {
    if (is_file(dir / "zorv.toml")) return (dir / "zorv.toml").string();
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

// Only entries that are tables with a string path count: `a = { path = "../a" }` gives ("a",
// "../a"), while `b = "1.0"` is passed over without an error.
std::vector<std::pair<std::string, std::string>> dependencies_of(const TomlDoc& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  const TomlEntries* entries = Toml_reader::find_section(doc, {"dependencies"});
  if (!entries) return out;
  for (const auto& [name, value] : *entries) {
    const auto* table = std::get_if<TomlValue::Table>(&value.v);
    if (!table) continue;
    const TomlValue* path = Toml_reader::find_key(table->entries, "path");
    if (!path) continue;
    if (auto p = Toml_reader::get_string(*path)) out.emplace_back(name, *p);
  }
  return out;
}

// Numbers are taken over as the getter gives them, with no range check added, so a user of a limit
// must be ready for zero or negative values.
Config of_doc(const TomlDoc& doc, const std::optional<std::string>& project_dir) {
  Config c;
  c.name = string_at(doc, "project", "name");
  c.profile = string_at(doc, "profile", "default");
  c.locale = string_at(doc, "reporting", "locale");
  c.detail = string_at(doc, "errors", "detail");
  c.require_annotations = bool_at(doc, "effects", "require_annotations");
  c.self_read = bool_at(doc, "warnings", "self_read");
  c.opt_level = string_at(doc, "optimization", "level");
  c.dependencies = dependencies_of(doc);
  c.property_tests = int_at(doc, "test", "property_tests");
  c.property_seed = int_at(doc, "test", "property_seed");
  c.test_budget_steps = int_at(doc, "test", "budget_steps");
  c.test_budget_ms = int_at(doc, "test", "budget_ms");
  c.run_budget_ms = int_at(doc, "run", "budget_ms");
  c.run_budget_steps = int_at(doc, "run", "budget_steps");
  c.run_max_depth = int_at(doc, "run", "max_depth");
  c.run_max_heap_mb = int_at(doc, "run", "max_heap_mb");
  c.build_src = string_at(doc, "build", "src");
  c.project_dir = project_dir;
  // Without the key the field keeps its initial value.
  if (const TomlValue* v = lookup(doc, "errors", "prior_languages")) c.prior_languages = Toml_reader::get_string_list(*v);
  return c;
}

Config load(const std::optional<std::string>& path) {
  if (!path || !is_file(*path)) return default_config();
  auto doc = Toml_reader::parse_file(*path);
  if (!doc.ok()) return default_config();
  // project_dir is the config file's own directory, and it is set only when the file was parsed.
  return of_doc(doc.value(), fs::path(*path).parent_path().string());
}

// An empty result means that the config sets no such limit. The switch has no default, so
// compilers that check enum switches can point out a kind added without a case.
std::optional<int64_t> limit(const Config& config, LimitKind kind) {
  switch (kind) {
    case LimitKind::run_budget_ms: return config.run_budget_ms;
    case LimitKind::run_budget_steps: return config.run_budget_steps;
    case LimitKind::run_max_depth: return config.run_max_depth;
    case LimitKind::test_budget_ms: return config.test_budget_ms;
    case LimitKind::test_budget_steps: return config.test_budget_steps;
    case LimitKind::run_max_heap_mb: return config.run_max_heap_mb;
  }
  return std::nullopt;
}

}  // namespace zorv::Config
