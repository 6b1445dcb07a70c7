// Case selection: the rows tried in order, `if` arms picked from the scrutinee's words, flat
// rows matched without the general matcher, blocking on a cell a pattern needs.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// Matches case `c` on one scrutinee value `v` over `base`: on Yes, env and code are set.
[[gnu::always_inline]] inline Mr Engine::select1(const Code* c, const Value& v, uint32_t& from, Env base) {
  if (choose_if_arm(c, v)) {
    env = base;
    return Mr::Yes;
  }
  return select(c, &v, 1, from, base);
}

// An `if` (`Code::if_rows`: two rows that are constructors without fields, the second
// maybe a wildcard, binding nothing): the scrutinee's two words pick the row, as the
// matcher would, and `code` becomes its body. False leaves every other case, and a
// scrutinee that is an unevaluated cell, to `select`; so are the cells a call set aside
// for this case (`row_cells` hands them on).
[[gnu::always_inline]] inline bool Engine::choose_if_arm(const Code* c, Value v) {
  if (!c->if_rows || pre_do == c) return false;
  const Code* body = if_arm(c, v);
  if (body == nullptr) return false;
  code = body;
  return true;
}

// The body of the row of `if` `c` (Code::if_rows) that value `v` matches, by its words;
// null when `v` is not a constructor the rows name (an unevaluated cell among others).
[[gnu::always_inline]] inline const Code* Engine::if_arm(const Code* c, Value v) {
  const Rt_arm* arms = c->arms;
  const Value first = Value::con(arms[0].pats[0]->key);
  if (v.raw0() == first.raw0() && v.raw1() == first.raw1()) return arms[0].body;
  if (!v.is(VKind::Con)) return nullptr;
  const Rt_pat* q = arms[1].pats[0];
  if (q->k != Rt_pk::Wild) {
    const Value second = Value::con(q->key);
    if (v.raw0() != second.raw0() || v.raw1() != second.raw1()) return nullptr;
  }
  return arms[1].body;
}

// Tries arms from `from` against the scrutinee values; on Yes, env and code are set.
inline Mr Engine::select(const Code* c, const Value* vals, uint32_t nvals, uint32_t& from, Env base) {
  for (uint32_t a = from; a < c->arm_count; ++a) {
    const Rt_arm& arm = c->arms[a];
    if (arm.n != nvals) continue;
    if (arm.flat) {
      const Mr r = arm.hi == arm.lo + 1 ? match_flat_column(c, arm, vals[arm.lo], base) : match_flat_row(c, arm, vals, base);
      if (r == Mr::Yes) return Mr::Yes;
      if (r == Mr::No) continue;
      from = a;
      return Mr::Blocked;
    }
    scratch.clear();
    Mr r = Mr::Yes;
    for (uint32_t j = 0; j < nvals && r == Mr::Yes; ++j) r = try_match(arm.pats[j], vals[j]);
    if (r == Mr::Yes) {
      const uint32_t k = uint32_t(scratch.size());
      Env_cell* cells = row_cells(c, arm, k, base);
      for (uint32_t i = 0; i < k; ++i) cells[i] = Env_cell{i + 1 < k ? &cells[i + 1] : base.locals, scratch[i]};
      env = k == 0 ? base : Env{cells, base.globals};
      code = arm.body;
      return Mr::Yes;
    }
    if (r == Mr::Blocked) {
      from = a;
      return Mr::Blocked;
    }
  }
  return Mr::No;
}

// A flat row (see Rt_arm): its columns are checked in order, as the general matcher
// would (an unevaluated scrutinee a constructor pattern must look into blocks the match
// there), and only then are its names bound, in the matcher's order: a column's `name@`
// before the constructor's fields. On Yes, env and code are set.
Mr Engine::match_flat_row(const Code* c, const Rt_arm& arm, const Value* vals, Env base) {
  for (uint32_t j = arm.lo; j < arm.hi; ++j) {
    const Rt_pat* p = arm.pats[j];
    if (p->k == Rt_pk::Wild || p->k == Rt_pk::Bind) continue;
    Value v = vals[j];
    if (const Mr r = flat_check(p, v); r != Mr::Yes) return r;
  }
  Env_cell* const cells = enter_row(c, arm, base);
  if (cells == nullptr) return Mr::Yes;
  Env_cell* cell = cells;
  for (uint32_t j = arm.lo; j < arm.hi; ++j) {
    const Rt_pat* p = arm.pats[j];
    if (p->k == Rt_pk::Wild) continue;
    Value v = vals[j];
    if (p->k != Rt_pk::Bind && v.is(VKind::Thunk)) v = *v.done_value();  // evaluated: checked above
    cell = flat_bind(p, v, cell);
  }
  return flat_env(cells, cell, base);
}

// A flat row with one column to look at (most rows: the others are wildcards).
[[gnu::always_inline]] inline Mr Engine::match_flat_column(const Code* c, const Rt_arm& arm, Value v, Env base) {
  const Rt_pat* p = arm.pats[arm.lo];
  if (p->k != Rt_pk::Bind) {
    if (const Mr r = flat_check(p, v); r != Mr::Yes) return r;
  }
  Env_cell* const cells = enter_row(c, arm, base);
  if (cells == nullptr) return Mr::Yes;
  return flat_env(cells, flat_bind(p, v, cells), base);
}

// A flat row has matched: its body is next, over the case's environment when it binds
// nothing (no cells, null), over its cells otherwise (`flat_env`).
[[gnu::always_inline]] inline Env_cell* Engine::enter_row(const Code* c, const Rt_arm& arm, Env base) {
  code = arm.body;
  env = base;
  return row_cells(c, arm, arm.names, base);
}

// Whether value `v` fits a flat row's constructor pattern `p` (maybe under `name@`); `v`
// is left evaluated.
[[gnu::always_inline]] inline Mr Engine::flat_check(const Rt_pat* p, Value& v) {
  if (p->k == Rt_pk::As) p = p->sub;
  if (v.is(VKind::Thunk)) {
    const Value* d = v.done_value();
    if (d == nullptr) {
      blocked = v.thunk();
      return Mr::Blocked;
    }
    v = *d;
  }
  if (p->n == 0) {  // True, False, Nil...: a constructor without fields is this very pair of words
    const Value want = Value::con(p->key);
    return v.raw0() == want.raw0() && v.raw1() == want.raw1() ? Mr::Yes : Mr::No;
  }
  return v.is(VKind::Con) && v.con_key() == p->key && v.con_arity() == p->n ? Mr::Yes : Mr::No;
}

// Puts what a flat row's pattern `p` names in `v` (evaluated unless `p` is a name) into the
// cells from `cell` on, each chained to the next; gives the cell after them.
[[gnu::always_inline]] inline Env_cell* Engine::flat_bind(const Rt_pat* p, Value v, Env_cell* cell) {
  auto put = [&cell](Value x) {
    cell->value = x;
    cell->next = cell + 1;
    ++cell;
  };
  if (p->k == Rt_pk::Bind) {
    put(v);
    return cell;
  }
  if (p->k == Rt_pk::As) {
    put(v);
    p = p->sub;
  }
  if (p->n == 0) return cell;
  const Value* fields = v.con_args().data();
  for (uint32_t i = 0; i < p->n; ++i)
    if (p->subs[i]->k == Rt_pk::Bind) put(fields[i]);
  return cell;
}

// The row's cells, from `cells` to `end`, become the environment, the last one over `base`.
[[gnu::always_inline]] inline Mr Engine::flat_env(Env_cell* cells, Env_cell* end, Env base) {
  end[-1].next = base.locals;
  env = Env{cells, base.globals};
  return Mr::Yes;
}

// The cells of a matched row's `k` names (none for k = 0): those its call set aside (see
// `hold_cells`) when this case is the code they were set aside for, in the environment they
// were set aside in, and enough are left; new ones otherwise. The cells left are held for
// the row's body when it is a case too (the most a path binds was counted when compiled).
[[gnu::always_inline]] inline Env_cell* Engine::row_cells(const Code* c, const Rt_arm& arm, uint32_t k, Env base) {
  if (pre_do == c && pre_for == base.locals) {
    Env_cell* cells = pre_cells;
    if (pre_end - cells >= ptrdiff_t(k)) {
      pre_cells = cells + k;
      const Rt_op op = arm.body->op;
      if (pre_cells == pre_end || (op != Rt_op::Case && op != Rt_op::Cases)) {
        drop_held_cells();
      } else {
        pre_do = arm.body;
        pre_for = k == 0 ? base.locals : cells;
      }
      return k == 0 ? nullptr : cells;
    }
    drop_held_cells();
  }
  return k == 0 ? nullptr : static_cast<Env_cell*>(Gc_heap::alloc_exact(k * sizeof(Env_cell)));
}

inline Mode Engine::block_on(const Span& at) {
  Thunk_obj* t = blocked;
  if (t->state == ThunkState::Named_running || t->state == ThunkState::Delay_running) fail(at, "self_read_runtime_value");
  return demand_cell(t, at, nullptr);
}

}  // namespace zorv::Eval::machine_detail
