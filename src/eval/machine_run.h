// One machine invocation (`invoke`) and the forcing of values from host code.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// An allocation failed inside the run: when the collector refused to grow past the run's
// limit, the run stops at the node it was evaluating; else the failure goes on as it is.
inline std::exception_ptr Engine::heap_stop(const Span& at) {
  // Valid only inside a catch handler, since std::current_exception is what passes a failure on
  // unchanged, either when the collector refused nothing or when no heap limit is set.
  if (!Gc_heap::take_refusal() || lim.max_heap_mb == unlimited) return std::current_exception();
  Rt_err e{heap_limit_error(code ? code->span : at)};
  place_in_user_file(e.diagnostic);
  return std::make_exception_ptr(std::move(e));
}

// One machine invocation: runs until its base frame receives a value.
template <typename Setup>
inline Value Engine::invoke(const Span& at, Setup setup) {
  if (!Big_stack::has_room(512 * 1024)) depth_fail(Span::none, "max_depth_native");
  depth_up(at);
  size_t base = fr.size();
  // The Base frame sits at index base, so success pops just that frame, while failure cuts the
  // stack back to base and drops it with whatever is left above.
  push(Fk::Base, nullptr, Env{});
  size_t saved_base = current_base;
  current_base = base;
  Mode mode = Mode::Ret;
  std::exception_ptr ep;
  try {
    // Run inside the try, so that an error from setup goes through unwind like one from a later
    // step.
    mode = setup();
  } catch (Rt_err& e) {
    place_in_user_file(e.diagnostic);
    ep = std::current_exception();
  } catch (std::bad_alloc&) {
    ep = heap_stop(at);
  } catch (...) {
    ep = std::current_exception();
  }
  std::exception_ptr out;
  for (;;) {
    try {
      if (ep) {
        auto e = ep;
        ep = nullptr;
        // A mode means the run goes on from there; none ends it with this error. If unwind or the
        // resumed run throws, the handlers below set ep again and the loop comes back here.
        std::optional<Mode> m = unwind(base, e);
        if (!m) {
          out = e;
          break;
        }
        leave_user_calls();
        mode = *m;
      }
      run_steps(base, mode);
      fr.pop_back();
      --depth;
      current_base = saved_base;
      return val;
    } catch (Rt_err& e) {
      place_in_user_file(e.diagnostic);
      ep = std::current_exception();
    } catch (std::bad_alloc&) {
      ep = heap_stop(at);
    } catch (...) {
      ep = std::current_exception();
    }
  }
  fr.resize(base);
  leave_user_calls(base + 1);
  --depth;
  current_base = saved_base;
  std::rethrow_exception(out);
}

inline Value Engine::machine(Env e, const Code* c) {
  return invoke(c->span, [&] {
    env = e;
    code = c;
    return Mode::Eval;
  });
}

inline Value Engine::force_value(const Span& span, Value v) {
  if (!v.is(VKind::Thunk)) return v;
  // Collector-visible: a cell reached through another cell's result is held only here.
  Gc_vector<Thunk_obj*> started;
  try {
    // A cell's code may give another cell, so the chain is followed to a plain value: if t1 gives
    // t2 and t2 gives 5, both are in started and both end Done with 5.
    while (v.is(VKind::Thunk)) {
      Thunk_obj* t = v.thunk();
      if (t->state == ThunkState::Done) {
        v = t->value;
        continue;
      }
      if (t->state != ThunkState::Named_idle && t->state != ThunkState::Delay_idle) fail(span, "self_read_runtime_value");
      // Checked before the cell is started, so a failure here leaves this cell idle.
      hole_check(span, t->code);
      Value::start(*t);
      started.push_back(t);
      v = machine(t->env, t->code);
    }
  } catch (...) {
    // Cells whose own code had finished are given up too, because the chain's final value was
    // never reached.
    for (Thunk_obj* t : started) Value::abandon(*t);
    throw;
  }
  for (Thunk_obj* t : started) {
    t->state = ThunkState::Done;
    t->value = v;
  }
  return v;
}

// Walks depth first with its own work stack, so a long list does not use up the native stack.
inline Value Engine::deep_force(const Span& span, Value v) {
  struct Item {
    Value orig;
    Thunk_obj* cell;
    Value* args;
    uint32_t i, n;
    bool changed;
  };
  Gc_vector<Item> work;
  auto open = [&](Value x, Value& result) -> bool {
    // Kept before forcing, which returns the plain value, so that the cell can later receive the
    // fully forced constructor.
    Thunk_obj* cell = x.is(VKind::Thunk) ? x.thunk() : nullptr;
    x = force_value(span, x);
    if (x.is(VKind::Con) && x.con_arity() > 0) {
      auto a = x.con_args();
      auto* args = static_cast<Value*>(Gc_heap::alloc(a.size() * sizeof(Value)));
      std::copy(a.begin(), a.end(), args);
      work.push_back(Item{x, cell, args, 0, uint32_t(a.size()), false});
      return false;
    }
    result = x;
    return true;
  };
  Value result;
  if (open(v, result)) return result;
  for (;;) {
    Item& it = work.back();
    if (it.i == it.n) {
      // Arguments are forced in a copy, and a new constructor is built only if one changed: a pair
      // of a cell giving 3 and a plain 4 is rebuilt, a pair of 3 and 4 stays the original.
      Value done = it.changed ? Value::con(it.orig.con_key(), std::span<const Value>(it.args, it.n)) : it.orig;
      if (it.cell) {
        it.cell->state = ThunkState::Done;
        it.cell->value = done;
      }
      work.pop_back();
      if (work.empty()) return done;
      Item& parent = work.back();
      Value& slot = parent.args[parent.i];
      if (slot.raw0() != done.raw0() || slot.raw1() != done.raw1()) parent.changed = true;
      slot = done;
      ++parent.i;
      continue;
    }
    Value x = it.args[it.i];
    Value r;
    if (open(x, r)) {
      Item& cur = work.back();
      if (cur.args[cur.i].raw0() != r.raw0() || cur.args[cur.i].raw1() != r.raw1()) cur.changed = true;
      cur.args[cur.i] = r;
      ++cur.i;
    }
  }
}

}  // namespace zorv::Eval::machine_detail
