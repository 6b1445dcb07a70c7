// The evaluation machine and the interpreter's entry points. One stepping loop runs
// runtime code (rt.h); every stack of the language (calls, forcing, do-blocks, handlers,
// catch, bracket, loops, the fiber scheduler) is a frame in one collector-visible vector,
// so a program's recursion never grows the host stack. Performing an operation moves the
// frames up to the accepting handler into a one-shot continuation; resuming pushes them
// back. Errors unwind the frames in the loop, abandoning cells and running releases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/core_term.h"
#include "errors/diagnostic.h"
#include "eval/limits.h"
#include "eval/rt.h"
#include "eval/value.h"
#include "support/result.h"

namespace zorv::Eval {

// A runtime error of the running program.
struct Rt_err {
  Diagnostic diagnostic;
};
// Cancellation of a fiber (raised by concurCancel).
struct Zorv_cancel {};
// An operation no handler took.
struct Unhandled_op {
  Sym effect;
  Sym op;
};

using Eval_result = Result<Value, Diagnostic>;

// Compiles and runs a program, then forces its value (deeply when `deep`). `steps`, when
// given, receives the remaining step budget after the run.
Eval_result eval(const CoreTerm& program, const RunLimits& limits, int64_t* steps = nullptr, bool deep = true);
// The code of a program that nothing reads once it is compiled (the caller hands its tree
// over): the tree, and the compiler's cache entry that holds it, are let go before the run
// (`eval_code` runs it).
Result<const Code*, Diagnostic> compile_released(CoreTerm program);
// Runs already compiled code in the empty environment (tests and benchmarks).
Eval_result eval_code(const Code* code, const RunLimits& limits, int64_t* steps = nullptr, bool deep = true);
// Applies f to the arguments in order.
Eval_result apply(const RunLimits& limits, Value f, std::span<const Value> args, bool deep = true);
Eval_result deep_force_value(const RunLimits& limits, Value v);
// Runs v while it is a computation (under the limits of the most recent engine, going on
// with what is left of its step budget and time).
Eval_result run_computation(Value v);
// The steps left of the most recent run's budget, once its last engine has ended.
int64_t steps_left_of_last_run();

enum class Wall : uint8_t { steps, time, depth, host_stack };
std::optional<Wall> wall_of_diagnostic(const Diagnostic& d);
Diagnostic unhandled_effect_error(std::string_view effect, std::string_view op);
Diagnostic runtime_error(const Span& span, std::string key, Slots slots = {});

// An interrupt asked for from outside the run (the REPL's Ctrl-C handler): the running
// evaluation stops at its next look at the clock with the E0100 "interrupted" error, which
// takes the request. `interrupt` only stores a flag, so a signal handler may call it.
void interrupt();
bool interrupt_pending();
void clear_interrupt();

// Called after every entry point's run (the test runner installs one).
void set_end_of_run_hook(std::function<void()> hook);

}  // namespace zorv::Eval
