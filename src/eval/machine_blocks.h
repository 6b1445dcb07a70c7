// Computations, do-blocks and loops: running a computation value, opening a block, the quick
// statements, block chains (`seq_next`), plain statements and `if`s, loop turns.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// ---- computations ----
inline Mode Engine::run_value(Value c, const Code* span_src) {
  push(Fk::Run, span_src, Env{});
  val = c;
  return Mode::Ret;
}

inline Mode Engine::apply_then_run(Value f, Value x, const Span& span, const Code* span_src) {
  push(Fk::Run, span_src, Env{});
  if (f.is(VKind::Closure) && f.closure()->code->inner->op == Rt_op::Do) return run_block_body(f.closure(), x);
  return apply1(f, x, span);
}

// A function whose body is a do-block, called to be run (a loop's condition and body, an
// action given to a runner): its block runs at once over the bound argument, as the call
// would have ended into it (see Rt_op::Do in the loop), with the same depth check and step.
inline Mode Engine::run_block_body(Closure_obj* c, Value x) {
  env = bind_arg(x, c);
  open_block_body(c);
  return seq_next();
}

inline void Engine::open_block_body(const Closure_obj* c) {
  code = c->code->inner;
  depth_up(code->span);
  --depth;
  step_check(code->span);
  if (fr.size() <= user_call_depth) leave_user_calls();
  open_block(code, env);
}

// A `while` loop's condition or body, or a `for` loop's body, on the loop's frame: a
// function whose body is a do-block runs the block right over that frame, which then
// runs the block's value as the run frame of the general path would (its flag `i`).
// A block that keeps nothing over its cells (`Code::cells_reusable`) runs each turn over
// the cells of the turn before, which the loop frame keeps: a `while`'s condition in the
// frame's `env.locals`, a loop's body in its `q`.
inline Mode Engine::loop_step(Value fn, Value x, const Span& span, bool cond) {
  // A `while` loop's turns run as register code, from its condition on, while they can.
  if (cond && use_regs) {
    Mode m;
    if (loop_regs(m)) return m;
  }
  if (block_fn(fn)) {
    open_loop_block(fn, x, cond);
    return seq_next();
  }
  return apply_then_run(fn, x, span, nullptr);
}

// The block of `fn` (see block_fn) opened over the loop frame on top, its statements not
// started yet.
inline void Engine::open_loop_block(Value fn, Value x, bool cond) {
  Frame& f = fr.back();
  f.i = 1;
  Closure_obj* c = fn.closure();
  if (!c->code->inner->cells_reusable) {
    env = bind_arg(x, c);
  } else {
    Env_cell* kept = cond ? f.env.locals : static_cast<Env_cell*>(const_cast<void*>(f.q));
    if (kept != nullptr && body_cells(c->code) != 0) {
      open_kept_block(c, x, kept);
      return;
    }
    env = bind_arg(x, c, kept);
    if (cond) f.env.locals = env.locals;
    else f.q = env.locals;
  }
  open_block_body(c);
}

// A loop's block opened again over the cells of its turn before (`kept`: the argument's
// cell, then the block's): what bind_arg, open_block_body and open_block do, the cells
// handed straight to the block's frame rather than set aside for take_block_cells to find.
inline void Engine::open_kept_block(const Closure_obj* c, Value x, Env_cell* kept) {
  kept[0].value = x;
  kept[0].next = c->env.locals;
  env = Env{kept, c->env.globals};
  drop_held_cells();
  code = c->code->inner;
  depth_up(code->span);
  --depth;
  step_check(code->span);
  if (fr.size() <= user_call_depth) leave_user_calls();
  push(Fk::Seq, code, env);
  Frame& g = fr.back();
  g.p = kept + 1;
  g.q = kept + 1 + code->block_cells;
}

// The frame count at which a computation returned now reaches a run frame with nothing
// done on the way: past return frames and the Demand frames of blocks' last statements
// (a computation is no cell: they pass it on as it is). 0 when another frame waits.
inline size_t Engine::run_frame_below() const {
  size_t i = fr.size();
  while (i > 0 && (fr[i - 1].k == Fk::Return || fr[i - 1].k == Fk::Demand)) --i;
  return i > 0 && i < fr.size() && fr[i - 1].k == Fk::Run ? i : 0;
}

// The frame count at which a computation returned now is run with nothing done on the
// way: past the Demand frames of blocks' last statements, a run frame or a loop frame
// waiting for its condition's or body's value (see loop_block_value). 0 otherwise.
[[gnu::always_inline]] inline size_t Engine::comp_runner_below() const {
  size_t i = fr.size();
  while (i > 0 && fr[i - 1].k == Fk::Demand) --i;
  if (i == 0) return 0;
  const Frame& g = fr[i - 1];
  return g.k == Fk::Run || ((g.k == Fk::While || g.k == Fk::For) && g.i == 1) ? i : 0;
}

// Runs a do-block over an environment: its statements' frame, holding the block's cells.
inline Mode Engine::start_block(const Code* blk, Env e) {
  open_block(blk, e);
  return seq_next();
}

inline void Engine::open_block(const Code* blk, Env e) {
  push(Fk::Seq, blk, e);
  take_block_cells(fr.back());
}

// A statement whose value is at hand (its kind was decided when it was compiled): a leaf,
// small-Int arithmetic on leaves, or a reference or array operation on leaves (what a loop
// over `var`s is made of). It is computed here, without the frames that would evaluate it
// and then run it; false leaves it to those frames.
[[gnu::always_inline]] inline bool Engine::quick_stmt(const Rt_stmt& s, Value& out) {
  const Code* c = s.code;
  switch (s.quick) {
    case Rt_quick::None:
    case Rt_quick::Branch:
    case Rt_quick::Plain_if:
    case Rt_quick::Effect_op: return false;
    case Rt_quick::Leaf: return plain_leaf(c, out);
    case Rt_quick::Int_op: return leaf_int_prim(c, out);
    case Rt_quick::Read_ref: {
      Value r = local_value(c->kids[0]->index);
      if (r.is(VKind::Thunk)) return false;
      out = r.is(VKind::Ref) ? r.ref()->value : mut_by_runner(c->span, K.read_ref, &r, 1);
      return true;
    }
    case Rt_quick::Write_ref: {
      Value args[2];
      args[0] = local_value(c->kids[0]->index);
      if (args[0].is(VKind::Thunk) || !leaf_value(c->kids[1], args[1])) return false;
      if (!args[0].is(VKind::Ref)) {
        out = mut_by_runner(c->span, K.write_ref, args, 2);
        return true;
      }
      args[0].ref()->value = args[1];
      out = Value::unit();
      return true;
    }
    case Rt_quick::Mut_op: return quick_mut(c, out);
  }
  return false;
}

inline bool Engine::quick_mut(const Code* c, Value& out) {
  Value args[4];
  for (uint32_t i = 0; i < c->count; ++i)
    if (!leaf_value(c->kids[i], args[i])) return false;
  out = mut_now(c->span, std::get<Prim::Perform>(*c->prim).op, args, c->count);
  return true;
}

// A reference or array operation on evaluated arguments. Reading and writing a reference
// (every use of a `var`), reading and writing an array's element at an index within its
// bounds, and making a reference (a `var`'s start), are done here, inline; the rest, and
// every error, by the mutable-state runner.
[[gnu::always_inline]] inline Value Engine::mut_now(const Span& span, Sym op, const Value* args, uint32_t n) {
  if (n >= 1 && args[0].is(VKind::Ref)) {
    if (n == 1 && op == K.read_ref) return args[0].ref()->value;
    if (n == 2 && op == K.write_ref) {
      args[0].ref()->value = args[1];
      return Value::unit();
    }
  }
  if (n >= 2 && args[0].is(VKind::Array) && args[1].is_small_int()) {
    Array_obj* a = args[0].array();
    const uint64_t i = uint64_t(args[1].small());
    if (i < a->n) {
      if (n == 2 && op == K.get_arr) return a->elems[i];
      if (n == 3 && op == K.set_arr) {
        a->set(i, args[2]);
        return Value::unit();
      }
    }
  }
  if (n == 1 && op == K.new_ref) return Value::ref(args[0]);
  return mut_by_runner(span, op, args, n);
}

Value Engine::mut_by_runner(const Span& span, Sym op, const Value* args, uint32_t n) {
  auto r = exec_mut_op(span, op.view(), std::span<const Value>(args, n));
  if (!r.ok()) throw Rt_err{r.error()};
  return r.value();
}

// ZORV_EVAL_NO_BLOCK_CHAINS=1 sends every block's end, every `if` statement and every
// operation a statement performs (effect_stmt) through the loop (to compare the two: same
// values, steps and stops).
inline bool Engine::block_chains_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_BLOCK_CHAINS") == nullptr;
  return on;
}

// ZORV_EVAL_NO_BLOCK_SELF_CALLS=1 sends a block's tail call of its own function through the
// frames the general path pops and pushes (see block_tail_call).
inline bool Engine::block_self_calls_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_BLOCK_SELF_CALLS") == nullptr;
  return on;
}

// Runs the statements of the block frame on top. A block that ends into a frame that
// goes on with another block at once (the statement of an enclosing block that ran it, a
// loop's next condition or body: see block_done), and a statement that enters a block
// (an `if` whose arm is a block: enter_branch), go on here with that block's frame, with
// the frames, steps and cells the loop would have given them.
inline Mode Engine::seq_next() {
next_block:
  Frame& f = fr.back();
  const Code* d = f.code;
  // Word by word: the frame was mostly just pushed, its environment stored as two words,
  // and one wide load of two narrower stores waits for both to reach the cache.
  {
    Env_cell* locals = f.env.locals;
    asm("" : "+r"(locals));  // keeps the compiler from joining the two loads again
    env.locals = locals;
    env.globals = f.env.globals;
  }
  for (;;) {
    if (f.i < d->count && plain_stmt(d->stmts[f.i].quick)) run_plain_stmts(f, d);
    if (f.i == d->count) {
      fr.pop_back();
      val = Value::unit();
      if (chain_blocks && block_done()) goto next_block;
      return Mode::Ret;
    }
    const Rt_stmt& s = d->stmts[f.i];
    // An effect's operation bound or discarded (`s <- get`, `put (s + 1)`): performed here.
    if (s.quick == Rt_quick::Effect_op) {
      if (chain_blocks && (s.k != Rt_stmt_k::Expr || f.i + 1 < d->count)) {
        Mode m;
        switch (effect_stmt(f, s, d, m)) {
          case Effect_stmt::Done: goto next_block;
          case Effect_stmt::Went_on: return m;
          case Effect_stmt::Left: break;
        }
      }
    } else if (s.quick != Rt_quick::None && (s.k != Rt_stmt_k::Expr || f.i + 1 < d->count)) {
      // A bound or discarded value at hand (most statements of a loop over `var`s): computed
      // and bound here. A cell or a computation goes through the run frame below.
      if (s.quick == Rt_quick::Branch || s.quick == Rt_quick::Plain_if) {
        if (s.quick == Rt_quick::Plain_if && run_plain_if(f, d)) goto next_block;
        // What the general path below does, then the case's evaluation.
        f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
        code = s.code;
        push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
        if (chain_blocks && enter_branch()) goto next_block;
        return Mode::Eval;
      }
      step_check(s.code->span);
      Value v;
      if (quick_stmt(s, v)) {
        if (__builtin_expect(!v.is(VKind::Thunk) && !v.is(VKind::Comp), 1)) {
          if (s.binds_cell) env = f.env = seq_bind(f, v);
          ++f.i;
          continue;
        }
        f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
        code = s.code;
        push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
        val = v;
        return Mode::Ret;
      }
      ++steps;  // the general path below counts this statement's step again
    } else if (s.k == Rt_stmt_k::Expr && f.i + 1 < d->count && loop_starts && while_stmt(s.code)) {
      // A `while` statement: its loop starts in register code when it can.
      Mode m;
      switch (loop_stmt(f, s, d, m)) {
        case Effect_stmt::Done: continue;
        case Effect_stmt::Went_on: return m;
        case Effect_stmt::Left: break;
      }
    }
    const Code* blk = s.block != nullptr ? s.block : d;
    code = s.code;
    switch (s.k) {
      case Rt_stmt_k::Let: f.ph = 0; return Mode::Eval;
      case Rt_stmt_k::Bind:
        f.ph = 1;
        break;
      case Rt_stmt_k::Expr:
        if (f.i + 1 < d->count) {
          f.ph = 2;
          break;
        }
        // The last value is returned forced but not run. A leaf or small-Int arithmetic
        // at hand (a loop's condition) is that value already, and is never a cell.
        if (s.quick == Rt_quick::Leaf || s.quick == Rt_quick::Int_op) {
          step_check(code->span);
          Value v;
          if (quick_stmt(s, v)) {
            fr.pop_back();
            val = v;
            if (chain_blocks && block_done()) goto next_block;
            return Mode::Ret;
          }
          ++steps;  // evaluated below, which counts this step again
        }
        if (s.quick == Rt_quick::Branch && chain_blocks && block_tail_call(s.code, blk)) goto next_block;
        if (s.quick == Rt_quick::None && loop_starts && while_stmt(s.code)) {
          Mode m;
          if (last_loop_stmt(s, m)) return m;
        }
        f.k = Fk::Demand;
        f.code = blk;
        return Mode::Eval;
    }
    push(Fk::Run, blk, Env{});
    return Mode::Eval;
  }
}

// The last statement of the block on top, an `if` (`c`) whose chosen arm calls a function
// whose body is a block (`if n == 0 then .. else count (n - 1)`), the block's frame right over
// the run frame that runs its value: the general path makes the block's frame wait for the
// value (a Demand frame over `blk`), chooses the arm, starts the call with its return frame,
// and the callee's block, about to be run, drops those two frames and opens in their place.
// That block is opened here in place of the caller's, with the general path's steps (the
// case's, the call's, its function's and its argument's, then the block's) and its depth
// check, the caller's frame waiting as a Demand frame while that check is made. False, with
// nothing done, for anything else (a scrutinee or argument not at hand, a function with
// register code, a user's call into a library, steps that would reach the next check).
bool Engine::block_tail_call(const Code* c, const Code* blk) {
  const size_t top = fr.size() - 1;
  if (top < 1 || fr[top - 1].k != Fk::Run || !c->if_rows || pre_do == c || steps - 5 <= step_mark ||
      user_call_depth > top + 1)
    return false;
  const Code* x = c->scrutinee;
  Value v;
  if (x->op == Rt_op::Local) v = local_value(x->index);
  else if (!leaf_int_prim(x, v)) return false;
  const Code* app = if_arm(c, v);
  if (app == nullptr || app->op != Rt_op::App || app->spine >= 2) return false;
  const Code* head = app->fun;
  Value fv;
  if ((head->op != Rt_op::Local && head->op != Rt_op::Global) || !closure_in(head, fv)) return false;
  Closure_obj* callee = fv.closure();
  const Code* body = callee->code->inner;
  if (body->op != Rt_op::Do || (use_regs && callee->code->regs != Regs::not_compiled) ||
      (app->user_app && callee->code->library_lambda))
    return false;
  Value arg;
  if (!value_at_hand(app->arg, arg)) return false;  // commits: only arithmetic that fails says no, before any read
  Frame& f = fr.back();
  Env_cell* again = own_call_cells(f, body, callee);
  if (again != nullptr && block_self_calls && depth < lim.max_depth && user_call_depth < top) {
    // The block's call of its own function over the call's own cells: its frame is made the
    // new call's block where it stands, as the general path's pop and push would leave it.
    steps -= 5;
    drop_held_cells();
    again[0].value = arg;
    again[0].next = callee->env.locals;
    env = Env{again, callee->env.globals};
    code = body;
    f.ph = 0;
    f.i = 0;
    f.env = env;
    f.v = Value();
    f.p = again + 1;
    f.q = again + 1 + body->block_cells;
    return true;
  }
  f.k = Fk::Demand;
  f.code = blk;
  steps -= 4;
  env = bind_arg(arg, callee, again);
  code = body;
  depth_up(body->span);
  --depth;
  --steps;
  fr.pop_back();
  if (fr.size() <= user_call_depth) leave_user_calls();
  open_block(body, env);
  return true;
}

// The cells of the call whose block is frame `f`'s, when the block's last statement calls its
// own function (`body` its block, `callee` the function) and nothing the block made keeps
// them (`Code::cells_free_at_end`; the arguments are at hand and the scrutinee a leaf): the
// cells bind_arg allocated for that call, the argument's and then the block's, found by the
// environment's chain from the block's last binder; null when they are not (the block's cells
// were allocated apart, a pattern's binders lie between).
inline Env_cell* Engine::own_call_cells(const Frame& f, const Code* body, const Closure_obj* callee) {
  if (f.code != body || !body->cells_free_at_end || f.q == nullptr || body->block_cells == 0) return nullptr;
  const auto* end = static_cast<const Env_cell*>(f.q);
  const Env_cell* first = end - body->block_cells;
  const auto* next = static_cast<const Env_cell*>(f.p);
  if (next < first || next > end) return nullptr;
  Env_cell* c = f.env.locals;
  for (const Env_cell* k = next; k > first && c != nullptr; --k) c = c->next;
  if (c != first - 1 || c->next != callee->env.locals) return nullptr;
  return c;
}

// `loopWhile cond body` with both functions written in place, each a block's (what a `while`
// statement is made of).
inline bool Engine::while_stmt(const Code* c) {
  if (c->op != Rt_op::Prim || c->count != 2) return false;
  const auto* b = std::get_if<Prim::Basic>(c->prim);
  if (b == nullptr || b->op != Op::loopWhile) return false;
  const auto block_lambda = [](const Code* k) { return k->op == Rt_op::Lambda && k->inner->op == Rt_op::Do; };
  return block_lambda(c->kids[0]) && block_lambda(c->kids[1]);
}

// The statements run_plain_stmts may take.
inline bool Engine::plain_stmt(Rt_quick q) {
  return q == Rt_quick::Read_ref || q == Rt_quick::Int_op || q == Rt_quick::Write_ref || q == Rt_quick::Leaf;
}

// A leaf among `locals`, or small-Int arithmetic on such leaves.
[[gnu::always_inline]] inline bool Engine::plain_operand(Env_cell* locals, const Code* k, Value& v) {
  auto leaf = [&](const Code* x, Value& w) __attribute__((always_inline)) { return leaf_in(locals, x, w); };
  return k->op == Rt_op::Prim ? int_prim_on(k, v, leaf) : leaf(k, v);
}

// The value `v` of statement `s` of a run of plain statements (see run_plain_stmts) over
// `locals`: false when it is not computed here, or is a cell or a computation.
[[gnu::always_inline]] inline bool Engine::plain_value(Env_cell* locals, const Rt_stmt& s, Value& v) {
  auto operand = [&](const Code* k, Value& w) __attribute__((always_inline)) { return plain_operand(locals, k, w); };
  const Code* c = s.code;
  switch (s.quick) {
    case Rt_quick::Read_ref: {
      const Value r = cell_in(locals, c->kids[0]->index)->value;
      if (!r.is(VKind::Ref)) return false;
      v = r.ref()->value;
      break;
    }
    case Rt_quick::Int_op:
      if (!int_prim_on(c, v, operand)) return false;
      break;
    case Rt_quick::Write_ref: {
      const Value r = cell_in(locals, c->kids[0]->index)->value;
      if (!r.is(VKind::Ref) || !operand(c->kids[1], v)) return false;
      r.ref()->value = v;
      v = Value::unit();
      break;
    }
    case Rt_quick::Leaf:
      if (!leaf_in(locals, c, v)) return false;
      break;
    default: return false;
  }
  return !v.is(VKind::Thunk) && !v.is(VKind::Comp);
}

// A run of the statements a loop over `var`s is made of (a reference read, small-Int
// arithmetic, a reference write, a leaf), each bound into a cell the block has set aside
// or discarded, computed with the frame's position, next free cell and environment and the
// step count held in locals, written back once at the end. Each statement is what the
// quick path of seq_next makes of it, with the same step; the run stops before the first
// statement that needs anything else (another kind, an operand that is not a value at
// hand, a value that is a cell or a computation, a reference that is not one, a cell to
// allocate, a step that reaches the next point to check, the block's last value), which
// seq_next then takes as before. The operands are pure, so nothing is done twice.
[[gnu::always_inline]] inline void Engine::run_plain_stmts(Frame& f, const Code* d) {
  const uint32_t n = d->count;
  uint32_t i = f.i;
  Env_cell* locals = f.env.locals;
  auto* cell = static_cast<Env_cell*>(f.p);
  const auto* cells_end = static_cast<const Env_cell*>(f.q);
  int64_t left = steps;
  const int64_t mark = step_mark;
  for (; i < n && left - 1 > mark; ++i) {
    const Rt_stmt& s = d->stmts[i];
    if (s.k == Rt_stmt_k::Expr && i + 1 == n) break;
    if (s.binds_cell && (cell == nullptr || cell == cells_end)) break;
    Value v;
    // Expected to go on: the stops are laid out away from the loop, which is what loops
    // over `var`s and arrays spend their turns in.
    if (__builtin_expect(!plain_value(locals, s, v), 0)) break;
    --left;
    if (s.binds_cell) {
      cell->value = v;
      cell->next = locals;
      locals = cell++;
    }
  }
  f.i = i;
  f.env.locals = locals;
  env.locals = locals;
  f.p = cell;
  steps = left;
}

// An `if` statement whose arms are blocks of plain statements (Rt_quick::Plain_if), next
// in the block of frame `f` (`d`), run as enter_branch and the arm's block would run it:
// the case's step and the block's, the arm's statements over the cells the enclosing block
// sets aside for it, then its value (its last line's, or unit) bound or discarded as the
// statement's. It is taken only when all its steps come before the next point to check
// and its cells and the statement's are at hand; false leaves the statement untouched, to
// the general path. A statement of the arm that cannot be finished here leaves the frames
// the general path would have at that point (enter_arm_frames). True: the frame on top
// (`f` past the statement, or the arm's) goes on.
bool Engine::run_plain_if(Frame& f, const Code* d) {
  const uint32_t i = f.i;
  const Rt_stmt& s = d->stmts[i];
  const Code* c = s.code;
  if (!chain_blocks || pre_do == c || user_call_depth >= fr.size()) return false;
  Env_cell* const outer = f.env.locals;
  auto* const arm_cells = static_cast<Env_cell*>(f.p);
  const auto* cells_end = static_cast<const Env_cell*>(f.q);
  int64_t left = steps;
  // The scrutinee: a variable, or small-Int arithmetic on operands at hand.
  auto operand = [&](const Code* k, Value& w) __attribute__((always_inline)) { return plain_operand(outer, k, w); };
  Value x;
  if (!(c->scrutinee->op == Rt_op::Local ? leaf_in(outer, c->scrutinee, x) : int_prim_on(c->scrutinee, x, operand))) return false;
  const Code* arm = if_arm(c, x);
  if (arm == nullptr || left - 2 - int64_t(arm->count) <= step_mark) return false;
  const uint32_t held = arm->block_cells + (s.binds_cell ? 1 : 0);
  if (held != 0 && (arm_cells == nullptr || cells_end - arm_cells < ptrdiff_t(held))) return false;
  Env_cell* locals = outer;
  Env_cell* cell = arm_cells;
  left -= 2;
  Value v;
  for (uint32_t j = 0; j < arm->count; ++j) {
    if (!plain_value(locals, arm->stmts[j], v)) {
      enter_arm_frames(f, d, i, outer, arm_cells, arm, j, locals, cell, left);
      return true;
    }
    --left;
    if (arm->stmts[j].binds_cell) {
      cell->value = v;
      cell->next = locals;
      locals = cell++;
    }
  }
  if (arm->count == 0 || arm->stmts[arm->count - 1].k != Rt_stmt_k::Expr) v = Value::unit();
  cell = arm_cells + arm->block_cells;
  if (s.binds_cell) {
    cell->value = v;
    cell->next = outer;
    f.env.locals = cell++;
  }
  f.i = i + 1;
  f.p = cell;
  steps = left;
  return true;
}

// The state the general path reaches when statement `j` of the arm `arm` of the `if` that
// is statement `i` of the block of frame `f` is next: the `if`'s run frame, and the arm's
// block frame over the enclosing block's cells from `arm_cells` (`arm_locals` its
// environment so far, `arm_next` its next cell), the enclosing block's frame at statement
// `i` with its environment `outer`.
void Engine::enter_arm_frames(Frame& f, const Code* d, uint32_t i, Env_cell* outer, Env_cell* arm_cells,
                              const Code* arm, uint32_t j, Env_cell* arm_locals, Env_cell* arm_next, int64_t left) {
  const Rt_stmt& s = d->stmts[i];
  Globals_obj* const globals = f.env.globals;
  f.i = i;
  f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
  f.env.locals = outer;
  f.p = arm_cells + arm->block_cells;
  steps = left;
  code = arm;
  push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
  push(Fk::Seq, arm, Env{arm_locals, globals});
  Frame& g = fr.back();
  g.i = j;
  if (arm->block_cells != 0) {
    g.p = arm_next;
    g.q = arm_cells + arm->block_cells;
  }
  env = g.env;
}

// A block's frame has just been popped with its value in `val`, a plain value (neither a
// cell nor a computation). When the frame below would go on at once with another block,
// it does so here as the loop would (`ret`: a run frame passes such a value to the
// statement below it, which binds it; a loop frame takes its next condition or body),
// and true leaves that block's frame on top. False when it would do anything else: the
// loop takes the value, in the state it would have reached so far.
inline bool Engine::block_done() {
  if (fr.size() <= user_call_depth) leave_user_calls();
  Frame& g = fr.back();
  if (g.k == Fk::Run) {
    Frame& h = fr[fr.size() - 2];
    if (h.k != Fk::Seq || (h.ph != 1 && h.ph != 2)) return false;
    const Rt_stmt& s = h.code->stmts[h.i];
    if (h.ph == 1 && !s.binds_cell && s.pat->k != Rt_pk::Wild) return false;
    fr.pop_back();
    if (fr.size() <= user_call_depth) leave_user_calls();
    if (s.binds_cell) h.env = seq_bind(h, val);
    ++h.i;
    return true;
  }
  if ((g.k == Fk::While || g.k == Fk::For) && g.i == 1) {
    g.i = 0;
    return next_loop_block(g);
  }
  return false;
}

// The loop frame `g` on top has received the value of its last condition or body (`val`,
// plain): the next condition or body is opened when it is a block (true); otherwise
// nothing is done and the loop frame's own case goes on.
inline bool Engine::next_loop_block(Frame& g) {
  auto* c = static_cast<Mcomp*>(g.p);
  if (g.k == Fk::While) {
    if (g.ph == 1) {
      // A loop with register code takes its next turn there, from the loop frame's own case.
      if (!block_fn(c->a) || (use_regs && has_loop_regs(c->a))) return false;
      g.ph = 0;
      open_loop_block(c->a, Value::unit(), true);
      return true;
    }
    if (!(val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_true()) || !block_fn(c->b)) return false;
    g.ph = 1;
    open_loop_block(c->b, Value::unit(), false);
    return true;
  }
  Value l = g.ph == 1 ? g.v : val;
  if (l.is(VKind::Thunk)) {
    const Value* done = l.done_value();
    if (done == nullptr || done->is(VKind::Thunk)) return false;
    l = *done;
  }
  if (!(l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2) || !block_fn(c->b)) return false;
  g.v = l.con_args()[1];
  g.ph = 1;
  open_loop_block(c->b, l.con_args()[0], false);
  return true;
}

// A Branch statement's case, its run frame just pushed (`code`): when its scrutinee is at
// hand and an arm matches, the case's step is taken and the arm chosen, as evaluating it
// would; an arm that is a block is then opened over the run frame, with its own step
// (true). False leaves `code` for the loop to evaluate: the case untouched, or the
// chosen arm that is not a block.
inline bool Engine::enter_branch() {
  const Code* c = code;
  Value v;
  if (!(c->scrutinee->op == Rt_op::Local ? plain_leaf(c->scrutinee, v) : leaf_int_prim(c->scrutinee, v))) return false;
  uint32_t from = 0;
  if (select1(c, v, from, env) != Mr::Yes) return false;
  step_check(c->span);
  if (code->op != Rt_op::Do) return false;
  step_check(code->span);
  open_block(code, env);
  return true;
}

// Binds a statement's value in a Seq frame. The cells of a block's single-name binders
// come from one allocation made at its first bind (the count is the Do node's `block_cells`); past
// it, or for a block with one binder, a cell is allocated alone. The frame keeps the next
// free cell in `p` and the end in `q`.
[[gnu::always_inline]] inline Env Engine::seq_bind(Frame& f, Value v) {
  auto* c = static_cast<Env_cell*>(f.p);
  if (__builtin_expect(c == nullptr || c == f.q, 0)) return seq_bind_first(f, v);
  c->value = v;
  c->next = f.env.locals;
  f.p = c + 1;
  return Env{c, f.env.globals};
}

Env Engine::seq_bind_first(Frame& f, Value v) {
  auto* c = static_cast<Env_cell*>(f.p);
  if (c == nullptr) {
    const uint32_t n = f.code->block_cells;
    if (n < 2) return bind1(v, f.env);
    c = static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
    f.q = c + n;
  } else if (c == f.q) {
    return bind1(v, f.env);
  }
  c->value = v;
  c->next = f.env.locals;
  f.p = c + 1;
  return Env{c, f.env.globals};
}

}  // namespace zorv::Eval::machine_detail
