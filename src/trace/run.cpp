// The step runner: steps an expression to a value within the budgets, keeping the steps
// that carry a justification; and the deep forcing of a final value.
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// Bounds all steps, including those without a justification, which are never recorded and so
// escape the limit on recorded ones.
constexpr int64_t max_steps = 1'000'000;
constexpr int64_t deep_fuel = 200'000;

// Ends a run from inside; caught by the same run.
struct Give_up {
  std::string reason;
};

}  // namespace

Run_result run_steps(const TraceEnv& env, const SurfaceExpr& e0, int cap) {
  Run_result out{{}, e0, Status::Done{}};
  // Twenty recorded steps per displayed item leaves room for grouping: a cap of 100 allows 2,000.
  // The test is `>`, so one step more is recorded before the run stops.
  const size_t max_recorded = static_cast<size_t>(20) * static_cast<size_t>(std::max(cap, 0));
  int64_t iterations = 0;
  try {
    for (;;) {
      if (++iterations > max_steps || out.steps.size() > max_recorded) {
        out.status = Status::Budget{};
        break;
      }
      StepResult r = step(env, {}, out.last);
      if (std::holds_alternative<NoStep>(r)) break;
      // The "libre:" prefix is what reason_text looks for to name the variable.
      if (auto* f = std::get_if<Free>(&r)) throw Give_up{"libre:" + f->name};
      if (auto* b = std::get_if<Blocked>(&r)) throw Give_up{b->key};
      auto& s = std::get<Stepped>(r);
      // Must run before out.last advances, since it stores the expression the step started from.
      // An unjustified step still moves the expression, so its effect appears in the next recorded
      // one.
      if (!s.why.empty()) out.steps.push_back(Recorded_step{out.last, std::move(s.why)});
      out.last = apply_thunk_news(s.expr);
    }
  } catch (const Give_up& g) {
    out.status = Status::Stuck{g.reason};
  } catch (const Too_deep&) {
    // Deeper than the stack allows: the trace stops here as if its budget were spent.
    state().pending.clear();
    out.status = Status::Budget{};
  }
  return out;
}

// Steps e0 until no step applies. The fuel belongs to the caller and is shared between calls; each
// attempt costs one, and nullopt means it ran out or the expression is free or blocked.
std::optional<SurfaceExpr> whnf(int64_t& fuel, const TraceEnv& env, const SurfaceExpr& e0) {
  SurfaceExpr e = e0;
  for (;;) {
    if (--fuel <= 0) return std::nullopt;
    StepResult r = step(env, {}, e);
    if (std::holds_alternative<NoStep>(r)) return e;
    auto* s = std::get_if<Stepped>(&r);
    if (!s) return std::nullopt;
    e = apply_thunk_news(s->expr);
  }
}

namespace {

// Evaluates the thunks inside tuples and constructor arguments. All or nothing: one element that
// fails makes the whole result nullopt. Other forms are returned unevaluated.
std::optional<SurfaceExpr> deep(int64_t& fuel, const TraceEnv& env, const SurfaceExpr& e) {
  check_depth();
  if (--fuel <= 0) return std::nullopt;
  if (auto t = thunk_of(e)) {
    auto v = whnf(fuel, env, t->second);
    if (!v) return std::nullopt;
    // The value reached can hold further thunks, so it is walked again on the same fuel.
    return deep(fuel, env, *v);
  }
  // Parentheses and annotations are dropped from the rebuilt value.
  if (const auto* p = std::get_if<EParen>(&e->desc)) return deep(fuel, env, p->inner);
  if (const auto* a = std::get_if<EAnnot>(&e->desc)) return deep(fuel, env, a->expr);
  if (const auto* t = std::get_if<ETuple>(&e->desc)) {
    std::vector<SurfaceExpr> items;
    for (const auto& x : t->elems) {
      auto v = deep(fuel, env, x);
      if (!v) return std::nullopt;
      items.push_back(*v);
    }
    return ghost(ETuple{std::move(items)});
  }
  if (std::holds_alternative<EApp>(e->desc)) {
    auto [head, args] = spine(e);
    if (std::holds_alternative<ECon>(head->desc)) {
      std::vector<SurfaceExpr> walked;
      for (const auto& a : args) {
        auto v = deep(fuel, env, a);
        if (!v) return std::nullopt;
        walked.push_back(*v);
      }
      return mk_app(head, walked);
    }
  }
  return e;
}

}  // namespace

std::optional<SurfaceExpr> force_deep(const TraceEnv& env, const SurfaceExpr& e) {
  // One budget covers the whole value, counting both nodes visited and steps taken.
  int64_t fuel = deep_fuel;
  try {
    return deep(fuel, env, e);
  } catch (const Too_deep&) {
    state().pending.clear();
    return std::nullopt;
  }
}

}  // namespace zorv::Trace
