#include "cli/driver.h"
#include "pipeline/pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis/analysis.h"
#include "cli/ann_variant_cmd.h"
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
#include "typechecker/tcx.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_driver_detail {

extern Driver_state state;  // driver_state.cpp

// Running out of memory happens at no place of the program: the diagnostic's head line only.
std::string out_of_memory_text(const errors::Catalog& catalog) {
  return errors::Render::header_line(catalog, Diagnostic::make("E0020", "out_of_memory", Severity::Error, Span::none, {}));
}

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
    if (p.is_relative() && config.project_dir) p = fs::path(*config.project_dir) / p;
    roots.emplace_back(name, p.string());
  }
  return roots;
}

[[noreturn]] void exit_with(int status) { throw ExitRequest{status}; }

// The project directory as the package commands name it: "." when it is the current
// directory (their messages then show ./zorv.lock), "." too without a project.
std::string package_dir() {
  if (!state.project_dir || state.project_dir->empty()) return ".";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && fs::equivalent(cwd, *state.project_dir, ec) && !ec) return ".";
  return *state.project_dir;
}

int run_install() {
  if (!state.project_dir) {
    std::fprintf(stderr, "error: no zorv.toml found — run `zorv install` in a project directory\n");
    return 1;
  }
  return Deps::cmd_install(package_dir(), state.manifest_dependencies);
}

int run_add(const Cmd::Add& c) {
  std::string name;
  if (c.local_name) {
    name = *c.local_name;
  } else if (c.source.kind == DependencySpec::Kind::Registry) {
    // The name a registry package gives its modules, read from the published version.
    int status = Deps::reported([&] {
      name = Deps::registry_default_name(c.source.where, c.source.reference);
      return 0;
    });
    if (status != 0) return status;
  } else {
    std::fprintf(stderr, "error: `zorv add` needs a local name for this dependency\n");
    return 1;
  }
  return Deps::cmd_add(package_dir(), name, c.source);
}

int run_update(const Cmd::Update& c) {
  Deps::UpdateTarget target;
  switch (c.target.kind) {
    case UpdateTarget::Kind::Newest: target.v = Deps::UpdateTarget::Latest{}; break;
    case UpdateTarget::Kind::Version: target.v = Deps::UpdateTarget::NewVersion{c.target.value}; break;
    case UpdateTarget::Kind::Tag: target.v = Deps::UpdateTarget::NewTag{c.target.value}; break;
    case UpdateTarget::Kind::Rev: target.v = Deps::UpdateTarget::NewRev{c.target.value}; break;
  }
  return Deps::cmd_update(package_dir(), c.name, target);
}

// The run limits as the command line and the project give them, for the REPL, which
// resolves them again for its own host at every evaluation.
Eval::Explicit_limit explicit_limits;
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
  start.prelude_path = "Prelude";
  if (auto path = find_prelude()) {
    start.prelude_path = *path;
    if (auto text = assemble_prelude(*path); text.ok()) start.prelude_text = text.value();
  }
  start.files.read_settings = [] {
    User_config::Settings s = User_config::read_settings();
    return Repl::Personal_settings{s.printer, s.inspect_types, s.search_all, s.trace_sugar, s.trace_mark};
  };
  start.files.load_history = [] { return User_config::load_history(); };
  start.files.append_history = [](const std::string& line) { User_config::append_history(line); };
  start.files.write_setting = [](std::string_view key, const std::string& value) {
    if (key == "printer") User_config::write_printer(value);
    else if (key == "inspect_types") User_config::write_inspect_types(value);
    else if (key == "search_all") User_config::write_search_all(value);
    else if (key == "trace_sugar") User_config::write_trace_sugar(value);
    else if (key == "trace_mark") User_config::write_trace_mark(value);
    else if (key == "locale") User_config::write_locale(value);
  };
  start.adjust = [](const Diagnostic& d) { return at_prelude_parts(d); };
  start.find_manifest = [] { return Config::resolve_path(std::string("."), std::nullopt); };
  return Repl::run(std::move(start));
}

int not_available(const Command& cmd, const std::string& word) {
  (void)cmd;
  std::fprintf(stderr, "error: `zorv %s` is not available in this build\n", word.c_str());
  return 2;
}

// The first word of the command line that selected the command.
std::string command_word(const Command& cmd) {
  return std::visit(overloaded{
                        [](const Cmd::Run&) { return std::string("run"); },
                        [](const Cmd::Check&) { return std::string("check"); },
                        [](const Cmd::Explain&) { return std::string("explain"); },
                        [](const Cmd::Worksheet&) { return std::string("worksheet"); },
                        [](const Cmd::Search&) { return std::string("search"); },
                        [](const Cmd::Trace&) { return std::string("trace"); },
                        [](const Cmd::New&) { return std::string("new"); },
                        [](const Cmd::Doc&) { return std::string("doc"); },
                        [](const Cmd::Test&) { return std::string("test"); },
                        [](const Cmd::I18n&) { return std::string("i18n"); },
                        [](const Cmd::ExerciseStrip&) { return std::string("exercise"); },
                        [](const Cmd::ExercisePlan&) { return std::string("exercise"); },
                        [](const Cmd::ExerciseReference&) { return std::string("exercise"); },
                        [](const Cmd::GenSujet&) { return std::string("gen-sujet"); },
                        [](const Cmd::Seal&) { return std::string("seal"); },
                        [](const Cmd::BuildJs&) { return std::string("build-js"); },
                        [](const Cmd::BuildC&) { return std::string("build-c"); },
                        [](const Cmd::ShowCore&) { return std::string("show-core"); },
                        [](const Cmd::Clauses&) { return std::string("clauses"); },
                        [](const Cmd::Consignes&) { return std::string("consignes"); },
                        [](const Cmd::AnnVariant&) { return std::string("ann-variant"); },
                        [](const Cmd::MetamorphSocle&) { return std::string("metamorph"); },
                        [](const Cmd::Metamorph&) { return std::string("metamorph"); },
                        [](const Cmd::AuditBindings&) { return std::string("audit-bindings"); },
                        [](const Cmd::Fmt&) { return std::string("fmt"); },
                        [](const Cmd::Add&) { return std::string("add"); },
                        [](const Cmd::Update&) { return std::string("update"); },
                        [](const Cmd::Diff&) { return std::string("diff"); },
                        [](const Cmd::Publish&) { return std::string("publish"); },
                        [](const Cmd::RegistryPage&) { return std::string("registry"); },
                        [](const Cmd::Repl&) { return std::string("repl"); },
                        [](const Cmd::Lsp&) { return std::string("lsp"); },
                        [](const Cmd::Install&) { return std::string("install"); },
                        [](const Cmd::Audit&) { return std::string("audit"); },
                        [](const auto&) { return std::string(); },
                    },
                    cmd);
}

int run_command(const errors::Catalog& catalog, const Command& cmd) {
  return std::visit(overloaded{
                        [](const Cmd::Version&) {
                          std::printf("zorv %s\n", Version::full().c_str());
                          return 0;
                        },
                        [](const Cmd::Help&) {
                          std::printf("%s\n", help_text().c_str());
                          return 0;
                        },
                        [&](const Cmd::Run& c) {
                          Fuse_general::settings().backend_target = 0;
                          return run_target(catalog, state.run_limits, c.path);
                        },
                        [&](const Cmd::Check& c) {
                          // Nothing `check` reports comes from the optimiser, except a value
                          // that must be computed at compile time, which asks for it.
                          const bool optimize = std::getenv("ZORV_CTFE_REQUIRE") != nullptr;
                          typecheck_target(false, true, catalog, c.path, optimize, false, !optimize);
                          return 0;
                        },
                        [&](const Cmd::ShowCore& c) { return show_core_target(catalog, c.path); },
                        [&](const Cmd::Clauses& c) { return clauses_command(catalog, c.path, c.function); },
                        [&](const Cmd::Consignes& c) {
                          return consignes_command(catalog, state.test_limits, c.target, c.function);
                        },
                        [&](const Cmd::AnnVariant& c) { return ann_variant_target(catalog, c.path); },
                        [&](const Cmd::MetamorphSocle& c) { return metamorph_socle_command(catalog, c); },
                        [&](const Cmd::Metamorph& c) { return metamorph_command(catalog, c); },
                        [&](const Cmd::Explain& c) { return explain_command(catalog, c.code); },
                        [&](const Cmd::Fmt& c) { return fmt_command(catalog, c.path, c.write); },
                        [](const Cmd::New& c) { return scaffold_new(c.name); },
                        [&](const Cmd::Worksheet& c) {
                          return worksheet_file(catalog, state.run_limits, c.update, c.path);
                        },
                        [&](const Cmd::Search& c) { return run_search(catalog, c, state.manifest); },
                        [&](const Cmd::Trace& c) { return run_trace(catalog, c, state.run_limits, state.test_limits); },
                        [&](const Cmd::Doc& c) { return run_doc(catalog, c); },
                        [&](const Cmd::AuditBindings& c) {
                          return audit_bindings_target(catalog, c.path, c.reachable_effect_ops);
                        },
                        [&](const Cmd::BuildJs& c) { return build_js_target(catalog, c.path); },
                        [&](const Cmd::BuildC& c) { return build_c_target(catalog, c.path); },
                        [](const Cmd::Seal& c) { return Seal::run_seal(c.test_file, c.with, c.reveal, c.out); },
                        [](const Cmd::ExercisePlan& c) { return Exercise::run_plan(*load_syntax(), c.path); },
                        [&](const Cmd::ExerciseStrip& c) {
                          return Exercise::run_strip(c.audit, *load_syntax(), catalog, c.path, c.out);
                        },
                        [](const Cmd::ExerciseReference& c) {
                          return Exercise::run_reference(*load_syntax(), c.path, c.out);
                        },
                        [&](const Cmd::GenSujet& c) {
                          auto deps = [](const std::string& dir) {
                            Dependency_parts parts = dependency_parts(dir);
                            return Sujet::Dependencies{std::move(parts.paths), std::move(parts.declared),
                                                       std::move(parts.locked)};
                          };
                          auto compile = [&catalog](const std::string& file, const std::string& text) {
                            return test_file_errors(catalog, file, text);
                          };
                          return Sujet::run_gen_sujet(load_syntax(), catalog, deps, compile, c.dir, c.out);
                        },
                        [](const Cmd::I18n& c) { return run_i18n(c.action, c.lang, c.all); },
                        [&](const Cmd::Lsp&) { return run_lsp(catalog); },
                        [](const Cmd::Install&) { return run_install(); },
                        [&](const Cmd::Repl&) { return run_repl(catalog); },
                        [](const Cmd::Add& c) { return run_add(c); },
                        [](const Cmd::Update& c) { return run_update(c); },
                        [&](const Cmd::Audit&) { return run_audit(catalog, package_dir()); },
                        [&](const Cmd::Diff& c) { return run_diff(catalog, c); },
                        [&](const Cmd::Publish& c) { return run_publish(catalog, c, package_dir()); },
                        [](const Cmd::RegistryPage& c) { return run_registry_page(c); },
                        [&](const Cmd::Test& c) {
                          return test_command(catalog, state.test_limits, state.json, c.path, c.against, c.function);
                        },
                        [](const Cmd::TestPage& c) {
                          if (const auto& check = hooks().page_check) return check(c.page, c.promote);
                          std::fprintf(stderr, "error: this build of zorv cannot check Markdown pages (%s)\n",
                                       c.page.c_str());
                          return 2;
                        },
                        [](const Cmd::DocManual& c) {
                          const auto& build = hooks().manual;
                          if (!build) {
                            std::fprintf(stderr, "error: this build of zorv cannot build the manual\n");
                            return 2;
                          }
                          const std::string root = c.root.value_or("manuel"), out = c.out.value_or("./zorv-manual");
                          if (refuse_tree_output(root, out)) return 1;
                          std::shared_ptr<const Syntax_def> syntax = load_syntax();
                          auto highlight = [syntax](const std::string& code) {
                            return Analysis::highlight_html(*syntax, code);
                          };
                          return build(root, out, highlight,
                                       c.update_translations);
                        },
                        [&](const auto&) { return not_available(cmd, command_word(cmd)); },
                    },
                    cmd);
}

}  // namespace cli_driver_detail

using namespace cli_driver_detail;

std::string scene_text(bool full_screen, Value v) {
  return std::string("(scène") + (full_screen ? " plein écran" : "") + ") " + Pp_value::to_string(v) + "\n";
}

std::string universe_text(bool full_screen, Value v) {
  std::string what = "?";
  if (v.is(VKind::Con) && v.con_arity() >= 3) {
    const auto fields = v.con_args();
    what = Pp_value::to_string(fields[0]) + "×" + Pp_value::to_string(fields[1]) + " " + Pp_value::to_string(fields[2]);
  }
  return std::string("(univers") + (full_screen ? " plein écran" : "") + ") " + what +
         " — exécutez dans le playground (runner navigateur à venir)\n";
}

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
  if (auto warning = Seal::install_key_from_env()) std::fprintf(stderr, "%s\n", warning->c_str());
  Exercise::install_oracle_hooks();
  // Named references, not a structured binding: lambdas below capture `options`.
  std::pair<Parsed_command, CliOptions> parsed_args = parse_args(words);
  const Parsed_command& parsed = parsed_args.first;
  const CliOptions& options = parsed_args.second;
  auto target = target_of_cmd(parsed);
  if (target && is_regular_target(*target)) state.target_file = target;
  auto manifest = Config::resolve_path(target, options.config);
  Config::Config config = Config::load(manifest);
  state.manifest = manifest;
  state.project_dir = config.project_dir;
  state.build_src = config.build_src;
  state.manifest_named_zorv_toml = manifest && config.project_dir && fs::path(*manifest).filename() == "zorv.toml";
  state.dependency_roots = path_roots(config);
  int deps_status = Deps::reported([&] {
    state.manifest_dependencies = manifest ? Deps::deps_of_file(*manifest) : std::vector<Deps::DependencySpec>{};
    auto role = parsed.ok() ? project_role(parsed.value()) : std::nullopt;
    // gen-sujet resolves the correction's dependencies itself and names those it cannot find.
    const bool own_dependencies = parsed.ok() && std::holds_alternative<Cmd::GenSujet>(parsed.value());
    if (role && config.project_dir && !own_dependencies) {
      // Lock writing on for the commands on a file, off for those on a directory.
      bool write = role->kind == Project_role::Kind::File;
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
  errors::Catalog::set_detail(catalog, resolve_detail(state.profile, config, options.detail));
  Out_of_memory::set_message(out_of_memory_text(catalog));
  state.require_annotations = config.require_annotations.value_or(true);
  state.warn_self_read = !options.no_warn_self_read && config.self_read.value_or(true);
  state.report_steps = options.report_steps;
  state.json = options.json;
  // The property-test settings live with the test runner's services; the driver only writes them.
  if (options.tests) Oracle_resolve::set_property_trials(*options.tests);
  else if (config.property_tests && *config.property_tests > 0) Oracle_resolve::set_property_trials(*config.property_tests);
  Oracle_resolve::set_property_seed(options.seed ? *options.seed : config.property_seed.value_or(1));
  explicit_limits = [options](LimitKind k) { return cli_limit_flags(options, k); };
  project_limits = [config](LimitKind k) { return Config::limit(config, k); };
  state.run_limits = Eval::with_limits(
      Eval::default_limits(), false, LimitHost::cli,
      [&](LimitKind k) { return cli_limit_flags(options, k); }, [&](LimitKind k) { return Config::limit(config, k); });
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
  Gc_heap::Thread_scope collector_sees_this_thread;
  return run_command(catalog, parsed.value());
}

}  // namespace zorv::Cli
