// `:trace` and `:calls`: an expression written against the session stepped by the tracer
// over the Prelude's and the session's own text, with the compiler's sites and choices, the
// interpreter evaluating primitives on the tracer's behalf, and the traced result checked
// against the interpreter's.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "errors/render.h"
#include "eval/eval.h"
#include "pipeline/pipeline.h"
#include "support/overloaded.h"
#include "repl/repl.h"
#include "repl/tracer_sources.h"
#include "trace/trace.h"
#include "typechecker/checking/checker.h"

namespace zorv::Repl {

namespace repl_trace_detail {

const std::string traced_name = "zorvTraceIt";

std::string join_from(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

// A note of the tracer's labels: the active catalogue's, else the fixed text.
void print_trace_note(const Session& session, std::string_view key, const Slots& slots, const std::string& fallback) {
  std::printf("%s\n", note(Trace::chrome(active_catalog(session), key, slots, fallback)).c_str());
}

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
}

// A primitive application, evaluated against the session and read back. Answers are kept
// by text for the rest of the trace: the same application gives the same value.
struct Prim_evaluator {
  Session& session;
  const Trace::TraceEnv& env;
  std::map<std::string, std::optional<SurfaceExpr>> answers;

  std::optional<SurfaceExpr> operator()(const SurfaceExpr& e) {
    const std::string text = Trace::render_expr(env, e);
    if (auto it = answers.find(text); it != answers.end()) return it->second;
    std::optional<SurfaceExpr> answer;
    if (session.prelude.prims) answer = Trace::prim_on_literals(*session.prelude.prims, e);
    if (!answer) {
      Compiled_line compiled =
          run_line(session, "zorvPrimIt", true, session.session_source + "zorvPrimIt = " + text + "\n");
      if (compiled.ok()) {
        Eval::Eval_result v = Eval::eval(compiled.value().program, repl_budget(), nullptr, true);
        if (v.ok()) answer = Trace::readback(v.value());
      }
    }
    answers.emplace(text, answer);
    return answer;
  }
};

// The checked outcome of a trace: the lines when the interpreter agrees, a note when the
// result could not be confronted, only the unfaithful note when they disagree.
void show_checked(Session& session, const Trace::Outcome::Traced& t, const Compiled_line& traced_program,
                  const std::string& traced_source) {
  const std::string unchecked_fallback = "résultat non confronté";
  if (!t.final_text) {
    print_lines(t.lines);
    print_trace_note(session, "trace_unchecked", {}, unchecked_fallback);
    return;
  }
  std::optional<Value> want;
  if (traced_program.ok()) want = Trace::interpreter_value(traced_program.value().program, repl_budget());
  switch (Trace::verdict(t, want)) {
    case Trace::Verdict::Same: print_lines(t.lines); return;
    case Trace::Verdict::Unknown:
      print_lines(t.lines);
      print_trace_note(session, "trace_unchecked", {}, unchecked_fallback);
      return;
    case Trace::Verdict::Differ: break;
  }
  std::string expected = "?";
  Compiled_line shower = run_line(session, "show " + traced_name, true, traced_source);
  if (shower.ok())
    if (auto v = Trace::interpreter_value(shower.value().program, repl_budget()); v && v->is(VKind::String))
      expected = std::string(v->as_str());
  print_trace_note(session, "trace_unfaithful", {{"got", *t.final_text}, {"want", expected}}, "trace infidèle");
}

}  // namespace repl_trace_detail

using namespace repl_trace_detail;

std::vector<Trace::TraceSource> tracer_sources(const Session& session) {
  return {{"Prelude", session.prelude_path, session.prelude_text},
          {"<session>", std::string(file_name), session.session_source}};
}

Trace::TraceEnv tracer_env(const Session& session, bool imports) {
  const Syntax_def& syntax = *session.prelude.syntax;
  if (!imports) return Trace::env_of_sources(syntax, tracer_sources(session));
  const Trace::Module_resolver resolver = [&](const std::vector<std::string>& path) { return resolve(session, path); };
  return Trace::env_of_sources(syntax, Trace::with_imports(syntax, resolver, tracer_sources(session)));
}

std::optional<std::string> resolve(const Session& session, const std::vector<std::string>& module_path) {
  for (const std::string& c : Pipeline::module_search_candidates(".", {}, session.prelude.stdlib_root, module_path)) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c;
  }
  return std::nullopt;
}

void trace_command(Session& session, const std::vector<std::string>& args) {
  Trace_mode mode;
  size_t from = 0;
  if (!args.empty() && args[0] == "full") {
    mode.kind = Trace_mode::Kind::Full;
    from = 1;
  } else if (args.size() >= 2 && args[0] == "on") {
    mode.kind = Trace_mode::Kind::On;
    mode.function = args[1];
    from = 2;
  }
  const std::string expression = join_from(args, from);
  if (expression.empty()) return print_command_help(session, "trace");
  run_trace(session, mode, expression);
}

void calls_command(Session& session, const std::vector<std::string>& args) {
  if (args.size() < 2) return print_command_help(session, "calls");
  run_trace(session, {Trace_mode::Kind::Calls, args[0]}, join_from(args, 1));
}

void run_trace(Session& session, const Trace_mode& mode, const std::string& expression) {
  const Syntax_def& syntax = *session.prelude.syntax;
  const std::string traced = session.session_source + traced_name + " = " + expression + "\n";
  // The traced binding compiled with the session: the sites of its typed program, and the
  // program the result is checked against.
  const Compiled_line traced_program = run_line(session, traced_name, true, traced);
  const Trace::TraceSites sites =
      traced_program.ok() ? Trace_sites::of_term(traced_program.value().program) : Trace::TraceSites{};
  Trace::set_sites(sites);

  const Trace::TraceEnv env = tracer_env(session, true);

  auto parsed = Trace::parse_expr(syntax, env, expression);
  if (!parsed.ok()) {
    errors::Render::register_source("<trace>", expression + "\n");
    return render_diags(session, parsed.error());
  }
  // The expression as a line of the session: its errors and warnings are the user's.
  if (!run_line(session, expression).ok()) return;
  Trace::Trace_options opts;
  if (auto tables = std::static_pointer_cast<const TypingSideTables>(Pipeline::tc_output_of_last()))
    for (const auto& [span, name] : tables->resolutions) opts.rewrites.push_back(name.str());

  auto binding = Trace::parse_binding(syntax, env, traced, std::string(file_name), traced_name);
  const SurfaceExpr expr = binding.ok() ? binding.value() : parsed.value();

  auto evaluator = std::make_shared<Prim_evaluator>(Prim_evaluator{session, env, {}});
  opts.sugar = session.trace_sugar;
  opts.mark = Trace::mark_of(session.trace_mark);
  opts.prim = [evaluator](const SurfaceExpr& e) { return (*evaluator)(e); };
  opts.sites = sites;
  const errors::Catalog& catalog = active_catalog(session);
  const bool colour = state().colour;
  // The tracer keeps the evaluator it was given; it holds this run's session and environment.
  struct Drop_evaluator {
    ~Drop_evaluator() { Trace::state().prim = nullptr; }
  } drop_evaluator;
  Trace::TraceOutcome out;
  if (mode.kind == Trace_mode::Kind::Calls) {
    out = Trace::calls(catalog, colour, mode.function, opts, env, expr);
  } else {
    opts.source = expression;
    Trace::TraceView view = Trace::View::Plain{};
    if (mode.kind == Trace_mode::Kind::Full) view = Trace::View::Full{};
    else if (mode.kind == Trace_mode::Kind::On) view = Trace::View::On{mode.function};
    out = Trace::trace(catalog, colour, view, opts, env, expr);
  }

  std::visit(overloaded{[](const Trace::Outcome::Lines& l) { print_lines(l.lines); },
                        [&](const Trace::Outcome::Untraceable& u) {
                          print_trace_note(session, "trace_untraceable", {{"reason", u.reason}},
                                           "non traçable : " + u.reason);
                        },
                        [&](const Trace::Outcome::Traced& t) { show_checked(session, t, traced_program, traced); }},
             out);
}

}  // namespace zorv::Repl
