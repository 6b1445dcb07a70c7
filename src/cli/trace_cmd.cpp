// The `trace` command around the tracer: it gathers the sources the tracer reads, makes sure
// the expression compiles, installs the sites of the typed program, lends the tracer the
// interpreter for primitives, and checks the traced result against the interpreter's.
#include "cli/trace_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "cli/driver.h"
#include "errors/print.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "loader/prim_table.h"
#include "common/io.h"
#include "errors/render.h"
#include "eval/eval.h"
#include "eval/prims.h"
#include "eval/spec_equal.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "trace/trace.h"
#include "typechecker/checking/checker.h"

namespace zorv::Cli {

namespace {

namespace fs = std::filesystem;

const std::string trace_file = "<trace>";

std::string chrome(const errors::Catalog& cat, std::string_view key, const Slots& slots, const std::string& fallback) {
  return errors::Catalog::chrome_label(cat, key, slots).value_or(fallback);
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
}

void print_note(bool colour, const std::string& text) {
  std::printf("%s\n", Trace::meta(colour, "⟨" + text + "⟩").c_str());
}

// The value of a compiled line, deeply forced, or nothing when it fails.
std::optional<Value> value_of(const Pipeline::CompileResult& compiled, const RunLimits& limits) {
  if (!compiled.ok()) return std::nullopt;
  return Trace::interpreter_value(compiled.value().program, limits);
}

// A primitive application evaluated by the interpreter against the file, read back; answers
// are kept by text for the rest of the trace.
struct Prim_evaluator {
  const errors::Catalog& catalog;
  const RunLimits& limits;
  std::string file_text;
  const Trace::TraceEnv& env;
  std::map<std::string, std::optional<SurfaceExpr>> answers;

  std::optional<SurfaceExpr> operator()(const SurfaceExpr& e) {
    const std::string text = Trace::render_expr(env, e);
    if (auto it = answers.find(text); it != answers.end()) return it->second;
    if (auto quick = Trace::prim_on_literals(primitive_table(), e)) {
      answers.emplace(text, quick);
      return quick;
    }
    CompileEnv cenv = load_env(catalog, command_env_settings());
    auto compiled = Pipeline::compile_evaluated_line(cenv, trace_file, file_text + "\nzorvPrimIt = " + text + "\n",
                                                     "zorvPrimIt");
    Pipeline::take_warnings();
    std::optional<SurfaceExpr> answer;
    if (compiled.ok()) {
      auto v = Eval::eval(compiled.value().program, limits, nullptr, true);
      if (v.ok()) answer = Trace::readback(v.value());
    }
    answers.emplace(text, answer);
    return answer;
  }
};

}  // namespace

Trace::Prim_eval prim_eval(const errors::Catalog& catalog, const RunLimits& run_limits, const std::string& file_text,
                           const Trace::TraceEnv& env) {
  auto p = std::make_shared<Prim_evaluator>(Prim_evaluator{catalog, run_limits, file_text, env, {}});
  return [p](const SurfaceExpr& e) { return (*p)(e); };
}

int run_trace(const errors::Catalog& catalog, const Cmd::Trace& cmd, const RunLimits& run_limits,
              const RunLimits& test_limits) {
  auto syntax = load_syntax();
  // The trace compiles several lines (the traced one, the expression, primitives): the
  // Prelude is prepared once for all of them.
  warm_prelude(catalog);
  Trace::TraceSource prelude{"Prelude", "Prelude", ""};
  if (auto path = find_prelude())
    if (auto text = assemble_prelude(*path); text.ok()) prelude = {"Prelude", *path, text.value()};
  std::string file_text;
  if (cmd.in) {
    auto r = Io::read_file(*cmd.in);
    if (!r.ok()) {
      std::fprintf(stderr, "error: %s\n", r.error().c_str());
      return 1;
    }
    file_text = r.value();
  }

  // The traced line compiled after the file: the sites of its typed program, and the
  // program the interpreter checks the trace against. Not optimised: inlining would take
  // away the sites of the code the trace steps through (a lazy field of a constructor
  // built only to be taken apart at once).
  const std::string traced = file_text + "\nzorvTraceIt = " + cmd.expr + "\n";
  CompileEnv cenv = load_env(catalog, command_env_settings());
  auto traced_program = Pipeline::compile_evaluated_line(cenv, trace_file, traced, "zorvTraceIt", false);
  Pipeline::take_warnings();
  const Trace::TraceSites sites =
      traced_program.ok() ? Trace_sites::of_term(traced_program.value().program) : Trace::TraceSites{};
  Trace::set_sites(sites);

  // The tracer's environment: the Prelude, the file and what they import.
  std::vector<Trace::TraceSource> sources{prelude};
  if (cmd.in) sources.push_back({*cmd.in, trace_file, file_text});
  const std::string base = cmd.in ? fs::path(*cmd.in).parent_path().string() : ".";
  const std::string stdlib = stdlib_root_of_prelude();
  const auto& roots = driver_state().dependency_roots;
  auto resolve = [&](const std::vector<std::string>& segs) -> std::optional<std::string> {
    for (const auto& c : Pipeline::module_search_candidates(base.empty() ? "." : base, roots, stdlib, segs))
      if (fs::exists(c)) return c;
    return std::nullopt;
  };
  const Trace::TraceEnv env = Trace::env_of_sources(*syntax, Trace::with_imports(*syntax, resolve, sources));

  auto parsed = Trace::parse_expr(*syntax, env, cmd.expr);
  if (!parsed.ok()) {
    errors::Render::register_source(trace_file, cmd.expr + "\n");
    render_diagnostics(catalog, parsed.error());
    return 1;
  }

  const bool colour = isatty(STDOUT_FILENO) == 1;
  CompileEnv line_env = load_env(catalog, command_env_settings());
  auto line = Pipeline::compile_evaluated_line(line_env, trace_file, file_text, cmd.expr);
  if (!line.ok()) {
    render_diagnostics(catalog, line.error());
    return 1;
  }
  Pipeline::take_warnings();
  std::vector<std::string> rewrites;
  if (auto tables = std::static_pointer_cast<const TypingSideTables>(Pipeline::tc_output_of_last()))
    for (const auto& [span, name] : tables->resolutions) rewrites.push_back(name.str());

  auto binding = Trace::parse_binding(*syntax, env, traced, trace_file, "zorvTraceIt");
  const SurfaceExpr expr = binding.ok() ? binding.value() : parsed.value();

  Trace::Trace_options opts;
  opts.sugar = cmd.sugar;
  opts.sites = sites;
  if (cmd.calls) {
    Trace::TraceOutcome out = Trace::calls(catalog, colour, *cmd.calls, opts, env, expr);
    if (const auto* u = std::get_if<Trace::Outcome::Untraceable>(&out)) {
      print_note(colour, chrome(catalog, "trace_untraceable", {{"reason", u->reason}}, "non traçable : " + u->reason));
      return 1;
    }
    print_lines(std::get<Trace::Outcome::Traced>(out).lines);
    return 0;
  }

  opts.mark = Trace::mark_of(cmd.mark);
  opts.prim = prim_eval(catalog, run_limits, file_text, env);
  opts.rewrites = std::move(rewrites);
  opts.source = cmd.expr;
  Trace::TraceView view = Trace::View::Plain{};
  if (cmd.full) view = Trace::View::Full{};
  else if (cmd.on) view = Trace::View::On{*cmd.on};
  Trace::TraceOutcome out = Trace::trace(catalog, colour, view, opts, env, expr);

  const std::string unchecked = chrome(catalog, "trace_unchecked", {}, "résultat non confronté");
  if (const auto* u = std::get_if<Trace::Outcome::Untraceable>(&out)) {
    print_note(colour, chrome(catalog, "trace_untraceable", {{"reason", u->reason}}, "non traçable : " + u->reason));
    return 1;
  }
  if (const auto* l = std::get_if<Trace::Outcome::Lines>(&out)) {
    print_lines(l->lines);
    print_note(colour, unchecked);
    return 0;
  }
  const auto& t = std::get<Trace::Outcome::Traced>(out);
  if (!t.final_text) {
    print_lines(t.lines);
    print_note(colour, unchecked);
    return 0;
  }

  // Faithfulness: the traced value against the interpreter's.
  const Trace::Verdict verdict = Trace::verdict(t, value_of(traced_program, test_limits));
  if (verdict == Trace::Verdict::Same) {
    print_lines(t.lines);
    return 0;
  }
  if (verdict == Trace::Verdict::Unknown) {
    print_lines(t.lines);
    print_note(colour, unchecked);
    return 0;
  }
  CompileEnv show_env = load_env(catalog, command_env_settings());
  auto shower = Pipeline::compile_evaluated_line(show_env, trace_file, traced, "show zorvTraceIt");
  Pipeline::take_warnings();
  std::string shown = "?";
  if (auto v = value_of(shower, test_limits); v && v->is(VKind::String)) shown = std::string(v->as_str());
  print_note(colour, chrome(catalog, "trace_unfaithful", {{"got", *t.final_text}, {"want", shown}}, "trace infidèle"));
  return 1;
}

}  // namespace zorv::Cli
