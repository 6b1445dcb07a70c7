// The machine's entry points (`eval.h`): runs of programs, applications, computations and
// continuations from host code, and their errors as results.
#include "eval/machine.h"

namespace zorv::Eval {

namespace machine_detail {

// ---- host-level runs of computations and continuations ---------------------------------
Value run_in_fresh_engine(Value v) {
  // The engine takes over the steps, clock start and paused time of the engine running now, or of
  // the last run when there is none. Its destructor passes what is left back, so a program that
  // runs many small actions spends one budget.
  Engine e(Engine::Continue{});
  return e.invoke(Span::none, [&] { return e.run_value(v, nullptr); });
}
Value Mcomp::run() { return run_in_fresh_engine(Value::of(VKind::Comp, static_cast<Comp_obj*>(this))); }
Value Mcont::resume(Value v) {
  Engine e(Engine::Continue{});
  return e.invoke(Span::none, [&] { return e.resume(this, v); });
}

template <typename F>
Eval_result guard(F f) {
  // An engine made inside f is already destroyed when a handler below runs, so its remaining steps
  // are recorded and the outer engine is active again, on errors as well. Exceptions of other
  // types pass through.
  try {
    return f();
  } catch (std::bad_alloc&) {
    // The collector refused to grow past the run's limit; anything else is the tool itself
    // running out of memory, which the driver reports.
    if (!Gc_heap::take_refusal() || last_limits().max_heap_mb == unlimited) throw;
    return Err(heap_limit_error(Span::none));
  } catch (Rt_err& e) {
    return Err(std::move(e.diagnostic));
  } catch (Sys_host::Host_error& e) {
    return Err(std::move(e.diagnostic));
  } catch (Unhandled_op& u) {
    return Err(unhandled_effect_error(u.effect.view(), u.op.view()));
  } catch (Zorv_cancel&) {
    // A cancellation that gets this far was taken by no scheduler frame, so it reads as an
    // unhandled operation.
    return Err(unhandled_effect_error("Concur", "cancel"));
  } catch (Core_too_deep& e) {
    return Err(Core::nesting_too_deep(e));
  }
}

template <typename F>
Eval_result ended(F f) {
  // The hook runs after guard has returned, so after the engine has ended, for a value and for an
  // error alike. An exception that guard lets through skips it.
  Eval_result r = guard(f);
  end_of_run_hook()();
  return r;
}

}  // namespace machine_detail

using namespace machine_detail;

Diagnostic runtime_error(const Span& span, std::string key, Slots slots) {
  return Diagnostic::make("E0100", std::move(key), Severity::Error, span, std::move(slots));
}

Diagnostic unhandled_effect_error(std::string_view effect, std::string_view op) {
  return runtime_error(Span::none, "unhandled_effect", {{"effect", std::string(effect)}, {"op", std::string(op)}});
}

Eval_result eval_code(const Code* code, const RunLimits& limits, int64_t* steps, bool deep) {
  return ended([&]() -> Eval_result {
    // Making this engine also stores the limits in last_limits(), where a later run_computation
    // finds them.
    Engine e(limits, steps);
    Value v = e.machine(empty_env(), code);
    return deep ? e.deep_force(code->span, v) : e.force_value(code->span, v);
  });
}

namespace {
// The program's code, or the error of a program nested too deep to compile.
Result<const Code*, Diagnostic> compiled_or_error(const CoreTerm& program) {
  try {
    return Rt::compile_program(program);
  } catch (Core_too_deep& e) {
    return Err(Core::nesting_too_deep(e));
  }
}
}  // namespace

Eval_result eval(const CoreTerm& program, const RunLimits& limits, int64_t* steps, bool deep) {
  auto code = compiled_or_error(program);
  // No engine has been made at this point, so a compile error leaves `steps` unwritten and does
  // not call the hook.
  if (!code.ok()) return Err(code.error());
  return eval_code(code.value(), limits, steps, deep);
}

Result<const Code*, Diagnostic> compile_released(CoreTerm program) {
  auto code = compiled_or_error(program);
  if (!code.ok()) return code;
  program = CoreTerm();
  Rt::reset_cache();
  return code;
}

Eval_result apply(const RunLimits& limits, Value f, std::span<const Value> args, bool deep) {
  return ended([&]() -> Eval_result {
    Engine e(limits, nullptr);
    Value cur = f;
    for (Value a : args) {
      // The result of one application must be evaluated before it can take the next argument: for
      // f with a and b, this forces f, applies a, forces that result, then applies b. One engine
      // does it all, under one budget. With no arguments, f itself is forced below.
      cur = e.force_value(Span::none, cur);
      cur = e.invoke(Span::none, [&] { return e.apply1(cur, a, Span::none); });
    }
    return deep ? e.deep_force(Span::none, cur) : e.force_value(Span::none, cur);
  });
}

Eval_result deep_force_value(const RunLimits& limits, Value v) {
  return ended([&]() -> Eval_result {
    Engine e(limits, nullptr);
    return e.deep_force(Span::none, v);
  });
}

Eval_result run_computation(Value v) {
  // A computation may yield another computation, so the loop goes on until the value is of another
  // kind. Each turn starts its own engine, which picks up the counters the turn before left.
  return guard([&]() -> Eval_result {
    while (v.is(VKind::Comp)) v = v.comp()->run();
    return v;
  });
}

// Set by the destructor of each engine; 0 before the first one has ended.
int64_t steps_left_of_last_run() { return last_run().steps; }

std::optional<Wall> wall_of_diagnostic(const Diagnostic& d) {
  // Other E0100 errors, such as "heap_limit" or "interrupted", are no wall and give nullopt.
  if (d.code != "E0100") return std::nullopt;
  if (d.key == "budget_steps") return Wall::steps;
  if (d.key == "budget_time") return Wall::time;
  if (d.key == "max_depth") return Wall::depth;
  if (d.key == "max_depth_native") return Wall::host_stack;
  return std::nullopt;
}

void interrupt() { the_interrupt.requested = 1; }
bool interrupt_pending() { return the_interrupt.requested != 0; }
void clear_interrupt() { the_interrupt.requested = 0; }

// An empty hook is replaced by one that does nothing, because `ended` calls it without a check.
void set_end_of_run_hook(std::function<void()> hook) { end_of_run_hook() = hook ? std::move(hook) : [] {}; }

}  // namespace zorv::Eval
