// The driver: the argument list turned into settings in a fixed order, then one command
// run. Every settings step runs before a malformed command line is reported, so the
// options still take effect (and warn).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/settings.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "packages/deps.h"

namespace zorv::Cli {

struct Env_settings;  // loader/prelude_load.h

// What the driver resolved for this process; commands read it.
struct Driver_state {
  std::optional<std::string> target_file;
  std::optional<std::string> manifest;  // the manifest found, even when it did not read
  std::optional<std::string> project_dir;
  std::optional<std::string> build_src;
  bool manifest_named_zorv_toml = false;
  std::vector<Deps::DependencySpec> manifest_dependencies;             // its git and registry entries
  std::vector<std::pair<std::string, std::string>> dependency_roots;  // (module prefix, directory)
  errors::Locale locale = errors::Locale::En;
  Profile profile = Profile::full;
  Opt_level opt_level = Opt_level::balanced;
  std::vector<std::string> prior_languages;
  bool require_annotations = true;
  bool warn_self_read = true;
  bool report_steps = false;
  bool json = false;
  RunLimits run_limits;
  RunLimits test_limits;  // the limits of tests: spec items, and the checks a command makes of its own results
};
const Driver_state& driver_state();
// The settings of the driver's state that a command's compilation environment carries.
Env_settings command_env_settings();

// The command line has no screen: what the display primitives print instead (a line each).
std::string scene_text(bool full_screen, Value v);
std::string universe_text(bool full_screen, Value v);

// The catalogue of the locale, else English after a warning; exits 2 when none loads.
errors::Catalog load_catalog(errors::Locale locale);

// The project directory as the package commands name it: "." for the current directory.
std::string package_dir();
// The interactive session, with the run limits the command line and the project gave.
int repl_command(const errors::Catalog& catalog);

// The command's target path (none for a parse error or a command without a project role).
std::optional<std::string> target_of_cmd(const Parsed_command& parsed);

// Runs the steps for these words and returns the process's exit status (commands that
// end the process themselves throw an exit request).
int main_args(const std::vector<std::string>& words);

}  // namespace zorv::Cli
