// The evaluation machine's step loop: one `goto`-dispatched loop over runtime code with frames
// as data, and the unwinding of frames after an error.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// Unwinds the frames of one invocation after an error: cells are abandoned, a bracket
// runs its release, a fiber takes its cancellation. Nothing when the base is reached.
std::optional<Mode> Engine::unwind(size_t base, const std::exception_ptr& ep) {
  bool cancel = false;
  try {
    std::rethrow_exception(ep);
  } catch (const Zorv_cancel&) {
    cancel = true;
  } catch (...) {
  }
  while (fr.size() > base + 1) {
    Frame& f = fr.back();
    if (f.ret) --depth;
    switch (f.k) {
      case Fk::Cell: Value::abandon(*static_cast<Thunk_obj*>(f.p)); break;
      case Fk::Return: --depth; break;
      case Fk::Regs: drop_regs_frame(f, fr.size() - 1); break;
      case Fk::Bracket:
        if (f.ph == 1) {
          f.ph = 3;
          f.i = uint32_t(errs.size());
          errs.push_back(ep);
          auto* bo = static_cast<Bracket_obj*>(f.p);
          return apply_then_run(bo->release, bo->a, Span::none, nullptr);
        }
        break;
      case Fk::Fiber:
        if (cancel) {
          auto* s = static_cast<Sched*>(const_cast<void*>(f.q));
          auto* fb = static_cast<Fiber_obj*>(f.p);
          fr.pop_back();
          settle(s, fb, Fstate::Cancelled, Value());
          return sched_next();
        }
        break;
      default: break;
    }
    fr.pop_back();
  }
  return std::nullopt;
}

#define ZORV_DEMAND(span_expr, force_code)                                  \
  if (val.is(VKind::Thunk)) {                                               \
    Thunk_obj* t_ = val.thunk();                                            \
    if (t_->state == ThunkState::Done) {                                    \
      val = t_->value;                                                      \
    } else {                                                                \
      mode = demand_cell(t_, span_expr, force_code);                        \
      goto dispatch;                                                        \
    }                                                                       \
  }

void Engine::run_steps(size_t base, Mode mode) {
  (void)base;
dispatch:
  if (mode == Mode::Ret) goto ret;
eval:
  if (code->op != Rt_op::Force) step_check(code->span);
  switch (code->op) {
    case Rt_op::Dict_hole: fail(code->span, "unresolved_dict_hole");
    case Rt_op::Fall_hole: fail(code->span, "guard_no_match");
    case Rt_op::Int:
    case Rt_op::Double:
    case Rt_op::Char:
    case Rt_op::String: val = code->lit; goto ret;
    case Rt_op::Local: val = read_local(code); goto ret;
    case Rt_op::Global: val = env.globals->slots[code->slot]; goto ret;
    case Rt_op::Unbound: fail(code->span, "unbound_variable", {{"name", code->name.str()}});
    case Rt_op::Lambda: val = Value::closure(code, code->closed ? Env{nullptr, env.globals} : env); goto ret;
    case Rt_op::App:
      // A call that enters register code comes back with its mode; one that stays on the
      // general path goes on with `code` (mode Eval).
      if (code->spine >= 2 && start_spine_call(mode)) goto dispatch;
      if (start_quick_call(mode)) goto dispatch;
      push(Fk::Fun, code, env);
      code = code->fun;
      goto eval;
    case Rt_op::Site:
      enter_user_call(code);
      code = code->inner;
      goto eval;
    case Rt_op::Let:
      push(Fk::Let, code, env);
      code = code->rhs;
      goto eval;
    case Rt_op::Letrec: {
      // Bind the cells in place (first cell innermost), then point each at the new frame.
      for (uint32_t i = code->count; i-- > 0;) env = bind1(Value::thunk(code->kids[i], Env{}, ThunkState::Named_idle), env);
      Env_cell* c = env.locals;
      for (uint32_t i = 0; i < code->count; ++i, c = c->next) c->value.thunk()->env = env;
      code = code->inner;
      goto eval;
    }
    case Rt_op::Top: {
      Env g = make_globals(code->slot_count);
      g.locals = env.locals;
      env = g;
      push(Fk::Top, code, env);
      fr.back().i = 0;
      goto top_items;
    }
    case Rt_op::Delay: val = Value::thunk(code->inner, env, ThunkState::Delay_idle); goto ret;
    case Rt_op::Force:
      push(Fk::Force, code, env);
      code = code->inner;
      goto eval;
    case Rt_op::Con: {
      if (code->count == 0) {
        val = Value::con(code->name);
        goto ret;
      }
      if (start_con()) goto ret;
      goto eval;
    }
    case Rt_op::Prim: {
      if (leaf_int_prim(code, val)) {
        wrap_body = nullptr;
        goto ret;
      }
      if (code->count == 0) {
        mode = finish_prim(code->span, *code->prim, nullptr, 0);
        goto dispatch;
      }
      const Code* span_src = wrap_body == code ? wrap_app : code;
      wrap_body = nullptr;
      push(Fk::Prim, code, code->count > 1 ? env : Env{});
      Frame& f = fr.back();
      f.i = 1;
      f.q = span_src;
      if (code->count > 2) f.p = Gc_heap::alloc(code->count * sizeof(Value));
      code = code->kids[0];
      if (!value_at_hand(code, val)) goto eval;
      step_check(code->span);
      goto ret;
    }
    case Rt_op::Case:
      // An `if` on a comparison of leaf operands decides at once.
      if (code->scrutinee->op == Rt_op::Prim) {
        Value v;
        uint32_t from = 0;
        if (leaf_int_prim(code->scrutinee, v) && select1(code, v, from, env) == Mr::Yes) goto eval;
      }
      // A case on a variable (most are) matches at once: no frame waits for the scrutinee.
      // A global (a class's dictionary: `show x` takes its method so) is read with its step,
      // when it holds a value.
      if (code->scrutinee->op == Rt_op::Local || (code->scrutinee->op == Rt_op::Global && evaluated_global(code->scrutinee))) {
        Value v;
        if (code->scrutinee->op == Rt_op::Local) {
          v = local_value(code->scrutinee->index);
        } else {
          v = env.globals->slots[code->scrutinee->slot];
          step_check(code->scrutinee->span);
        }
        uint32_t from = 0;
        Mr r = select1(code, v, from, env);
        if (r == Mr::Yes) goto eval;
        if (r == Mr::No) fail(code->span, "non_exhaustive_case");
        push(Fk::Case, code, env);
        Frame& f = fr.back();
        f.v = v;
        f.ph = 1;
        f.i = from;
        mode = block_on(code->span);
        goto dispatch;
      }
      push(Fk::Case, code, env);
      code = code->scrutinee;
      goto eval;
    case Rt_op::Cases: {
      if (code->count == 0) {
        uint32_t from = 0;
        Mr r = select(code, nullptr, 0, from, env);
        if (r == Mr::Yes) goto eval;
        fail(code->span, "non_exhaustive_case");
      }
      // The cases of a function defined by equations look at its parameters: when every
      // scrutinee is a variable they are read and matched at once, without a frame.
      if (code->count <= 4 && all_locals(code)) {
        Value vals[4];
        for (uint32_t i = 0; i < code->count; ++i) vals[i] = local_value(code->kids[i]->index);
        uint32_t from = 0;
        Mr r = select(code, vals, code->count, from, env);
        if (r == Mr::Yes) goto eval;
        if (r == Mr::No) fail(code->span, "non_exhaustive_case");
        push(Fk::Cases, code, env);
        Frame& f = fr.back();
        auto* saved = static_cast<Value*>(Gc_heap::alloc(code->count * sizeof(Value)));
        std::copy(vals, vals + code->count, saved);
        f.p = saved;
        f.ph = 1;
        f.i = from;
        mode = block_on(code->span);
        goto dispatch;
      }
      push(Fk::Cases, code, env);
      fr.back().p = Gc_heap::alloc(code->count * sizeof(Value));
      code = code->kids[0];
      goto eval;
    }
    case Rt_op::Handle:
      push(Fk::Handle, code, env);
      push(Fk::Run, code, Env{});
      code = code->inner;
      goto eval;
    case Rt_op::Foreign: fail(code->span, "foreign_unavailable", {{"symbol", code->name.str()}});
    case Rt_op::Undefined: fail(code->span, "undefined_declaration", {{"name", code->name.str()}});
    case Rt_op::Host_sort:
      mode = host_sort(code);
      goto dispatch;
    case Rt_op::Do: {
      // A do-block about to be run (the common case) runs at once: the computation value
      // would only be made to be taken apart by the frame below.
      if (fr.back().k == Fk::Run) {
        mode = start_block(code, env);
        goto dispatch;
      }
      // A function whose body is a do-block, called to be run (a loop's condition and body,
      // a bound call, a call ending a block that is run): the call would return the block's
      // computation through its return frame, and the Demand frames of blocks' last
      // statements, to the run frame below, which would start it at once. The call ends
      // here instead and the block runs in its place, with the frames and depth it would
      // have had.
      if (size_t keep = run_frame_below(); keep != 0) {
        while (fr.size() > keep) {
          if (fr.back().k == Fk::Return) --depth;
          fr.pop_back();
        }
        if (fr.size() <= user_call_depth) leave_user_calls();
        mode = start_block(code, env);
        goto dispatch;
      }
      auto* c = gc_new<Mcomp>();
      c->k = Ck::Seq;
      c->code = code;
      c->env = env;
      c->span = code->span;
      val = Value::of(VKind::Comp, static_cast<Comp_obj*>(c));
      goto ret;
    }
  }
  throw InternalError("unknown runtime node");

top_items : {
  Frame& f = fr.back();
  const Code* top = f.code;
  while (f.i < top->item_count) {
    const Rt_item& it = top->items[f.i++];
    if (!it.lazy) {
      f.ph = 1;
      f.v = Value::int_(it.slots[0]);
      code = it.codes[0];
      env = f.env;
      goto eval;
    }
    for (uint32_t j = 0; j < it.n; ++j) f.env.globals->slots[it.slots[j]] = Value::thunk(it.codes[j], f.env, ThunkState::Named_idle);
  }
  env = f.env;
  code = top->inner;
  fr.pop_back();
  goto eval;
}

ret : {
  if (__builtin_expect(fr.size() <= user_call_depth, 0)) leave_user_calls();
  Frame& f = fr.back();
  switch (f.k) {
    case Fk::Base: return;
    case Fk::Let:
      if (Env_cell* cell = call_let_cell(f.env.locals); cell != nullptr) {
        cell->value = val;
        cell->next = f.env.locals;
        env = Env{cell, f.env.globals};
      } else {
        env = bind1(val, f.env);
      }
      code = f.code->let_body;
      fr.pop_back();
      goto eval;
    case Fk::Top:
      f.env.globals->slots[f.v.small()] = val;
      goto top_items;
    case Fk::Fun: {
      ZORV_DEMAND(f.code->span, nullptr);
      Frame& g = fr.back();
      if (val.is(VKind::Closure)) {
        g.k = Fk::Call;
        const Code* body = val.closure()->code->inner;
        g.ph = body->op == Rt_op::Prim && body->wrapper_body             ? 1
               : g.code->user_app && val.closure()->code->library_lambda ? 2
                                                                         : 0;
      } else {
        g.k = Fk::Apply;
      }
      g.v = val;
      code = g.code->arg;
      env = g.env;
      g.env = Env{};
      goto eval;
    }
    case Fk::Call: {
      Closure_obj* c = f.v.closure();
      const Code* app = f.code;
      const uint8_t ph = f.ph;
      if (ph == 1) {
        wrap_body = c->code->inner;
        wrap_app = app;
      }
      env = bind_arg(val, c);
      code = c->code->inner;
      fr.pop_back();
      if (ph == 2) enter_user_call(app);
      count_bound_call(c->code);
      goto eval;
    }
    case Fk::Args: {
      // Argument i fills cell i, chained to the one before it (the first to the closure's
      // environment): the body sees the same environment as after n single bindings.
      Closure_obj* c = f.v.closure();
      const Code* outer = static_cast<const Code*>(f.q);
      Env_cell* cells = static_cast<Env_cell*>(f.p);
      Env_cell* cell = cells + f.i;
      cell->value = val;
      cell->next = f.i == 0 ? c->env.locals : cell - 1;
      Env bound{cell, c->env.globals};
      Frame& g = fr.back();
      if (++g.i < outer->spine) {
        g.code = outer->kids[g.i];
        code = g.code->arg;
        env = g.env;
        if (g.i + 1 == outer->spine) g.env = Env{};
        goto eval;
      }
      const Code* lam = c->code;
      for (uint32_t k = 1; k < outer->spine; ++k) lam = lam->inner;
      // A function with register code runs there on the arguments just taken (a call whose
      // arguments are not all at hand: `total (i + 1) n (acc + strLength s)`).
      if (use_regs && lam->regs != Regs::not_compiled && outer->spine <= 16 && user_call_depth + 1 <= fr.size()) {
        if (const Reg_fn* rf = Regs::of(lam, outer->spine)) {
          const Value fv = f.v;
          fr.pop_back();
          forget_host_values();
          mode = regs_args_call(rf, fv, cells, outer->spine);
          goto dispatch;
        }
      }
      if (const uint32_t m = body_cells(lam); m != 0) hold_cells(lam->inner, cells + outer->spine, m, cell);
      env = bound;
      code = lam->inner;
      fr.pop_back();
      count_call(lam, cells, outer->spine + body_cells(lam));
      goto eval;
    }
    case Fk::Apply: {
      Value fv = f.v;
      const Code* app = f.code;
      fr.pop_back();
      mode = apply_cold(fv, val, app->span);
      goto dispatch;
    }
    case Fk::Con: {
      if (f.ret) {  // the last field's call has returned
        f.ret = false;
        --depth;
        give_back_kept_cells(f);
      }
      auto* fields = static_cast<Value*>(f.p);
      if (f.code->demand[f.i]) ZORV_DEMAND(f.code->span, nullptr);
      Frame& g = fr.back();
      fields[g.i++] = val;
      if (g.i < g.code->count) {
        code = g.code->kids[g.i];
        env = g.env;
        if (g.i + 1 == g.code->count) g.env = Env{};
        goto eval;
      }
      val = Value::con_sealed(g.code->name, fields, g.code->count);
      fr.pop_back();
      goto ret;
    }
    case Fk::Prim: {
      ZORV_DEMAND(static_cast<const Code*>(f.q)->span, nullptr);
      Frame& g = fr.back();
      const Code* pc = g.code;
      uint32_t n = pc->count;
      if (g.i < n) {
        if (n == 2) {
          g.v = val;
        } else {
          static_cast<Value*>(g.p)[g.i - 1] = val;
        }
        code = pc->kids[g.i++];
        env = g.env;
        if (g.i == n) g.env = Env{};
        if (!value_at_hand(code, val)) goto eval;
        step_check(code->span);
        goto ret;
      }
      if (pc->small_int_op != 0 && small_int_prim(Op(pc->small_int_op - 1), g.v, val)) {
        fr.pop_back();
        goto ret;
      }
      Value two[2];
      const Value* args;
      if (n == 1) {
        two[0] = val;
        args = two;
      } else if (n == 2) {
        two[0] = g.v;
        two[1] = val;
        args = two;
      } else {
        static_cast<Value*>(g.p)[n - 1] = val;
        args = static_cast<Value*>(g.p);
      }
      const Span& sp = static_cast<const Code*>(g.q)->span;
      fr.pop_back();
      mode = finish_prim(sp, *pc->prim, args, n);
      goto dispatch;
    }
    case Fk::Case:
      if (f.ph == 0) f.v = val;
      goto select_arm;
    case Fk::Cases:
      if (f.ph == 0) {
        static_cast<Value*>(f.p)[f.i++] = val;
        if (f.i < f.code->count) {
          code = f.code->kids[f.i];
          env = f.env;
          goto eval;
        }
      }
      goto select_arm;
    case Fk::Force:
      ZORV_DEMAND(f.code->span, f.code);
      fr.pop_back();
      goto ret;
    case Fk::Demand:
      ZORV_DEMAND(f.code->span, nullptr);
      fr.pop_back();
      goto ret;
    case Fk::Cell: {
      auto* t = static_cast<Thunk_obj*>(f.p);
      if (val.is(VKind::Thunk)) {
        Thunk_obj* inner = val.thunk();
        if (inner->state == ThunkState::Done) {
          val = inner->value;
        } else {
          if (inner->state != ThunkState::Named_idle && inner->state != ThunkState::Delay_idle)
            fail(t->code->span, "self_read_runtime_value");
          mode = demand_cell(inner, t->code->span, nullptr);
          goto dispatch;
        }
      }
      t->state = ThunkState::Done;
      t->value = val;
      fr.pop_back();
      goto ret;
    }
    case Fk::Return:
      --depth;
      give_back_cells(static_cast<Env_cell*>(const_cast<void*>(f.q)), f.i);
      if (f.env.locals != nullptr) give_back_cells(f.env.locals, 1);
      fr.pop_back();
      goto ret;
    case Fk::Run: {
      const Span& sp = f.code ? f.code->span : Span::none;
      ZORV_DEMAND(sp, nullptr);
      if (val.is(VKind::Comp)) {
        if (!val.comp()->machine) {
          val = val.comp()->run();
          goto ret;
        }
        mode = start_comp(static_cast<Mcomp*>(val.comp()), sp);
        goto dispatch;
      }
      fr.pop_back();
      goto ret;
    }
    case Fk::Seq: {
      const Rt_stmt& s = f.code->stmts[f.i];
      const Code* d = s.block != nullptr ? s.block : f.code;
      switch (f.ph) {
        case 0:
          f.env = seq_bind(f, val);
          ++f.i;
          mode = seq_next();
          goto dispatch;
        case 2:
          ++f.i;
          mode = seq_next();
          goto dispatch;
        default: {
          Value v = f.ph == 1 ? val : f.v;
          if (s.pat->k == Rt_pk::Bind) {  // `x <- e`, the usual bind, needs no matcher
            f.env = seq_bind(f, v);
            ++f.i;
            mode = seq_next();
            goto dispatch;
          }
          scratch.clear();
          Mr r = try_match(s.pat, v);
          if (r == Mr::No) fail(d->span, "non_exhaustive_case");
          if (r == Mr::Blocked) {
            f.ph = 3;
            f.v = v;
            mode = block_on(d->span);
            goto dispatch;
          }
          f.env = bindn(scratch, f.env);
          ++f.i;
          mode = seq_next();
          goto dispatch;
        }
      }
    }
    case Fk::Handle:
      if (f.code->value_clause != nullptr) {
        env = bind1(val, f.env);
        code = f.code->value_clause;
        fr.pop_back();
        goto eval;
      }
      fr.pop_back();
      goto ret;
    case Fk::Catch:
      val = Value::con(keys().ok, std::vector<Value>{val});
      fr.pop_back();
      goto ret;
    case Fk::Bracket: {
      auto* bo = static_cast<Bracket_obj*>(f.p);
      switch (f.ph) {
        case 0:
          bo->a = val;
          f.ph = 1;
          mode = apply_then_run(bo->use, bo->a, Span::none, nullptr);
          goto dispatch;
        case 1:
          f.v = val;
          f.ph = 2;
          mode = apply_then_run(bo->release, bo->a, Span::none, nullptr);
          goto dispatch;
        case 2:
          val = f.v;
          fr.pop_back();
          goto ret;
        case 3: {
          std::exception_ptr e = errs[f.i];
          fr.pop_back();
          std::rethrow_exception(e);
        }
        default: {
          auto* pe = static_cast<const Perform_obj*>(f.q);
          fr.pop_back();
          mode = perform(pe->effect, pe->op, pe->args, pe->n, current_base, Span::none);
          goto dispatch;
        }
      }
    }
    case Fk::Once: {
      auto* c = static_cast<Mcomp*>(f.p);
      c->memo = val;
      c->has_memo = true;
      fr.pop_back();
      goto ret;
    }
    case Fk::While: {
      if (f.i == 1) goto loop_block_value;
      auto* c = static_cast<Mcomp*>(f.p);
      if (f.ph == 1) {
        f.ph = 0;
        mode = loop_step(c->a, Value::unit(), c->span, true);
        goto dispatch;
      }
      if (val.is(VKind::Thunk)) val = force_value(c->span, val);
      if (val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_false()) {
        val = Value::unit();
        fr.pop_back();
        goto ret;
      }
      if (!(val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_true()))
        fail(c->span, "prim_type_error", {{"op", "while"}});
      f.ph = 1;
      mode = loop_step(c->b, Value::unit(), c->span, false);
      goto dispatch;
    }
    case Fk::For: {
      if (f.i == 1) goto loop_block_value;
      auto* c = static_cast<Mcomp*>(f.p);
      Value l = f.ph == 1 ? f.v : val;
      l = force_value(c->span, l);
      if (l.is(VKind::Con) && l.con_key() == Value::k_nil() && l.con_arity() == 0) {
        val = Value::unit();
        fr.pop_back();
        goto ret;
      }
      if (!(l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2))
        fail(c->span, "prim_type_error", {{"op", "for"}});
      Frame& g = fr.back();
      g.v = l.con_args()[1];
      g.ph = 1;
      mode = loop_step(c->b, l.con_args()[0], c->span, false);
      goto dispatch;
    }
    case Fk::Regs: mode = resume_regs(); goto dispatch;
    case Fk::Sched: mode = sched_next(); goto dispatch;
    case Fk::Fiber: {
      auto* s = static_cast<Sched*>(const_cast<void*>(f.q));
      auto* fb = static_cast<Fiber_obj*>(f.p);
      fr.pop_back();
      settle(s, fb, Fstate::Done, val);
      mode = sched_next();
      goto dispatch;
    }
  }
  throw InternalError("unknown frame");

loop_block_value : {
  // A loop's condition or body block ran over the loop's frame (`loop_step`): its value
  // is demanded and run here as a run frame would, until it is a plain value.
  ZORV_DEMAND(Span::none, nullptr);
  if (val.is(VKind::Comp)) {
    if (!val.comp()->machine) {
      val = val.comp()->run();
      goto ret;
    }
    mode = start_comp(static_cast<Mcomp*>(val.comp()), Span::none);
    goto dispatch;
  }
  fr.back().i = 0;
  goto ret;
}

// A Case or multi-case frame holds all its scrutinees: the first matching arm runs; a
// scrutinee cell a pattern needs is demanded and the arms are tried again from where they
// stopped.
select_arm : {
  Frame& f = fr.back();
  const Code* c = f.code;
  const bool single = f.k == Fk::Case;
  uint32_t from = f.ph == 0 ? 0 : f.i;
  Mr r = single ? select1(c, f.v, from, f.env) : select(c, static_cast<const Value*>(f.p), c->count, from, f.env);
  if (r == Mr::Yes) {
    fr.pop_back();
    goto eval;
  }
  if (r == Mr::No) fail(c->span, "non_exhaustive_case");
  f.ph = 1;
  f.i = from;
  mode = block_on(c->span);
  goto dispatch;
}
}
}

#undef ZORV_DEMAND

}  // namespace zorv::Eval::machine_detail
