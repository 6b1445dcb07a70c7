/*
 * Turns the words of the command line into process-wide state and then runs one command. main_args
 * parses the words, uses the command's target to find the manifest, and merges options, manifest
 * and personal settings into the shared state, the pipeline and the test runner. The order
 * matters, because later steps read what earlier ones stored: package_dir needs the project
 * directory, the catalogue needs the locale and the detail level needs the profile. run_command
 * then answers version and help itself and hands the rest to the command table. The interactive
 * session takes the same state and limits, plus callbacks for its files.
 */
#include "cli/driver.h"
#include "pipeline/pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis/analysis.h"
#include "cli/ann_variant_cmd.h"
#include "cli/commands.h"
#include "cli/clauses_cmd.h"
#include "cli/consignes_road.h"
#include "cli/build_c.h"
#include "cli/build_js.h"
#include "cli/config.h"
#include "cli/explain.h"
#include "cli/format_road.h"
#include "cli/hooks.h"
#include "cli/i18n.h"
#include "cli/lsp_road.h"
#include "cli/metamorph_socle_cmd.h"
#include "cli/package_cmds.h"
#include "cli/package_roots.h"
#include "cli/run_road.h"
#include "cli/scaffold.h"
#include "cli/doc_cmd.h"
#include "cli/search_cmd.h"
#include "cli/targets.h"
#include "cli/test_road.h"
#include "cli/trace_cmd.h"
#include "cli/user_config.h"
#include "cli/worksheet.h"
#include "loader/prelude_files.h"
#include "loader/prelude_ready.h"
#include "repl/repl.h"
#include "spec_block/spec_block.h"
#include "eval/pp_value.h"
#include "metamorph/ann_variant.h"
#include "eval/value.h"
#include "packages/deps.h"
#include "sealed/oracle_resolve.h"
#include "sealed/seal.h"
#include "spec_tests/spec_claims.h"
#include "spec_tests/spec_verdicts.h"
#include "teaching/exercise.h"
#include "teaching/exercise_reference.h"
#include "teaching/exercise_strip.h"
#include "teaching/sujet.h"
#include "common/version.h"
#include "errors/render.h"
#include "optimiser/fuse_general.h"
#include "support/failure.h"
#include "support/out_of_memory.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "typechecker/engine/tcx.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_driver_detail {

extern Driver_state state;  // driver_state.cpp

// Running out of memory happens at no place of the program: the diagnostic's head line only.
std::string out_of_memory_text(const errors::Catalog& catalog) {
  return errors::Render::header_line(catalog, Diagnostic::make("E0020", "out_of_memory", Severity::Error, Span::none, {}));
}

// True for whatever exists and is not a directory, so a pipe or a device passes too. An error from
// either query gives false.
bool is_regular_target(const std::string& path) {
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec || !exists) return false;
  bool dir = fs::is_directory(path, ec);
  return !ec && !dir;
}

// The path dependencies of the manifest, relative paths joined to its directory.
std::vector<std::pair<std::string, std::string>> path_roots(const Config::Config& config) {
  std::vector<std::pair<std::string, std::string>> roots;
  for (const auto& [name, path] : config.dependencies) {
    fs::path p(path);
    // With project directory /p, the path ../lib becomes /p/../lib; it is joined but not
    // normalised. An absolute path is kept, and without a project directory a relative one stays
    // relative to the current directory.
    if (p.is_relative() && config.project_dir) p = fs::path(*config.project_dir) / p;
    roots.emplace_back(name, p.string());
  }
  return roots;
}

// The run limits as the command line and the project give them, for the REPL, which
// resolves them again for its own host at every evaluation.
Eval::Explicit_limit explicit_limits;
// main_args assigns both functions before any command runs, and run_repl copies them into the
// session's start record.
Eval::Project_limit project_limits;

int run_repl(const errors::Catalog& catalog) {
  auto syntax = load_syntax();
  Spec_block::set_syntax(syntax);
  ReadyPrelude ready = ready_prelude_from_disk(*syntax, catalog);
  Repl::Start start;
  start.explicit_limit = explicit_limits;
  start.project_limit = project_limits;
  start.catalog = catalog;
  start.locale = state.locale;
  start.locale_source = locale_source() == "default" ? "" : locale_source();
  start.prelude = env_of_ready_prelude(syntax, ready, command_env_settings());
  // This name stands in until a Prelude file is found. If the file is found but cannot be
  // assembled, its path is still used and prelude_text keeps its initial value.
  start.prelude_path = "Prelude";
  if (auto path = find_prelude()) {
    start.prelude_path = *path;
    if (auto text = assemble_prelude(*path); text.ok()) start.prelude_text = text.value();
  }
  // The session reaches the user's files through these callbacks, and the settings are read again
  // at each call rather than captured once here.
  start.files.read_settings = [] {
    User_config::Settings s = User_config::read_settings();
    return Repl::Personal_settings{s.printer, s.inspect_types, s.search_all, s.trace_sugar, s.trace_mark};
  };
  start.files.load_history = [] { return User_config::load_history(); };
  start.files.append_history = [](const std::string& line) { User_config::append_history(line); };
  start.files.write_setting = [](std::string_view key, const std::string& value) {
    // A key outside this chain writes nothing and raises no error, so a new setting needs a branch
    // here as well as a field in read_settings above.
    if (key == "printer") User_config::write_printer(value);
    else if (key == "inspect_types") User_config::write_inspect_types(value);
    else if (key == "search_all") User_config::write_search_all(value);
    else if (key == "trace_sugar") User_config::write_trace_sugar(value);
    else if (key == "trace_mark") User_config::write_trace_mark(value);
    else if (key == "locale") User_config::write_locale(value);
  };
  start.adjust = [](const Diagnostic& d) { return at_prelude_parts(d); };
  // The search starts at the current directory and is given no --config value, so it can find
  // another manifest than the one main_args resolved.
  start.find_manifest = [] { return Config::resolve_path(std::string("."), std::nullopt); };
  return Repl::run(std::move(start));
}

int run_command(const errors::Catalog& catalog, const Command& cmd) {
  if (std::holds_alternative<Cmd::Version>(cmd)) {
    std::printf("zorv %s\n", Version::full().c_str());
    return 0;
  }
  if (std::holds_alternative<Cmd::Help>(cmd)) {
    std::printf("%s\n", help_text().c_str());
    return 0;
  }
  const Command_row* row = command_row_of(cmd);
  // A parsed command without a row is a mistake in the program, not in the user's input, hence an
  // internal error rather than a usage message.
  if (!row) throw InternalError(strf("no command runs %s", std::string(command_name(cmd)).c_str()));
  return row->run(catalog, cmd);
}

}  // namespace cli_driver_detail

using namespace cli_driver_detail;

// The project directory as the package commands name it: "." when it is the current
// directory (their messages then show ./zorv.lock), "." too without a project.
std::string package_dir() {
  if (!state.project_dir || state.project_dir->empty()) return ".";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // equivalent compares the directories themselves, not their spelling, so a link to the current
  // directory also gives ".". If either query fails, the project directory is returned as it was
  // stored.
  if (!ec && fs::equivalent(cwd, *state.project_dir, ec) && !ec) return ".";
  return *state.project_dir;
}

int repl_command(const errors::Catalog& catalog) { return run_repl(catalog); }

// The label gains "plein écran" only in full-screen mode, and the text ends with its own newline,
// so callers add none.
std::string scene_text(bool full_screen, Value v) {
  return std::string("(scène") + (full_screen ? " plein écran" : "") + ") " + Pp_value::to_string(v) + "\n";
}

std::string universe_text(bool full_screen, Value v) {
  std::string what = "?";
  // The arity is tested before fields 0 to 2 are read. A value of another kind, or with fewer than
  // three fields, is shown as "?".
  if (v.is(VKind::Con) && v.con_arity() >= 3) {
    const auto fields = v.con_args();
    // Fields that print as 80, 25 and 30 give "80×25 30".
    what = Pp_value::to_string(fields[0]) + "×" + Pp_value::to_string(fields[1]) + " " + Pp_value::to_string(fields[2]);
  }
  return std::string("(univers") + (full_screen ? " plein écran" : "") + ") " + what +
         " — exécutez dans le playground (runner navigateur à venir)\n";
}

// This runs before the settings are resolved, because the path it returns is where the search for
// the manifest starts.
std::optional<std::string> target_of_cmd(const Parsed_command& parsed) {
  if (!parsed.ok()) return std::nullopt;
  auto role = project_role(parsed.value());
  if (!role) return std::nullopt;
  return role->path;
}

int main_args(const std::vector<std::string>& words) {
  Typechecker::init();
  set_diagnostic_adjuster(explain_sibling_definition);
  Ann_variant::read_debug_switch();
  // A warning about the key is printed, but the run goes on.
  if (auto warning = Seal::install_key_from_env()) std::fprintf(stderr, "%s\n", warning->c_str());
  Exercise::install_oracle_hooks();
  // Named references, not a structured binding: lambdas below capture `options`.
  std::pair<Parsed_command, CliOptions> parsed_args = parse_args(words);
  // This may hold a parse error until the check near the end, so every use before that point must
  // test ok() first.
  const Parsed_command& parsed = parsed_args.first;
  const CliOptions& options = parsed_args.second;
  auto target = target_of_cmd(parsed);
  // A directory or a missing path leaves target_file unset, yet resolve_path below still receives
  // the target.
  if (target && is_regular_target(*target)) state.target_file = target;
  auto manifest = Config::resolve_path(target, options.config);
  Config::Config config = Config::load(manifest);
  state.manifest = manifest;
  state.project_dir = config.project_dir;
  state.build_src = config.build_src;
  // Finding a file called zorv.toml is not enough: a manifest that did not read has no project
  // directory, which keeps this false.
  state.manifest_named_zorv_toml = manifest && config.project_dir && fs::path(*manifest).filename() == "zorv.toml";
  // The path dependencies are stored first, and the locked packages are appended after them below.
  state.dependency_roots = path_roots(config);
  // A failure while reading or locking dependencies comes back as a status, and a non-zero one
  // ends the run before the locale and catalogue are set up.
  int deps_status = Deps::reported([&] {
    state.manifest_dependencies = manifest ? Deps::deps_of_file(*manifest) : std::vector<Deps::DependencySpec>{};
    auto role = parsed.ok() ? project_role(parsed.value()) : std::nullopt;
    // gen-sujet resolves the correction's dependencies itself and names those it cannot find.
    const bool own_dependencies = parsed.ok() && std::holds_alternative<Cmd::GenSujet>(parsed.value());
    // Locking needs both a command with a project role and a project directory, so a malformed
    // command line, which has no role, skips it.
    if (role && config.project_dir && !own_dependencies) {
      // Lock writing on for the commands on a file, off for those on a directory.
      bool write = role->kind == Project_role::Kind::File;
      // package_dir reads state.project_dir, so this call must stay after the assignment above.
      for (auto& root : Deps::locked_roots(write, package_dir(), state.manifest_dependencies))
        state.dependency_roots.push_back(std::move(root));
    }
    return 0;
  });
  if (deps_status != 0) return deps_status;
  state.locale = resolve_locale(config, options.lang);
  Spec_runner::set_locale(state.locale);
  errors::Catalog catalog = load_catalog(state.locale);
  state.profile = resolve_profile(config, options.profile);
  User_config::Settings personal = User_config::read_settings();
  state.prior_languages = resolve_prior_languages(config, personal.prior_languages, options.prior_languages);
  Pipeline::set_prior_languages(state.prior_languages);
  // Files fetched into the package cache are library code; a cache that cannot be
  // placed holds no files to recognise.
  Pipeline::set_package_content_dir([]() -> std::string {
    try {
      return Deps::content_dir();
    } catch (const Deps::Dep_error&) {
      return "";
    } catch (const Deps::Sys_error&) {
      return "";
    }
  });
  state.opt_level = resolve_opt(config, options.opt);
  // The profile is an input to the detail level, so it has to be resolved before this line.
  errors::Catalog::set_detail(catalog, resolve_detail(state.profile, config, options.detail));
  // The message is rendered now, in the chosen locale, because building it allocates memory and
  // there may be none left when it is needed.
  Out_of_memory::set_message(out_of_memory_text(catalog));
  state.require_annotations = config.require_annotations.value_or(true);
  // The flag can only switch the warning off. Without it the manifest decides, and an absent field
  // means on.
  state.warn_self_read = !options.no_warn_self_read && config.self_read.value_or(true);
  state.report_steps = options.report_steps;
  state.json = options.json;
  // The property-test settings live with the test runner's services; the driver only writes them.
  if (options.tests) Oracle_resolve::set_property_trials(*options.tests);
  else if (config.property_tests && *config.property_tests > 0) Oracle_resolve::set_property_trials(*config.property_tests);
  // The option comes first, then the manifest, then 1, so a run without a chosen seed still has a
  // fixed one.
  Oracle_resolve::set_property_seed(options.seed ? *options.seed : config.property_seed.value_or(1));
  // Both lambdas copy what they need, since they are stored in globals that outlive the locals of
  // main_args.
  explicit_limits = [options](LimitKind k) { return cli_limit_flags(options, k); };
  project_limits = [config](LimitKind k) { return Config::limit(config, k); };
  state.run_limits = Eval::with_limits(
      Eval::default_limits(), false, LimitHost::cli,
      [&](LimitKind k) { return cli_limit_flags(options, k); }, [&](LimitKind k) { return Config::limit(config, k); });
  // The test limits start again from the defaults, not from run_limits, and they are set before
  // the display hooks below, which go to run_limits alone.
  state.test_limits = Spec_runner::test_config(Eval::default_limits(), LimitHost::cli, explicit_limits, project_limits);
  state.run_limits.io.render_scene = [](bool full, Value v) {
    const std::string text = scene_text(full, v);
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  state.run_limits.io.run_universe = [](bool full, Value v) {
    const std::string text = universe_text(full, v);
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  Spec_runner::install_tick();
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  // The scope object must be named: an unnamed temporary would be destroyed at the semicolon,
  // while this one lives until run_command has returned.
  Gc_heap::Thread_scope collector_sees_this_thread;
  return run_command(catalog, parsed.value());
}

}  // namespace zorv::Cli
