// The engine's frames and limits: a step and its budget, the depth and its culprit, pushing a
// frame, demanding a cell, reading a local.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// ---- limits ----
// One step: the budget and, every 1024 steps, the clock (the checks live out of line).
inline void Engine::step_check(const Span& span) {
  if (__builtin_expect(--steps <= step_mark, 0)) step_limits(span);
}

// `n` steps at once, each checked as `step_check` would: at once when none of them reaches
// the next point to check.
inline void Engine::steps_check(const Span& span, int n) {
  if (__builtin_expect(steps - n <= step_mark, 0)) {
    for (int k = 0; k < n; ++k) step_check(span);
    return;
  }
  steps -= n;
}

void Engine::step_limits(const Span& span) {
  if (steps <= 0) {
    LimitKind k = lim.test ? LimitKind::test_budget_steps : LimitKind::run_budget_steps;
    Slots s{{"budget_steps", std::to_string(lim.budget_steps)}};
    for (auto& kv : Limits::slots(k, lim.host, lim.budget_steps, lim.steps_origin)) s.push_back(kv);
    fail(span, "budget_steps", s);
  }
  if ((steps & 1023) == 0) {
    if (the_interrupt.requested) {
      the_interrupt.requested = 0;
      fail(span, "interrupted");
    }
    if (__builtin_expect(bool(lim.on_steps), 0)) lim.on_steps(lim.budget_steps - steps);
    if (elapsed_ms() > double(lim.budget_ms)) {
      LimitKind k = lim.test ? LimitKind::test_budget_ms : LimitKind::run_budget_ms;
      Slots s{{"budget_ms", std::to_string(lim.budget_ms)}};
      for (auto& kv : Limits::slots(k, lim.host, lim.budget_ms, lim.ms_origin)) s.push_back(kv);
      fail(span, "budget_time", s);
    }
  }
  set_step_mark();
}

// The check of the clock at the next multiple of 1024 steps, made ahead by a run of at most
// `turn` steps from the count `at` that may reach it (a loop's turn in register code): true
// when it passes without a trace, the mark then moved to the multiple after it, as the check
// itself would. False, nothing done, when the budget ends there, when the check would act (an
// interrupt to report, a progress hook to call, the time budget spent) or when the run could
// reach the multiple after it too: the general path then takes those steps and the check.
inline bool Engine::check_ahead(int64_t at, int64_t turn) {
  const int64_t m = step_mark;
  if (m <= 0 || m != ((at - 1) & ~int64_t(1023)) || at - turn <= m - 1024) return false;
  if (the_interrupt.requested || lim.on_steps || elapsed_ms() > double(lim.budget_ms)) return false;
  step_mark = m - 1024;
  return true;
}

// The function with the most user-file calls on the stacks (first met wins a tie).
inline const Fn_info* Engine::culprit() {
  std::unordered_map<const Fn_info*, std::pair<int64_t, size_t>> counts;
  const Fn_info* best = nullptr;
  size_t order = 0;
  auto count = [&](const Fn_info* fn, size_t times = 1) {
    if (fn == nullptr || !Provenance::is_user_file(fn->span.file)) return;
    auto [it, fresh] = counts.try_emplace(fn, 0, order++);
    (void)fresh;
    it->second.first += int64_t(times);
  };
  size_t h = holes.size();
  for (size_t j = fr.size(); j-- > 0;) {
    // The pending constructors of a register frame stand above it, innermost first.
    if (h > 0 && holes[h - 1].frame == j) {
      const size_t end = h < holes.size() ? holes[h].fns_start : hole_fns.size();
      for (size_t k = end; k-- > holes[h - 1].fns_start;) count(hole_fns[k].fn, hole_fns[k].levels);
      --h;
    }
    count(returning_fn(fr[j]));
  }
  int64_t most = 0;
  size_t first = 0;
  for (auto& [fn, c] : counts) {
    if (c.first > most || (c.first == most && c.second < first)) {
      most = c.first;
      first = c.second;
      best = fn;
    }
  }
  return best;
}

[[noreturn]] inline void Engine::depth_fail(const Span& at, const char* key) {
  const Fn_info* c = culprit();
  std::string name = c ? Qname::shown_name(c->name.view()) : "";
  fail(c ? c->span : at, key, depth_slots(lim.host, lim.max_depth, lim.depth_origin, name));
}

inline void Engine::depth_up(const Span& at) {
  if (++depth > lim.max_depth) depth_fail(at, "max_depth");
}

// The function a return frame, or a frame with a return folded into it, stands for.
inline const Fn_info* Engine::returning_fn(const Frame& f) {
  if (f.k == Fk::Return) return static_cast<const Fn_info*>(f.p);
  // A register frame of a call from register code stands for that call's return frame (the
  // function the call entered, in `q`, kept through its tail calls as a return frame keeps it).
  if (f.k == Fk::Regs) return f.ph != 0 ? static_cast<const Fn_info*>(f.q) : nullptr;
  return f.ret ? static_cast<const Fn_info*>(f.q) : nullptr;
}

[[gnu::always_inline]] inline void Engine::push(Fk k, const Code* c, Env e) {
  Frame& f = fr.emplace_back();
  f.k = k;
  f.code = c;
  f.env = e;
}

// ---- cells ----
// A missing definition is located where it is missing (the declaration or the hole),
// wherever it is demanded from: a program and the same code batched with other files then
// report one place.
inline void Engine::hole_check(const Span& at, const Code* c) {
  if (c->op == Rt_op::Fall_hole) fail(c->span, "guard_no_match");
  if (c->op == Rt_op::Undefined) fail(c->span, "undefined_declaration", {{"name", c->name.str()}});
  if (c->op == Rt_op::Foreign)
    fail(at.file == c->span.file ? at : c->span, "foreign_unavailable", {{"symbol", c->name.str()}});
}

// An unevaluated cell is demanded: the waiting frame stays, the cell's code runs.
inline Mode Engine::demand_cell(Thunk_obj* t, const Span& at, const Code* force_code) {
  switch (t->state) {
    case ThunkState::Delay_running: fail(at, "self_read_runtime_value");
    case ThunkState::Named_running: {
      if (force_code != nullptr) {
        const Code* inner = force_code->inner;
        if (inner->op == Rt_op::Local || inner->op == Rt_op::Global) {
          std::string shown = Qname::shown_name(inner->name.view());
          if (!shown.empty()) fail(at, "self_read_runtime", {{"name", shown}});
        }
      }
      fail(at, "self_read_runtime_value");
    }
    default: break;
  }
  hole_check(at, t->code);
  Value::start(*t);
  push(Fk::Cell, t->code, Env{});
  fr.back().p = t;
  code = t->code;
  env = t->env;
  return Mode::Eval;
}

// The cell of local variable `i` (a de Bruijn index) among `locals`.
inline Env_cell* Engine::cell_in(Env_cell* locals, uint32_t i) {
  for (; i > 0; --i) locals = locals->next;
  return locals;
}

// A variable's read that commits to its value (never read again by a general path after
// a quick one failed): at the last read of a cell its call owns (`Code::last_read`), the cell is
// emptied, so that the frames still waiting in the call do not keep its value alive.
inline Value Engine::read_local(const Code* k) const {
  Env_cell* c = cell_in(env.locals, k->index);
  const Value v = c->value;
  if (k->last_read != 0) c->value = Value();
  return v;
}

}  // namespace zorv::Eval::machine_detail
