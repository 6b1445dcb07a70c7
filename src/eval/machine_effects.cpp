// Effects: computations started by the loop, host actions, performing an operation and the
// handler that accepts it, state-threading clauses answered in place.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// ---- state-threading handler clauses ----
// A value the machine reads without frames in one step: a variable (evaluated or not,
// as a variable's step reads it), a literal, a constructor without fields.
inline bool Engine::one_step_leaf(const Code* c) {
  switch (c->op) {
    case Rt_op::Local: case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: return true;
    case Rt_op::Con: return c->count == 0;
    default: return false;
  }
}

inline Value Engine::leaf_in(const Code* c, Env e) {
  if (c->op == Rt_op::Local) return local_in(e, c->index);
  return c->op == Rt_op::Con ? Value::con(c->name) : c->lit;
}

// A clause `op x.. -> \s -> resume a b` (a handler threading a state `s`, the handled
// computation's value a function of it) whose previous resumption's application is still
// pending just below the handler frame `j`: the frame that applies what the handled
// computation gives to the state, `g s`, above the return frame of the clause that made it.
// The general path would capture the frames above the handler, make the clause's function,
// apply it to `s` there and resume with `a`, leaving the application of `resume a` to `b`
// pending below the handler. That state is reached in place: nothing is captured (resume
// is used once, at once, and nowhere else, so no continuation can outlive this), the
// pending frame becomes the clause's application waiting for its function, over an
// environment whose resumption cell is never read, and `a` returns to the performing
// frame. The six steps of the general path are counted; anything it would do besides
// (a depth or budget stop, a user's call into a library) sends it the general way.
// ZORV_EVAL_NO_STATE_CLAUSES=1 sends every clause the general way (to compare the two).
bool Engine::state_clauses_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_STATE_CLAUSES") == nullptr;
  return on;
}

// Whether the clause is `op x.. -> \s -> resume a b`, `a` and `b` leaves other than `resume`.
static bool state_clause_form(const Rt_clause& cl) {
  const Code* lam = cl.body;
  if (lam->op != Rt_op::Lambda || lam->inner->op != Rt_op::App || lam->inner->spine != 2) return false;
  const Code* outer = lam->inner;
  const Code* inner = outer->kids[0];
  // Under the clause's function: the state is variable 0, the resumption variable 1.
  auto not_resume = [](const Code* c) {
    return Engine::one_step_leaf(c) && !(c->op == Rt_op::Local && c->index == 1);
  };
  return inner->fun->op == Rt_op::Local && inner->fun->index == 1 && not_resume(inner->arg) && not_resume(outer->arg);
}

inline bool Engine::answer_state_clause(size_t j, const Rt_clause& cl, const Value* args) {
  constexpr int general_steps = 6;
  if (!state_clauses || j < 2 || j - 1 <= user_call_depth || steps <= general_steps + 1) return false;
  Frame& pending = fr[j - 1];
  if (pending.k != Fk::Fun || !has_return(fr[j - 2])) return false;
  uint8_t form = __atomic_load_n(&cl.state_form, __ATOMIC_RELAXED);
  if (__builtin_expect(form == 0, 0)) {
    form = state_clause_form(cl) ? 1 : 2;
    __atomic_store_n(&cl.state_form, form, __ATOMIC_RELAXED);
  }
  if (form != 1) return false;
  const Code* lam = cl.body;
  const Code* outer = lam->inner;       // resume a b
  const Code* inner = outer->kids[0];  // resume a
  const Code* app = pending.code;
  if (!one_step_leaf(app->arg) || (app->user_app && lam->library_lambda)) return false;
  const Value state = leaf_in(app->arg, pending.env);
  steps_check(lam->span, general_steps);
  // The clause's environment: the handler's, the arguments, the resumption, the state. The
  // pending frame's own, when the clause answered last made it: that frame is the only holder
  // of those cells (its argument is a leaf, read once the function has come), and it is given
  // these in their place, when there are enough of them (`get` and `put` take two and three).
  const uint32_t cells_n = cl.arity + 2;
  Env_cell* cells = pending.env.locals;
  if (cells == nullptr || cells != state_cells || cells_n > state_cells_n) {
    cells = static_cast<Env_cell*>(Gc_heap::alloc_exact(std::max(cells_n, 3u) * sizeof(Env_cell)));
    state_cells = cells;
    state_cells_n = std::max(cells_n, 3u);
  }
  Env_cell* next = fr[j].env.locals;
  for (uint32_t i = cl.arity; i-- > 0; next = &cells[i + 2]) cells[i + 2] = Env_cell{next, args[i]};
  cells[1] = Env_cell{next, v_unit};
  cells[0] = Env_cell{&cells[1], state};
  Env clause_env{cells, fr[j].env.globals};
  val = leaf_in(inner->arg, clause_env);
  // Field by field: a whole-frame reset compiles to a string store, which costs more than
  // this clause's every other step.
  pending.k = Fk::Fun;
  pending.ph = 0;
  pending.ret = false;
  pending.i = 0;
  pending.code = outer;
  pending.env = clause_env;
  pending.v = Value();
  pending.p = nullptr;
  pending.q = nullptr;
  return true;
}

// ---- operations performed by a block's statement ----------------------------------------
// The operation of statement code `c` (Rt_quick::Effect_op) over the block's environment
// `env`: its effect, operation and operands (in `args`, or the computation's own), with the
// general path's steps taken. False, nothing read or taken, when they are not at hand.
inline bool Engine::stmt_operation(const Code* c, Value* args, Stmt_op& o) {
  if (c->op == Rt_op::Force) {
    const Code* x = c->inner;
    Value* at = x->op == Rt_op::Local ? &cell_in(env.locals, x->index)->value : &env.globals->slots[x->slot];
    Value v = *at;
    if (const Value* done = v.done_value()) v = *done;
    if (!v.is(VKind::Comp) || !v.comp()->machine) return false;
    const auto* comp = static_cast<const Mcomp*>(v.comp());
    if (comp->k != Ck::Perform || comp->effect == K.mut || steps - 1 <= step_mark) return false;
    if (x->op == Rt_op::Local && x->last_read != 0) *at = Value();  // a last read empties its cell
    --steps;  // the variable's (a Force takes none)
    o = Stmt_op{&comp->effect, &comp->op, comp->args, comp->n};
    return true;
  }
  const uint32_t n = c->count;
  if (steps - 1 - int64_t(n) <= step_mark) return false;
  // Arithmetic first and cells looked at, nothing read: a miss leaves every cell as it was.
  for (uint32_t i = 0; i < n; ++i) {
    const Code* k = c->kids[i];
    if (k->op == Rt_op::Prim) {
      if (!leaf_int_prim(k, args[i])) return false;
    } else if (k->op == Rt_op::Local) {
      const Value v = cell_in(env.locals, k->index)->value;
      if (v.is(VKind::Thunk) && v.done_value() == nullptr) return false;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Code* k = c->kids[i];
    if (k->op == Rt_op::Local) {
      const Value v = read_local(k);
      args[i] = v.is(VKind::Thunk) ? *v.done_value() : v;
    } else if (k->op != Rt_op::Prim) {
      args[i] = k->lit;
    }
  }
  steps -= 1 + int64_t(n);
  wrap_body = nullptr;
  const auto& pf = std::get<Prim::Perform>(*c->prim);
  o = Stmt_op{&pf.effect, &pf.op, args, n};
  return true;
}

// Operation `o` answered in place by a state clause of the innermost handler that has a
// clause for it (answer_state_clause: `val` the value it returns to the statement); false,
// with nothing done, when it is not. A handler found is kept in `memo` (`memo_n` entries)
// for the operations after it, which the caller runs with the frames above it as they are.
inline bool Engine::answer_stmt_op(const Stmt_op& o, Clause_at* memo, uint32_t& memo_n) {
  const Sym effect = *o.effect, op = *o.op;
  if (!state_clauses || effect == K.concur || (effect == K.throw_eff && op == K.throw_op)) return false;
  for (uint32_t k = 0; k < memo_n; ++k)
    if (memo[k].effect == effect && memo[k].op == op)
      return memo[k].cl->arity <= o.n && answer_state_clause(memo[k].j, *memo[k].cl, o.operands);
  for (size_t j = fr.size(); j-- > current_base + 1;) {
    const Frame& h = fr[j];
    if (h.k != Fk::Handle) continue;
    const Code* hc = h.code;
    const Rt_clause* cl = nullptr;
    for (uint32_t k = 0; k < hc->clause_count && cl == nullptr; ++k)
      if (hc->clauses[k].effect == effect && hc->clauses[k].op == op) cl = &hc->clauses[k];
    if (cl == nullptr) continue;
    if (memo_n < clause_memo_size) memo[memo_n++] = Clause_at{effect, op, j, cl};
    return cl->arity <= o.n && answer_state_clause(j, *cl, o.operands);
  }
  return false;
}

// ZORV_EVAL_NO_STATE_TURNS=1 makes effect_stmt return after each statement it answers (to
// compare the two: same values, steps and stops).
bool Engine::state_turns_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_STATE_TURNS") == nullptr;
  return on;
}

// `s <- get`, `put (s + 1)`: the statement's operation is performed from its block, over the
// run frame the general path pushes for it, without the frames that would make the operation
// a computation value (a variable forced, a primitive over its operands) and then run it; the
// general path's steps are taken (the variable's, or the primitive's and one per operand). Left
// untouched, to the general path: a variable or an operand not at hand (a cell not computed,
// arithmetic that does not compute in place), or steps that would reach the next point where
// the budget or the clock is checked. An operation that a state clause answers in place
// (answer_state_clause, which leaves the frames above its handler alone) is bound or
// discarded here and the block goes on (Done); any other is performed over the run frame,
// and the machine goes on from perform's mode `m` (Went_on).
//
// Once a state clause has answered, the block's next statements are run here too, turn after
// turn (ZORV_EVAL_NO_STATE_TURNS=1 returns after each one): more such operations, plain
// statements (run_plain_stmts) and the block's last `if` calling a block function
// (block_tail_call). None of these changes a frame below the block's, and a tail call puts
// a block's frame where the block's was, so the innermost handler of an operation stays the
// one found for it before: each operation's handler and clause are looked for once (`memo`),
// not again from the top at every statement. Anything else goes back to the caller with the
// frames as they are: the statement not started (Done), or an operation that no state clause
// answers performed over its run frame (Went_on).
Engine::Effect_stmt Engine::effect_stmt(Frame& f0, const Rt_stmt& s0, const Code* d0, Mode& m) {
  Value args[4];
  Stmt_op o;
  if (!stmt_operation(s0.code, args, o)) return Effect_stmt::Left;
  Clause_at memo[clause_memo_size];
  uint32_t memo_n = 0;
  Frame* f = &f0;
  const Rt_stmt* s = &s0;
  const Code* d = d0;
  while (answer_stmt_op(o, memo, memo_n)) {
    if (s->binds_cell) f->env = seq_bind(*f, val);
    ++f->i;
    if (!state_turns) return Effect_stmt::Done;
    for (;;) {
      env = f->env;
      if (f->i >= d->count) return Effect_stmt::Done;
      s = &d->stmts[f->i];
      const bool last = f->i + 1 == d->count;
      if (s->quick == Rt_quick::Effect_op && (s->k != Rt_stmt_k::Expr || !last)) break;
      if (plain_stmt(s->quick)) {
        const uint32_t at = f->i;
        run_plain_stmts(*f, d);
        if (f->i == at) return Effect_stmt::Done;
        continue;
      }
      if (!last || s->k != Rt_stmt_k::Expr || s->quick != Rt_quick::Branch ||
          !block_tail_call(s->code, s->block != nullptr ? s->block : d))
        return Effect_stmt::Done;
      f = &fr.back();
      d = f->code;
    }
    if (!stmt_operation(s->code, args, o)) return Effect_stmt::Done;
  }
  f->ph = s->k == Rt_stmt_k::Bind ? 1 : 2;
  code = s->code;
  const Code* run_code = s->block != nullptr ? s->block : d;
  push(Fk::Run, run_code, Env{});
  m = perform(*o.effect, *o.op, o.operands, o.n, current_base, run_code->span);
  return Effect_stmt::Went_on;
}

// ---- computations run by the loop ------------------------------------------------------
Mode Engine::start_comp(Mcomp* c, const Span& span) {
  switch (c->k) {
    case Ck::Seq:
      return start_block(c->code, c->env);
    case Ck::Io: return do_io(c);
    case Ck::Once:
      if (c->has_memo) {
        val = c->memo;
        return Mode::Ret;
      }
      push(Fk::Once, nullptr, Env{});
      fr.back().p = c;
      return run_value(c->a, nullptr);
    case Ck::While:
      push(Fk::While, c->code, Env{});
      fr.back().p = c;
      return loop_step(c->a, Value::unit(), c->span, true);
    case Ck::For: {
      // The frame keeps the body and the rest of the list only: a computation that still
      // held the list's head would keep every element visited alive until the loop ends.
      auto* loop = gc_new<Mcomp>();
      loop->k = Ck::For;
      loop->b = c->b;
      loop->span = c->span;
      push(Fk::For, c->code, Env{});
      fr.back().p = loop;
      val = c->a;
      return Mode::Ret;
    }
    case Ck::Perform:
      if (c->effect == K.mut) {
        val = mut_now(c->span, c->op, c->args, c->n);
        return Mode::Ret;
      }
      return perform(c->effect, c->op, c->args, c->n, current_base, span);
    case Ck::Cancel: throw Zorv_cancel{};
  }
  return Mode::Ret;
}

Mode Engine::do_io(Mcomp* c) {
  const HostIo& io = lim.io;
  const CorePrim& p = *c->prim;
  if (auto* sys = std::get_if<Prim::Sys>(&p)) {
    if (lim.test && sys->name == keys().exit) {
      std::string status = c->n > 0 && (c->args[0].is(VKind::Int) || c->args[0].is(VKind::Nat)) ? Big_num::decimal(c->args[0]) : "?";
      fail(c->span, "exit_in_test", {{"status", status}});
    }
    val = io.sys(sys->name.view(), std::span<const Value>(c->args, c->n));
    return Mode::Ret;
  }
  switch (std::get<Prim::Basic>(p).op) {
    case Op::printLine: io.print_line(c->args[0].as_str()); break;
    case Op::putStr: io.put_str(c->args[0].as_str()); break;
    case Op::readLine: {
      double t0 = now_seconds();
      std::optional<std::string> line;
      try {
        line = io.read_line();
      } catch (...) {
        paused_ms += (now_seconds() - t0) * 1000.0;
        throw;
      }
      paused_ms += (now_seconds() - t0) * 1000.0;
      // An interrupt that ended the wait stops the run here, not with the line it cut short.
      if (the_interrupt.requested) {
        the_interrupt.requested = 0;
        fail(c->span, "interrupted");
      }
      if (!line) fail(c->span, "no_stdin");
      val = Value::str(*line);
      return Mode::Ret;
    }
    case Op::getArgs: val = v_string_list(io.get_args()); return Mode::Ret;
    case Op::clockMillis: val = io.clock_millis(); return Mode::Ret;
    case Op::renderScene: io.render_scene(c->args[0].is(VKind::Con) && c->args[0].con_key() == Value::k_true(), c->args[1]); break;
    case Op::runUniverse: io.run_universe(c->args[0].is(VKind::Con) && c->args[0].con_key() == Value::k_true(), c->args[1]); break;
    default: break;
  }
  val = Value::unit();
  return Mode::Ret;
}

Mode Engine::perform(Sym effect, Sym op, const Value* args, uint32_t n, size_t base, const Span& span) {
  bool is_throw = effect == K.throw_eff && op == K.throw_op;
  // The frames that may take an operation; the walk passes over the others by one test.
  constexpr uint32_t takers = 1u << unsigned(Fk::Handle) | 1u << unsigned(Fk::Catch) |
                              1u << unsigned(Fk::Bracket) | 1u << unsigned(Fk::Fiber);
  static_assert(unsigned(Fk::Regs) < 32);
  for (size_t j = fr.size(); j-- > base + 1;) {
    Frame& h = fr[j];
    if (!((takers >> unsigned(h.k)) & 1u)) continue;
    switch (h.k) {
      case Fk::Handle: {
        const Code* hc = h.code;
        for (uint32_t c = 0; c < hc->clause_count; ++c) {
          const Rt_clause& cl = hc->clauses[c];
          if (cl.effect != effect || cl.op != op) continue;
          if (cl.arity > n) throw InternalError("a handler clause takes more arguments than its operation carries");
          if (answer_state_clause(j, cl, args)) return Mode::Ret;
          // The clause body sees the resumption innermost, then the arguments in order.
          Env henv = h.env;
          Mcont* k = capture(j, hc->span);
          for (uint32_t i = cl.arity; i-- > 0;) henv = bind1(args[i], henv);
          env = bind1(Value::of(VKind::Cont, static_cast<Cont_obj*>(k)), henv);
          code = cl.body;
          return Mode::Eval;
        }
        break;
      }
      case Fk::Catch:
        if (is_throw && n == 1) {
          Value e = args[0];
          drop(j);
          val = Value::con(K.error, std::vector<Value>{e});
          return Mode::Ret;
        }
        break;
      case Fk::Bracket:
        if (is_throw && h.ph == 1) {
          auto* pe = gc_new<Perform_obj>(Perform_obj{effect, op, static_cast<Value*>(Gc_heap::alloc((n ? n : 1) * sizeof(Value))), n});
          std::copy(args, args + n, pe->args);
          drop(j + 1);
          Frame& b = fr.back();
          b.ph = 4;
          b.q = pe;
          auto* bo = static_cast<Bracket_obj*>(b.p);
          return apply_then_run(bo->release, bo->a, span, nullptr);
        }
        break;
      case Fk::Fiber: {
        auto* f = static_cast<Fiber_obj*>(h.p);
        auto* s = static_cast<Sched*>(const_cast<void*>(h.q));
        if (effect == K.concur) {
          Mcont* k = capture(j, s->span);  // args never point into the frames
          handle_op(s, f, op, args, n, k);
          return sched_next();
        }
        if (is_throw && n == 1) {
          Value e = args[0];
          drop(j);
          settle(s, f, Fstate::Failed, e);
          return sched_next();
        }
        break;
      }
      default: break;
    }
  }
  throw Unhandled_op{effect, op};
}

}  // namespace zorv::Eval::machine_detail
