// The table of commands (cli/commands.h) and the handlers that run each parsed command.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "analysis/analysis.h"
#include "cli/ann_variant_cmd.h"
#include "cli/build_c.h"
#include "cli/build_js.h"
#include "cli/clauses_cmd.h"
#include "cli/consignes_road.h"
#include "cli/doc_cmd.h"
#include "cli/driver.h"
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
#include "cli/search_cmd.h"
#include "cli/targets.h"
#include "cli/test_road.h"
#include "cli/trace_cmd.h"
#include "cli/worksheet.h"
#include "loader/prelude_files.h"
#include "optimiser/fuse_general.h"
#include "packages/deps.h"
#include "pipeline/compile.h"
#include "sealed/seal.h"
#include "support/guard.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "teaching/exercise.h"
#include "teaching/exercise_reference.h"
#include "teaching/exercise_strip.h"
#include "teaching/sujet.h"

namespace zorv::Cli {

namespace cli_commands_detail {

// The row's `owns` vouches for the alternative held in `cmd`: std::get throws
// std::bad_variant_access on any other, so this handler, like the others that call std::get, must
// only be given a command its row owns.
int run_run(const errors::Catalog& catalog, const Command& cmd) {
  // The target number is shared state that a build in the same process leaves behind:
  // build_js_target writes 1 into it, build_c_target 2 or 3. It has to be 0 again before
  // run_target compiles, or the program would be compiled under another backend's number.
  Fuse_general::settings().backend_target = 0;
  return run_target(catalog, driver_state().run_limits, std::get<Cmd::Run>(cmd).path);
}

int run_check(const errors::Catalog& catalog, const Command& cmd) {
  // The flag reaches the type check twice, as the fifth argument and negated as the last: true
  // makes the final three (true, false, false), false makes them (false, false, true). False in
  // the fifth place is also what audit_bindings_target passes to leave out the middle end.
  const bool optimize = diagnostics_need_optimiser();
  // `check` ends the process once its diagnostics are printed: the typed program is kept,
  // reachable from here, rather than freed node by node on the way out. A later check in the
  // same process frees the one kept before.
  // The checker's context is kept the same way.
  static Typed_program* kept = nullptr;
  Pipeline::keep_checker_context_to_exit(true);
  // Turns the keeping off on every way out of this scope, an exception included, so the setting
  // covers this one check and not a later compilation in the same process.
  const ScopeExit keep_off([] { Pipeline::keep_checker_context_to_exit(false); });
  // The program lives on the heap behind a raw static pointer because such a pointer has no
  // destructor; a static Typed_program object would be torn down at exit after all.
  auto* typed = new Typed_program(
      typecheck_target(false, true, catalog, std::get<Cmd::Check>(cmd).path, optimize, false, !optimize));
  // The new program is complete before the old one is freed: if typecheck_target throws, `kept`
  // still points at a live object. On the first check `kept` is null and the delete does nothing.
  delete kept;
  kept = typed;
  return 0;
}

int run_show_core(const errors::Catalog& catalog, const Command& cmd) {
  return show_core_target(catalog, std::get<Cmd::ShowCore>(cmd).path);
}

int run_clauses(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::Clauses>(cmd);
  return clauses_command(catalog, c.path, c.function);
}

// Works under the driver's test limits, as `test` does; `run` and `worksheet` take the run limits
// instead.
int run_consignes(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::Consignes>(cmd);
  return consignes_command(catalog, driver_state().test_limits, c.target, c.function);
}

// No backend target is set here, unlike in run_run: build_js_target writes its own number before
// it compiles.
int run_build_js(const errors::Catalog& catalog, const Command& cmd) {
  return build_js_target(catalog, std::get<Cmd::BuildJs>(cmd).path);
}

// build_c_target picks the target number itself: 3 when ZORV_C_MEM is `rc` or `lxr`, 2 for any
// other value or none. Its status is 1 for a construct the backend cannot compile and 70 for an
// internal error of the backend.
int run_build_c(const errors::Catalog& catalog, const Command& cmd) {
  return build_c_target(catalog, std::get<Cmd::BuildC>(cmd).path);
}

// With the flag, the output is one operation name per line; without it, the classification report.
// Both end in status 0 once the target has type checked, so the status says nothing about what was
// found.
int run_audit_bindings(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::AuditBindings>(cmd);
  return audit_bindings_target(catalog, c.path, c.reachable_effect_ops);
}

int run_ann_variant(const errors::Catalog& catalog, const Command& cmd) {
  return ann_variant_target(catalog, std::get<Cmd::AnnVariant>(cmd).path);
}

// The `metamorph` row owns two alternatives. The socle form is tried with get_if first; what
// remains has to be Cmd::Metamorph, or std::get throws.
int run_metamorph(const errors::Catalog& catalog, const Command& cmd) {
  if (const auto* socle = std::get_if<Cmd::MetamorphSocle>(&cmd)) return metamorph_socle_command(catalog, *socle);
  return metamorph_command(catalog, std::get<Cmd::Metamorph>(cmd));
}

int run_fmt(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::Fmt>(cmd);
  return fmt_command(catalog, c.path, c.write);
}

int run_test(const errors::Catalog& catalog, const Command& cmd) {
  // Cmd::TestPage shares the `test` row with Cmd::Test and must be dealt with first, since the
  // std::get further down would throw on it.
  if (const auto* page = std::get_if<Cmd::TestPage>(&cmd)) {
    // The page checker is a hook that may be unset, so it is tested before it is called. When it
    // is unset the command ends in status 2, which keeps "cannot check" apart from whatever status
    // the check itself answers.
    if (const auto& check = hooks().page_check) return check(page->page, page->promote);
    std::fprintf(stderr, "error: this build of zorv cannot check Markdown pages (%s)\n", page->page.c_str());
    return 2;
  }
  const auto& c = std::get<Cmd::Test>(cmd);
  // The limits and the JSON switch are taken from the driver's state because the parsed command
  // holds only the path, `against` and `function`.
  const Driver_state& state = driver_state();
  return test_command(catalog, state.test_limits, state.json, c.path, c.against, c.function);
}

int run_worksheet(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::Worksheet>(cmd);
  return worksheet_file(catalog, driver_state().run_limits, c.update, c.path);
}

int run_repl(const errors::Catalog& catalog, const Command&) { return repl_command(catalog); }

int run_trace(const errors::Catalog& catalog, const Command& cmd) {
  const Driver_state& state = driver_state();
  // The `Cli::` is needed: inside this namespace the plain name finds the handler itself, whose
  // parameters do not fit this call. The same holds for the search, lsp, diff, publish, audit, doc
  // and i18n handlers. Unlike `run` or `test`, a trace is given both sets of limits.
  return Cli::run_trace(catalog, std::get<Cmd::Trace>(cmd), state.run_limits, state.test_limits);
}

int run_search(const errors::Catalog& catalog, const Command& cmd) {
  return Cli::run_search(catalog, std::get<Cmd::Search>(cmd), driver_state().manifest);
}

int run_lsp(const errors::Catalog& catalog, const Command&) { return Cli::run_lsp(catalog); }

int run_explain(const errors::Catalog& catalog, const Command& cmd) {
  return explain_command(catalog, std::get<Cmd::Explain>(cmd).code);
}

int run_new(const errors::Catalog&, const Command& cmd) { return scaffold_new(std::get<Cmd::New>(cmd).name); }

int run_install(const errors::Catalog&, const Command&) {
  const Driver_state& state = driver_state();
  // Without a project directory the command stops here with status 1, before package_dir() is
  // asked for and before anything could be fetched or written.
  if (!state.project_dir) {
    std::fprintf(stderr, "error: no zorv.toml found — run `zorv install` in a project directory\n");
    return 1;
  }
  return Deps::cmd_install(package_dir(), state.manifest_dependencies);
}

// Settles the local name before anything is added. A name given on the line wins, a registry
// source can supply its own, and any other source without a name is refused with status 1. So a
// local directory with the name `Foo` goes through as `Foo`, while the same directory without a
// name never reaches cmd_add.
int run_add(const errors::Catalog&, const Command& cmd) {
  const auto& c = std::get<Cmd::Add>(cmd);
  std::string name;
  if (c.local_name) {
    name = *c.local_name;
  } else if (c.source.kind == DependencySpec::Kind::Registry) {
    // The name a registry package gives its modules, read from the published version.
    int status = Deps::reported([&] {
      name = Deps::registry_default_name(c.source.where, c.source.reference);
      return 0;
    });
    // The lambda fills `name` through its reference capture. On a nonzero status `name` may still
    // be empty, so the handler leaves with that status rather than let cmd_add work with an empty
    // name.
    if (status != 0) return status;
  } else {
    std::fprintf(stderr, "error: `zorv add` needs a local name for this dependency\n");
    return 1;
  }
  return Deps::cmd_add(package_dir(), name, c.source);
}

// Turns the kind and value of the command line into the variant that the Deps side takes: kind Tag
// with value `v2` becomes NewTag{"v2"}. Newest goes with no value, so `value` is not read for it.
int run_update(const errors::Catalog&, const Command& cmd) {
  const auto& c = std::get<Cmd::Update>(cmd);
  Deps::UpdateTarget target;
  // The switch lists the four kinds and has no default, which lets a compiler warn when a fifth is
  // added. Without a case of its own, a new kind would leave `target` as it was default
  // constructed and the update would go on with that.
  switch (c.target.kind) {
    case UpdateTarget::Kind::Newest: target.v = Deps::UpdateTarget::Latest{}; break;
    case UpdateTarget::Kind::Version: target.v = Deps::UpdateTarget::NewVersion{c.target.value}; break;
    case UpdateTarget::Kind::Tag: target.v = Deps::UpdateTarget::NewTag{c.target.value}; break;
    case UpdateTarget::Kind::Rev: target.v = Deps::UpdateTarget::NewRev{c.target.value}; break;
  }
  return Deps::cmd_update(package_dir(), c.name, target);
}

int run_diff(const errors::Catalog& catalog, const Command& cmd) { return Cli::run_diff(catalog, std::get<Cmd::Diff>(cmd)); }

int run_publish(const errors::Catalog& catalog, const Command& cmd) {
  return Cli::run_publish(catalog, std::get<Cmd::Publish>(cmd), package_dir());
}

int run_registry(const errors::Catalog&, const Command& cmd) {
  return run_registry_page(std::get<Cmd::RegistryPage>(cmd));
}

int run_audit(const errors::Catalog& catalog, const Command&) { return Cli::run_audit(catalog, package_dir()); }

// Both alternatives of the `doc` row arrive here. Cmd::Doc, which carries the HTML, site and
// symbol-list switches, is passed on whole; the rest of the function builds the manual and may
// assume Cmd::DocManual.
int run_doc(const errors::Catalog& catalog, const Command& cmd) {
  if (const auto* doc = std::get_if<Cmd::Doc>(&cmd)) return Cli::run_doc(catalog, *doc);
  const auto& c = std::get<Cmd::DocManual>(cmd);
  const auto& build = hooks().manual;
  // The manual builder is a hook like the page checker of `test`, with the same answer when it is
  // unset: a message and status 2, before either directory is looked at.
  if (!build) {
    std::fprintf(stderr, "error: this build of zorv cannot build the manual\n");
    return 2;
  }
  const std::string root = c.root.value_or("manuel"), out = c.out.value_or("./zorv-manual");
  // The defaults are filled in first because the check judges the two directories as a pair: with
  // no options they are `manuel` and `./zorv-manual`. A refusal gives status 1 and must come
  // before the build, which is what writes the output.
  if (refuse_tree_output(root, out)) return 1;
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  // The lambda holds its own copy of the shared pointer, so the syntax lives as long as any copy
  // of the lambda, even one the builder keeps. The syntax is loaded once and then serves every
  // piece of code that is highlighted.
  auto highlight = [syntax](const std::string& code) { return Analysis::highlight_html(*syntax, code); };
  return build(root, out, highlight, c.update_translations);
}

int run_i18n(const errors::Catalog&, const Command& cmd) {
  const auto& c = std::get<Cmd::I18n>(cmd);
  return Cli::run_i18n(c.action, c.lang, c.all);
}

int run_exercise(const errors::Catalog& catalog, const Command& cmd) {
  // std::visit needs a callable for each alternative of Command, so the generic lambda at the end
  // takes all that are no exercise and answers 2. For the three exercise kinds the typed lambda
  // wins: on an equal match, overload resolution prefers a plain function to a template. A new
  // exercise kind without its own lambda would therefore compile and quietly end in 2.
  return std::visit(overloaded{
                        [](const Cmd::ExercisePlan& c) { return Exercise::run_plan(*load_syntax(), c.path); },
                        [&](const Cmd::ExerciseStrip& c) {
                          // The syntax is passed by reference out of the pointer load_syntax()
                          // returns. That temporary lives until the whole return expression is
                          // done, so the reference holds throughout run_strip but gives it no
                          // share in the ownership.
                          return Exercise::run_strip(c.audit, *load_syntax(), catalog, c.path, c.out);
                        },
                        [](const Cmd::ExerciseReference& c) {
                          // `out` travels as an optional, so that an omitted `--out` can still be
                          // told from a path that was given.
                          return Exercise::run_reference(*load_syntax(), c.path, c.out);
                        },
                        [](const auto&) { return 2; },
                    },
                    cmd);
}

// Sujet::run_gen_sujet gets at the dependencies of a directory and at the compiler through two
// callbacks built here, then does the work on the directory with them.
int run_gen_sujet(const errors::Catalog& catalog, const Command& cmd) {
  const auto& c = std::get<Cmd::GenSujet>(cmd);
  // The braces fill Sujet::Dependencies by position, so paths, declared and locked have to stay in
  // the order of its fields. `parts` is local, which is why its contents can be moved out instead
  // of copied.
  auto deps = [](const std::string& dir) {
    Dependency_parts parts = dependency_parts(dir);
    return Sujet::Dependencies{std::move(parts.paths), std::move(parts.declared), std::move(parts.locked)};
  };
  // Captures the catalog by reference. The catalog belongs to the caller and so holds for the
  // whole call below, but the callback must not be kept for longer than the catalog lives.
  auto compile = [&catalog](const std::string& file, const std::string& text) {
    return test_file_errors(catalog, file, text);
  };
  // Here the shared pointer itself is passed, where run_exercise passes only the syntax behind it,
  // so the callee can keep a share for as long as it needs.
  return Sujet::run_gen_sujet(load_syntax(), catalog, deps, compile, c.dir, c.out);
}

// `reveal` and `out` are plain strings in Cmd::Seal, not optionals: an option left out has no mark
// of its own here, and what the parser stored is passed on as it stands.
int run_seal(const errors::Catalog&, const Command& cmd) {
  const auto& c = std::get<Cmd::Seal>(cmd);
  return Seal::run_seal(c.test_file, c.with, c.reveal, c.out);
}

// The `missing` text shared by the rows whose command needs a file. `explain` has a text of its
// own, and rows such as `consignes` or `metamorph` set none.
constexpr std::string_view no_file = "no file given";

// In the order of the help.
const Command_row command_rows[] = {
    {.word = "run",
     .usage = "run <file>",
     .summary = "Evaluate a .zorv file",
     .rank = 1,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::Run>,
     .owns = holds<Cmd::Run>,
     .run = run_run,
     .file = "cli/run_road.cpp"},
    {.word = "check",
     .usage = "check <file>",
     .summary = "Type-check without evaluating",
     .rank = 2,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::Check>,
     .owns = holds<Cmd::Check>,
     .run = run_check,
     .file = "cli/run_road.cpp"},
    {.word = "show-core",
     .usage = "show-core <file>",
     .summary = "Print the Core IR the backends consume (for inspection)",
     .rank = 16,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::ShowCore>,
     .owns = holds<Cmd::ShowCore>,
     .run = run_show_core,
     .file = "cli/run_road.cpp"},
    {.word = "clauses",
     .usage = "clauses [--function f] <file>",
     .summary = "Examine the clauses of each multi-equation function:\n"
                "are its equations INDEPENDENT (each one true on its own,\n"
                "so their order no longer matters), are they disjoint,\n"
                "and if not, WHICH one is false, with a counterexample.\n"
                "Information only — never an error, never a warning.",
     .rank = 14,
     .missing = no_file,
     .parse = Parse::clauses,
     .owns = holds<Cmd::Clauses>,
     .run = run_clauses,
     .file = "cli/clauses_cmd.cpp"},
    {.word = "consignes",
     .usage = "consignes [--function f] <cible>",
     .summary = "The teacher's instructions: list them, or check one\n"
                "function's once its tests pass. Information only.",
     .rank = 15,
     .parse = Parse::consignes,
     .owns = holds<Cmd::Consignes>,
     .run = run_consignes,
     .file = "cli/consignes_road.cpp"},
    {.word = "build-js",
     .usage = "build-js <file>",
     .summary = "Compile to JavaScript, printed on stdout (same program\n"
                "loading as `run`, beginner multi-file projects included)",
     .rank = 6,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::BuildJs>,
     .owns = holds<Cmd::BuildJs>,
     .run = run_build_js,
     .file = "cli/build_js.cpp"},
    {.word = "build-c",
     .usage = "build-c <file>",
     .summary = "Compile to C, printed on stdout (memory strategy from\n"
                "ZORV_C_MEM: boehm (default) | rc | lxr); a construct the\n"
                "native backend cannot compile is a clean error on stderr",
     .rank = 5,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::BuildC>,
     .owns = holds<Cmd::BuildC>,
     .run = run_build_c,
     .file = "cli/build_c.cpp"},
    {.word = "audit-bindings",
     .usage = "audit-bindings [--reachable-effect-ops] <file>",
     .summary = "Classify every Core binding of the EXACT Core the C\n"
                "backend compiles for the by-need axis;\n"
                "--reachable-effect-ops instead lists the\n"
                "effect-op primitives reachable from the entry expression",
     .rank = 31,
     .missing = no_file,
     .parse = Parse::audit_bindings,
     .owns = holds<Cmd::AuditBindings>,
     .run = run_audit_bindings,
     .file = "cli/audit_bindings.cpp"},
    {.word = "ann-variant",
     .usage = "ann-variant <file>",
     .summary = "Print the annotated variant of a program (I-ANN harness; exit 3 = no site)",
     .rank = 30,
     .missing = no_file,
     .parse = Parse::one_argument<Cmd::AnnVariant>,
     .owns = holds<Cmd::AnnVariant>,
     .run = run_ann_variant,
     .file = "cli/ann_variant_cmd.cpp"},
    {.word = "metamorph",
     .usage = "metamorph <file>",
     .summary = "Metamorphic family of an erroring program: transformations on the\n"
                "tree, relations between diagnostics (--only T1',T4a,T4d --budget n --verbose)",
     .rank = 29,
     .parse = Parse::metamorph,
     .owns = holds<Cmd::Metamorph, Cmd::MetamorphSocle>,
     .run = run_metamorph,
     .file = "cli/metamorph_socle_cmd.cpp"},
    {.word = "metamorph",
     .usage = "metamorph --socle <file>",
     .summary = "Structured diagnostics + splice check (metamorphic tool, SOCLE);\n"
                "--socle-bench <n> <file> times n in-process compilations"},
    {.word = "fmt",
     .usage = "fmt [-w] <file>",
     .summary = "Format source to stdout (comments preserved); -w rewrites in place",
     .rank = 7,
     .missing = no_file,
     .parse = Parse::fmt,
     .owns = holds<Cmd::Fmt>,
     .run = run_fmt,
     .file = "cli/format_road.cpp"},
    {.word = "test",
     .usage = "test <file>",
     .summary = "Run the examples in a file's spec blocks\n"
                "(--function <f>: only the unit's tests that USE f —\n"
                "cross-file, resolution-based, never textual)",
     .rank = 3,
     .missing = no_file,
     .parse = Parse::test,
     .owns = holds<Cmd::Test, Cmd::TestPage>,
     .run = run_test,
     .file = "cli/test_road.cpp"},
    {.word = "worksheet",
     .usage = "worksheet <file>",
     .summary = "Evaluate > lines in a .zorv file (>> lines also run their effects)",
     .rank = 8,
     .missing = no_file,
     .parse = Parse::worksheet,
     .owns = holds<Cmd::Worksheet>,
     .run = run_worksheet,
     .file = "cli/worksheet.cpp"},
    {.word = "worksheet",
     .usage = "worksheet --update <file>   … and insert results as comments"},
    {.word = "repl",
     .usage = "repl",
     .summary = "Start the interactive REPL",
     .rank = 4,
     .parse = Parse::bare<Cmd::Repl>,
     .owns = holds<Cmd::Repl>,
     .run = run_repl,
     .file = "repl/repl.cpp"},
    {.word = "trace",
     .usage = "trace [--full | --on <f> | --calls <f>] [--in <file>] [--sugar] \"<expr>\"",
     .summary = "Show a justified step-by-step evaluation.  Short\n"
                "derivations show every step, with the subject's\n"
                "numbered definition first; long ones show the\n"
                "skeleton (--full = force every step; --on f = only\n"
                "f's equations; --calls f = call tree; --in loads a\n"
                "file's declarations; lists display mechanically,\n"
                "1 :: 2 :: Nil — --sugar restores [1, 2]; --mark\n"
                "new|next|off highlights on a TTY the produced\n"
                "subexpression (new, default) or the next redex)",
     .rank = 10,
     .parse = Parse::trace,
     .owns = holds<Cmd::Trace>,
     .run = run_trace,
     .file = "cli/trace_cmd.cpp"},
    {.word = "search",
     .usage = "search \"<query>\"",
     .summary = "Search stdlib and workspace by type or by name\n"
                "(tolerant: permuted arguments, ignored constraints,\n"
                "t a matches List a; --all includes non-pub; --limit N;\n"
                "--root DIR sets the workspace; --no-stdlib skips stdlib)",
     .rank = 11,
     .parse = Parse::search,
     .owns = holds<Cmd::Search>,
     .run = run_search,
     .file = "cli/search_cmd.cpp"},
    {.word = "lsp",
     .usage = "lsp",
     .summary = "Start the LSP language server (JSON-RPC over stdio)",
     .rank = 17,
     .parse = Parse::lsp,
     .owns = holds<Cmd::Lsp>,
     .run = run_lsp,
     .file = "cli/lsp_road.cpp"},
    {.word = "explain",
     .usage = "explain <code>",
     .summary = "Explain an error code (its message variants)",
     .rank = 9,
     .missing = "no error code given",
     .parse = Parse::one_argument<Cmd::Explain>,
     .owns = holds<Cmd::Explain>,
     .run = run_explain,
     .file = "cli/explain.cpp"},
    {.word = "explain",
     .usage = "explain <code>.<variant>",
     .summary = "Show the manual's page for that message, its examples\n"
                "checked by this compiler"},
    {.word = "new",
     .usage = "new <name>",
     .summary = "Scaffold a new project in ./<name>",
     .rank = 13,
     .parse = Parse::new_project,
     .owns = holds<Cmd::New>,
     .run = run_new,
     .file = "cli/scaffold.cpp"},
    {.word = "install",
     .usage = "install",
     .summary = "Fetch git dependencies and write zorv.lock (reproducible)",
     .rank = 18,
     .parse = Parse::bare<Cmd::Install>,
     .owns = holds<Cmd::Install>,
     .run = run_install,
     .file = "packages/resolve.cpp"},
    {.word = "add",
     .usage = "add <Name> @scope/pkg@version\n"
              "add @scope/pkg@version\n"
              "add <Name> --git <url> (--tag <t> | --rev <r>)\n"
              "add <Name> --path <dir>",
     .summary = "Add a dependency to zorv.toml and install it",
     .rank = 19,
     .parse = Parse::add,
     .owns = holds<Cmd::Add>,
     .run = run_add,
     .file = "packages/manifest_edit.cpp"},
    {.word = "update",
     .usage = "update <Name> [<version> | --tag <t> | --rev <r>]",
     .summary = "Move a dependency to a newer version (registry: latest in\n"
                "the index by default; git: a named tag/rev) and re-lock",
     .rank = 20,
     .parse = Parse::update,
     .owns = holds<Cmd::Update>,
     .run = run_update,
     .file = "packages/manifest_edit.cpp"},
    {.word = "diff",
     .usage = "diff OLD NEW [--require major|minor|patch]",
     .summary = "Compare two versions of a package's PUBLIC API (OLD/NEW =\n"
                "a source dir, .zorv file, or @scope/pkg@version) and report\n"
                "the required semantic-version bump; --require fails (exit 2)\n"
                "if the real change exceeds the claimed level (publish gate)",
     .rank = 21,
     .parse = Parse::diff,
     .owns = holds<Cmd::Diff>,
     .run = run_diff,
     .file = "cli/package_cmds.cpp"},
    {.word = "publish",
     .usage = "publish [--url <git-url>] [--tag <t> | --rev <r>] [--allow-dirty]",
     .summary = "Publish this package (zorv.toml [project] registry+version)\n"
                "to the registry index: checks it compiles, that the version\n"
                "bump is honest vs the last published API, computes the\n"
                "content hash, then appends an immutable index entry and\n"
                "pushes. URL defaults to the repo's origin; commit to HEAD.",
     .rank = 22,
     .parse = Parse::publish,
     .owns = holds<Cmd::Publish>,
     .run = run_publish,
     .file = "cli/package_cmds.cpp"},
    {.word = "registry",
     .usage = "registry page [--out FILE]",
     .summary = "Generate a static, offline-ready HTML page listing every\n"
                "package in the registry index (searchable in the browser).\n"
                "Writes to FILE, or stdout when --out is omitted.",
     .rank = 23,
     .parse = Parse::registry,
     .owns = holds<Cmd::RegistryPage>,
     .run = run_registry,
     .file = "cli/package_cmds.cpp"},
    {.word = "audit",
     .usage = "audit",
     .summary = "Check zorv.lock against the registry's security advisory\n"
                "database and, for each flagged dependency,\n"
                "report the advisory + the minimal upgrade whose API\n"
                "compatibility the API-diff has classified (PATCH/MINOR/\n"
                "MAJOR). Clean → exit 0; any advisory → non-zero (CI-usable).\n"
                "(Distinct from `audit-bindings`, a by-need effect analysis.)",
     .rank = 24,
     .parse = Parse::bare<Cmd::Audit>,
     .owns = holds<Cmd::Audit>,
     .run = run_audit,
     .file = "cli/package_cmds.cpp"},
    {.word = "doc",
     .usage = "doc [file]",
     .summary = "Generate Markdown docs (default: the Prelude)",
     .rank = 12,
     .parse = Parse::doc,
     .owns = holds<Cmd::Doc, Cmd::DocManual>,
     .run = run_doc,
     .file = "cli/doc_cmd.cpp"},
    {.word = "doc",
     .usage = "doc --html [--out DIR] [file]",
     .summary = "Generate an HTML doc page (to stdout, or DIR/index.html)"},
    {.word = "doc",
     .usage = "doc --site [--root DIR] [--out DIR] [--all] [--exclude NS]...",
     .summary = "Generate a multi-module API documentation site\n"
                "(default --root: the project src/; default --out: ./zorv-docs)"},
    {.word = "doc",
     .usage = "doc --manuel [--root DIR] [--out DIR] [--update-translations]",
     .summary = "Generate the manual's site from its Markdown pages, in\n"
                "English (DIR/en/manual) and French (DIR/manuel), every\n"
                "example checked and shown with what the compiler says\n"
                "(default --root: manuel; default --out: ./zorv-manual);\n"
                "--update-translations first brings DIR/i18n/fr.toml in\n"
                "step with the pages"},
    {.word = "doc",
     .usage = "doc --list-symbols [--root DIR] [--exclude NS]...",
     .summary = "Print the `pub` surface of a module tree, one TAB-separated\n"
                "`module<TAB>name` per public symbol (machine-readable; the\n"
                "compiler-derived enumerator for the surface-A coverage lint)"},
    {.word = "i18n",
     .usage = "i18n extract [lang]",
     .summary = "Extract/refresh Prelude doc translations (default: fr)",
     .rank = 25,
     .parse = Parse::i18n,
     .owns = holds<Cmd::I18n>,
     .run = run_i18n,
     .file = "cli/i18n.cpp"},
    {.word = "i18n",
     .usage = "i18n check [lang]",
     .summary = "Verify the translation catalog is up to date (CI)"},
    {.word = "exercise",
     .usage = "exercise reference <dir> [--out FILE]",
     .summary = "Print the GENERATED reference (the marker-bearing\n"
                "modules' solutions) — what `oracle Reference` uses\n"
                "when no Reference.zorv file exists",
     .rank = 26,
     .parse = Parse::exercise,
     .owns = holds<Cmd::ExerciseStrip, Cmd::ExercisePlan, Cmd::ExerciseReference>,
     .run = run_exercise,
     .file = "teaching/exercise.cpp"},
    {.word = "exercise",
     .usage = "exercise strip <path> [--out DIR] [--audit]",
     .summary = "Generate the student SUBJECT from a correction: marked\n"
                "definitions lose their equations (signature + spec stay),\n"
                "(?! e) holes become ?; a project dir is mirrored to DIR"},
    {.word = "gen-sujet",
     .usage = "gen-sujet <correction-dir> [--out DIR]",
     .summary = "Whole student-subject recipe (strip + seal): strips the\n"
                "correction, then seals src/Test.zorv with the GENERATED\n"
                "reference into Test.ztest and drops the test source.\n"
                "DIR defaults to <correction-dir>-sujet. The all-in-one\n"
                "command for teachers working outside tesmora.",
     .rank = 27,
     .parse = Parse::gen_sujet,
     .owns = holds<Cmd::GenSujet>,
     .run = run_gen_sujet,
     .file = "teaching/sujet.cpp"},
    {.word = "seal",
     .usage = "seal <Test.zorv> [--with <Ref.zorv>]... [--reveal LEVEL] -o <out.ztest>",
     .summary = "Seal a test module (+ reference) into a run-only bundle;\n"
                "reveal = full | counterexample (default) | summary | nothing;\n"
                "sealing hides the tests from a glance, it is not protection",
     .rank = 28,
     .parse = Parse::seal,
     .owns = holds<Cmd::Seal>,
     .run = run_seal,
     .file = "sealed/seal.cpp"},
    {.word = "test",
     .usage = "test <x.ztest>",
     .summary = "Run a sealed bundle against the project in its directory"},
    {.word = "test",
     .usage = "test [--promote] <page.md>",
     .summary = "Check every code block of a Markdown page against the\n"
                "nature its opening line declares (```zorv run, zorv test,\n"
                "zorv worksheet, zorv check, zorv error E0200.type_mismatch,\n"
                "or text), in English and in French, and compare the\n"
                "outputs with the page's record (_attendu/); --promote\n"
                "adopts the new outputs of the blocks whose nature holds"},
};

// The help's column where the descriptions start, after two spaces of indentation.
constexpr size_t description_column = 24;

}  // namespace cli_commands_detail

using namespace cli_commands_detail;

// A view of the static table, not a copy, so it holds for the whole run of the program. It
// includes the rows that only carry text for the help, which set no `parse`, `owns` or `run`: test
// those fields before using them.
std::span<const Command_row> command_table() { return command_rows; }

// Finds the row that can parse a word. A word may stand in several rows: `doc` has five, and only
// the first has a parser, while the others add forms to the help and the usage. Since rows without
// `parse` are skipped, their place in the table does not matter here. A second row with a parser
// for the same word would never be found. The match is exact, so `Run` or `ru` gives null.
const Command_row* command_row(std::string_view word) {
  for (const Command_row& row : command_rows)
    if (row.word == word && row.parse) return &row;
  return nullptr;
}

// Goes from a parsed command back to its row, which need not be one row per alternative: Cmd::Test
// and Cmd::TestPage both lead to the `test` row. No row names Cmd::Version or Cmd::Help in its
// `owns`, so a caller has to handle those itself or expect null. The first match wins, so no
// alternative should be named by two rows.
const Command_row* command_row_of(const Command& cmd) {
  // `owns` is tested before it is called because the rows that only extend the help leave it
  // unset.
  for (const Command_row& row : command_rows)
    if (row.owns && row.owns(cmd)) return &row;
  return nullptr;
}

std::string command_usage(std::string_view word) {
  std::string out;
  for (const Command_row& row : command_rows) {
    if (row.word != word) continue;
    std::string_view usage = row.usage;
    // One row can hold several forms separated by newlines, as `add` does with four; each pass
    // takes the first one off the front.
    while (!usage.empty()) {
      size_t eol = usage.find('\n');
      std::string_view line = usage.substr(0, eol);
      // The npos case needs its own branch: npos + 1 wraps round to 0, so substr would answer the
      // whole text again and the loop would never end.
      usage = eol == std::string_view::npos ? std::string_view() : usage.substr(eol + 1);
      if (size_t gap = line.find("  "); gap != std::string_view::npos) line = line.substr(0, gap);
      // An empty `out` marks the first form. The seven spaces of the later ones are as wide as
      // "usage: ", so the `zorv` of each line stands under the one above.
      out += out.empty() ? "usage: zorv " : "\n       zorv ";
      out += line;
    }
  }
  return out;
}

// Lays the table out in two columns, row by row in table order: the usage behind two spaces, the
// description from column 24 on. Unlike command_usage, it keeps any remark after a double space.
// Every row ends in a newline, and so does the text.
std::string commands_help() {
  const std::string indent(description_column, ' ');
  std::string out;
  for (const Command_row& row : command_rows) {
    std::string usage = "  " + std::string(row.usage);
    // Writes out all the usage lines but the last, each with its newline, and puts the two spaces
    // before the one that follows. The last line stays in `usage`, since the description may have
    // to share it. Of the four forms of `add`, three are written here.
    for (size_t eol; (eol = usage.find('\n')) != std::string::npos;) {
      out += usage.substr(0, eol + 1);
      usage = "  " + usage.substr(eol + 1);
    }
    std::string_view summary = row.summary;
    out += usage;
    // A row without a description, such as `worksheet --update`, is its usage line alone. Leaving
    // early avoids padding with nothing after it.
    if (summary.empty()) {
      out += '\n';
      continue;
    }
    // The first description line goes on the last usage line when two spaces still separate them.
    if (usage.size() + 2 <= description_column) out += std::string(description_column - usage.size(), ' ');
    else out += "\n" + indent;
    // On entry the output already stands at the description column, so the first line goes out as
    // it is and only the later ones get the indent. A summary that ended in a newline would add a
    // line of nothing but spaces.
    for (;;) {
      size_t eol = summary.find('\n');
      out += summary.substr(0, eol);
      out += '\n';
      // Has to come before the next substr: with no newline left, eol + 1 wraps round to 0 and the
      // last line would be repeated for ever.
      if (eol == std::string_view::npos) break;
      summary = summary.substr(eol + 1);
      out += indent;
    }
  }
  return out;
}

// The command words in order of `rank`, not of the table: `build-js` stands before `build-c`
// there, but their ranks 6 and 5 swap them here. The list starts run, check, test, repl. It is
// built on the first call and kept, so the returned reference stays valid for later calls.
const std::vector<std::string>& command_words() {
  static const std::vector<std::string> words = [] {
    // Sorting works on pointers into the table, which leaves the rows in the order the help
    // depends on. Taking only rows with a parser gives each word once, although `test` or `doc`
    // fill several rows.
    std::vector<const Command_row*> ranked;
    for (const Command_row& row : command_rows)
      if (row.parse) ranked.push_back(&row);
    // The sort is stable, so two rows given the same rank would keep their table order and the
    // result would not vary. A row with a parser should still set its rank, as that alone decides
    // its place.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Command_row* a, const Command_row* b) { return a->rank < b->rank; });
    std::vector<std::string> out;
    for (const Command_row* row : ranked) out.emplace_back(row->word);
    return out;
  }();
  return words;
}

}  // namespace zorv::Cli
