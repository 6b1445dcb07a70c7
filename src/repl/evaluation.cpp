// An expression of the session run on the interpreter under the session's limits, and its
// result shown through the language's printer, or previewed with a note saying why not.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "errors/render.h"
#include "eval/pp_value.h"
#include "pipeline/pipeline.h"
#include "repl/repl.h"

namespace zorv::Repl {

namespace repl_eval_detail {

bool is_unit(const CoreType& t) {
  const auto* named = std::get_if<Ty::Named>(&t->desc);
  return named && named->name == Sym("Unit");
}

ScopeTables scopes_of(const Session& session) {
  return Core::scope_tables(*session.prelude.data_env, *session.prelude.iface_env);
}

// Runs a compiled printing program: its value is the computation that prints.
void run_printing(Session& session, const Pipeline::Compiled& program) {
  Eval::Eval_result value = eval_line(session, program, repl_budget(), true);
  if (!value.ok()) {
    render_diag(session, value.error());
    return;
  }
  Eval::Eval_result done = Eval::run_computation(value.value());
  if (!done.ok()) render_diag(session, done.error());
}

// A program's line read from the terminal: Ctrl-C while it waits ends the wait (the read
// gives an empty line and the interpreter stops at its next check). The stream's own read
// would resume after the signal. On a terminal each read takes one line, so nothing waits in
// the stream's buffer when the descriptor has nothing to read.
std::optional<std::string> read_line_interruptibly(const std::function<std::optional<std::string>()>& read) {
  for (;;) {
    if (Eval::interrupt_pending()) return std::string();
    pollfd in{0, POLLIN, 0};
    const int ready = poll(&in, 1, -1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) break;
  }
  return read();
}

}  // namespace repl_eval_detail

using namespace repl_eval_detail;

std::optional<std::pair<int64_t, LimitOrigin>> limit_user(LimitKind kind) {
  for (const auto& [k, v] : state().limit_overrides)
    if (k == kind) return std::pair{v, LimitOrigin::session};
  if (state().explicit_limit) return state().explicit_limit(kind);
  return std::nullopt;
}

RunLimits repl_budget() {
  RunLimits limits =
      Eval::with_limits(Eval::default_limits(), false, LimitHost::repl, limit_user, state().project_limit);
  if (isatty(0) == 1)
    limits.io.read_line = [read = limits.io.read_line] { return read_line_interruptibly(read); };
  return limits;
}

std::string show_limit(LimitKind kind) {
  std::optional<int64_t> project = state().project_limit ? state().project_limit(kind) : std::nullopt;
  auto [value, origin] = Limits::resolve(kind, LimitHost::repl, limit_user(kind), project);
  const std::string shown = value == unlimited ? "unlimited" : std::to_string(value);
  return Limits::name(kind) + " = " + shown + "   (" + std::string(Limits::origin_name(origin)) + ")";
}

std::optional<std::string> printer_iface(const Session& session) {
  return Repl::printer_iface(*session.prelude.iface_env, session.printer);
}

void preview(Session& session, const DataEnv& typing, const CoreType& type, bool inspect, PreviewCause cause,
             Value value) {
  const std::string t = value_type_text(scopes_of(session), type);
  if (std::holds_alternative<Ty::Arrow>(type->desc)) {
    std::printf("%s\n", note(chrome(session, "repl_preview_function", {{"type", t}})).c_str());
    return;
  }
  const std::string v = Pp_value::to_string_typed(&typing, type, value);
  const bool show_type =
      session.inspect_types == "all" || (session.inspect_types == "data" && value.is(VKind::Con));
  std::string label;
  if (inspect) label = chrome(session, "repl_inspect");
  else if (cause == PreviewCause::Unresolved) label = chrome(session, "repl_preview_unresolved", {{"type", t}});
  else if (cause == PreviewCause::Unknown) label = chrome(session, "repl_preview_opaque", {{"type", t}});
  else if (session.printer == "show") label = chrome(session, "repl_preview_no_show", {{"type", t}});
  else label = chrome(session, "repl_preview_no_printer", {{"type", t}, {"printer", session.printer}});
  std::fwrite(v.data(), 1, v.size(), stdout);
  std::printf("%s   %s\n", show_type ? (" : " + t).c_str() : "", note(label).c_str());
}

void display_result(Session& session, const DataEnv& typing, const CoreType& type, Value value) {
  const std::string t = value_type_text(scopes_of(session), type);
  const std::string source =
      session.session_source + "zorvReplShowIt : (" + t + ") -> String\nzorvReplShowIt x = " + session.printer + " x\n";
  Compiled_line shower = run_expression_line(session, "zorvReplShowIt", true, source);
  if (!shower.ok()) {
    preview(session, typing, type, false, preview_cause(printer_iface(session), type, shower.error()), value);
    return;
  }
  const RunLimits limits = repl_budget();
  Eval::Eval_result f = eval_line(session, shower.value(), limits, true);
  if (f.ok()) {
    Value args[] = {value};
    Eval::Eval_result text = Eval::apply(limits, f.value(), args);
    if (text.ok() && text.value().is(VKind::String)) {
      const std::string_view s = text.value().as_str();
      std::fwrite(s.data(), 1, s.size(), stdout);
      std::fputc('\n', stdout);
      return;
    }
  }
  preview(session, typing, type, false, PreviewCause::Unknown, value);
}

// The program that prints LINE's value: its declaration after the session's, then the line
// that prints it.
std::string printing_source(const Session& session, const std::string& line) {
  return session.session_source + "zorvReplIt = " + line + "\n";
}
std::string printing_line(const Session& session) { return "printLine (" + session.printer + " (zorvReplIt))"; }

// Quiet; with `warnings`, compiled over the whole text, its warnings about LINE kept there.
Compiled_line compile_printing(Session& session, const std::string& line, std::vector<Diagnostic>* warnings) {
  const std::string source = printing_source(session, line);
  const std::string printing = printing_line(session);
  if (!warnings) return run_expression_line(session, printing, true, source);
  Pipeline::CompileResult r =
      Pipeline::compile_evaluated_line(repl_env(session), std::string(file_name), source, printing, false);
  // What the generated printing line itself draws (its parentheses) is nobody's concern.
  for (Diagnostic& w : Pipeline::take_warnings())
    if (w.primary.span.start.offset < int64_t(source.size())) warnings->push_back(std::move(w));
  if (!r.ok()) return Err(r.error());
  return std::move(r.value());
}

void evaluate(Session& session, const std::string& line) {
  // The printing program holds the expression: when it compiles against the declarations
  // with no warning, the expression's own compilation would print nothing and its result is
  // not needed, so this one compilation serves.
  if (auto against = compile_against_declarations(session, printing_source(session, line), printing_line(session),
                                                  Warnings_heeded::before_line)) {
    run_printing(session, against->value());
    return;
  }
  // Else the expression's own compilation comes first, what it shows held back: a
  // computation is run, and a method printer (`show`) has no instance at a computation's
  // type, so the whole printing program would only fail.
  Held_line held = hold_expression_line(session, line);
  if (held.compiled.ok() && std::holds_alternative<Ty::Comp>(held.compiled.value().entry_type->desc) &&
      printer_iface(session)) {
    show_held(session, held);
    eval_compiled(session, line, held.compiled, nullptr);
    return;
  }
  // The printing program compiled over the whole text: when it compiles with no warning the
  // session has not shown yet, the expression's result is not needed.
  const std::optional<std::string> line_text = errors::Render::registered_source(std::string(file_name));
  std::vector<Diagnostic> warnings;
  Compiled_line printing = compile_printing(session, line, &warnings);
  const bool nothing_new = std::all_of(warnings.begin(), warnings.end(), [&](const Diagnostic& w) {
    return session.shown_warnings.contains(warning_key(w));
  });
  if (printing.ok() && nothing_new) {
    run_printing(session, printing.value());
    return;
  }
  // The expression's diagnostics and run quote its own text.
  if (line_text) errors::Render::register_source(std::string(file_name), *line_text);
  show_held(session, held);
  eval_compiled(session, line, held.compiled, &printing);
}

void eval_compiled(Session& session, const std::string& line, const Compiled_line& compiled,
                   const Compiled_line* printed) {
  if (!compiled.ok()) return;
  const Pipeline::Compiled& c = compiled.value();
  if (const auto* comp = std::get_if<Ty::Comp>(&c.entry_type->desc)) {
    Eval::Eval_result value = eval_line(session, c, repl_budget(), true);
    if (!value.ok()) {
      render_diag(session, value.error());
      return;
    }
    Eval::Eval_result result = Eval::run_computation(value.value());
    if (!result.ok()) {
      render_diag(session, result.error());
      return;
    }
    if (!is_unit(comp->result)) display_result(session, c.data_env, comp->result, result.value());
    return;
  }
  const Compiled_line printing = printed ? *printed : compile_printing(session, line, nullptr);
  if (printing.ok()) {
    run_printing(session, printing.value());
    return;
  }
  Eval::Eval_result value = eval_line(session, c, repl_budget(), false);
  if (!value.ok()) {
    render_diag(session, value.error());
    return;
  }
  preview(session, c.data_env, c.entry_type, false, preview_cause(printer_iface(session), c.entry_type, printing.error()),
          value.value());
}

void inspect_expression(Session& session, const std::string& text) {
  Compiled_line compiled = run_expression_line(session, text);
  if (!compiled.ok()) return;
  const Pipeline::Compiled& c = compiled.value();
  Eval::Eval_result value = eval_line(session, c, repl_budget(), false);
  if (!value.ok()) {
    render_diag(session, value.error());
    return;
  }
  preview(session, c.data_env, c.entry_type, true, PreviewCause::Unknown, value.value());
}

}  // namespace zorv::Repl
