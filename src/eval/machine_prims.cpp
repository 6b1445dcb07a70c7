// The primitives that need the machine (`finish_prim`): the others go to `Prims::exec_prim`.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// A computation of the primitive `prim` on `args`, of kind `k`.
Mcomp* Engine::new_comp(Ck k, const Span& span, const CorePrim& prim, const Value* args, uint32_t n) {
  auto* c = gc_new<Mcomp>();
  c->k = k;
  c->prim = &prim;
  c->span = span;
  c->n = n;
  c->args = static_cast<Value*>(Gc_heap::alloc((n ? n : 1) * sizeof(Value)));
  std::copy(args, args + n, c->args);
  return c;
}

Mode Engine::finish_prim(const Span& span, const CorePrim& prim, const Value* args, uint32_t n) {
  auto make = [&](Ck k) { return new_comp(k, span, prim, args, n); };
  auto comp_val = [&](Mcomp* c) {
    val = Value::of(VKind::Comp, static_cast<Comp_obj*>(c));
    return Mode::Ret;
  };
  if (auto* b = std::get_if<Prim::Basic>(&prim)) {
    if (Prims::quick_basic(b->op, args, n, val)) return Mode::Ret;
    switch (b->op) {
      case Op::strFromList:
        if (n == 1) {
          Value a = deep_force(span, args[0]);
          auto r = Prims::exec_prim(span, prim, std::span<const Value>(&a, 1));
          if (!r.ok()) throw Rt_err{r.error()};
          val = r.value();
          return Mode::Ret;
        }
        break;
      case Op::printLine:
      case Op::putStr:
        if (n == 1 && args[0].is(VKind::String)) return comp_val(make(Ck::Io));
        break;
      case Op::readLine:
      case Op::getArgs:
      case Op::clockMillis:
        if (n == 0) return comp_val(make(Ck::Io));
        break;
      case Op::renderScene:
        if (n == 2) {
          Mcomp* c = make(Ck::Io);
          c->args[1] = deep_force(span, args[1]);
          return comp_val(c);
        }
        break;
      case Op::runUniverse:
        if (n == 2) return comp_val(make(Ck::Io));
        break;
      case Op::catch_:
        if (n == 1) {
          push(Fk::Catch, nullptr, Env{});
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::runAtBind:
        if (n == 1) return run_value(args[0], nullptr);
        break;
      case Op::runMut:
        if (n == 1) return apply_then_run(args[0], Value::unit(), span, nullptr);
        break;
      case Op::runConcur:
        if (n == 1) {
          scheds.push_back(std::make_unique<Sched>());
          Sched* s = scheds.back().get();
          s->span = span;
          Fiber_obj* main = new_fiber(s, -1);
          push(Fk::Sched, nullptr, Env{});
          fr.back().p = s;
          push(Fk::Fiber, nullptr, Env{});
          fr.back().p = main;
          fr.back().q = s;
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::bracket:
        if (n == 3) {
          auto* bo = gc_new<Bracket_obj>(Bracket_obj{args[1], args[2], Value()});
          push(Fk::Bracket, nullptr, Env{});
          fr.back().p = bo;
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::concurCancel:
        if (n == 0) return comp_val(make(Ck::Cancel));
        break;
      case Op::claimEqual:
        if (n == 3) {
          Value a = deep_force(span, args[1]);
          Value bb = deep_force(span, args[2]);
          auto out = Spec_equal::val_equal(a, bb);
          if (auto* inc = std::get_if<Spec_equal::Incomparable>(&out)) {
            Value label = deep_force(span, args[0]);
            std::string conn = label.is(VKind::String) ? std::string(label.as_str()) : "≡";
            throw Rt_err{Spec_equal::diagnostic(conn, span, inc->kind, inc->inside)};
          }
          val = Value::boolean(std::holds_alternative<Spec_equal::Same>(out));
          return Mode::Ret;
        }
        break;
      case Op::claimShow:
        if (n == 1) {
          val = Value::str(Pp_value::to_display(deep_force(span, args[0])));
          return Mode::Ret;
        }
        break;
      case Op::once:
        if (n == 1) {
          if (!args[0].is(VKind::Comp)) {
            val = args[0];
            return Mode::Ret;
          }
          Mcomp* c = make(Ck::Once);
          c->a = args[0];
          return comp_val(c);
        }
        break;
      case Op::loopWhile:
      case Op::forList:
        if (n == 2) {
          Mcomp* c = make(b->op == Op::loopWhile ? Ck::While : Ck::For);
          c->a = args[0];
          c->b = args[1];
          return comp_val(c);
        }
        break;
      case Op::arrOfList:
        if (n == 1) goto spine;
        break;
      default: break;
    }
  } else if (std::holds_alternative<Prim::ArrOfList>(prim)) {
    if (n == 1) goto spine;
  } else if (std::holds_alternative<Prim::Sys>(prim)) {
    Mcomp* c = make(Ck::Io);
    for (uint32_t i = 0; i < n; ++i) c->args[i] = deep_force(span, c->args[i]);
    return comp_val(c);
  } else if (auto* pf = std::get_if<Prim::Perform>(&prim)) {
    // An operation about to be run is done at once, without a computation value: the frame
    // that would run it is the run frame on top, or one under the Demand frames of blocks'
    // last statements (a loop body's last `j := j + i`), which would only pass the computation
    // on, and go first. A reference or array operation acts here; any other is performed with
    // the frame that would have run it staying in place (a handler's continuation takes it
    // along).
    if (n <= 4) {
      if (const size_t keep = comp_runner_below(); keep != 0) {
        Value forced[4];
        for (uint32_t i = 0; i < n; ++i) forced[i] = force_value(span, args[i]);
        if (keep < fr.size()) {
          fr.resize(keep);
          if (fr.size() <= user_call_depth) leave_user_calls();
        }
        if (pf->effect == K.mut) {
          val = mut_now(span, pf->op, forced, n);
          return Mode::Ret;
        }
        const Frame& g = fr.back();
        const Span& run_span = g.k == Fk::Run && g.code ? g.code->span : Span::none;
        return perform(pf->effect, pf->op, forced, n, current_base, run_span);
      }
    }
    Mcomp* c = make(Ck::Perform);
    for (uint32_t i = 0; i < n; ++i) c->args[i] = force_value(span, c->args[i]);
    c->effect = pf->effect;
    c->op = pf->op;
    return comp_val(c);
  }
  {
    auto r = Prims::exec_prim(span, prim, std::span<const Value>(args, n));
    if (r.ok()) {
      val = r.value();
      return Mode::Ret;
    }
    // Reported at the step's span, the user's call of a library wrapper (a division by
    // zero included): inlining keeps that span on the primitive, so the place is the same
    // at every optimisation level, which a span taken from the arguments would not be.
    throw Rt_err{r.error()};
  }
spine : {
  Gc_vector<Value> elems;
  Value l = force_value(span, args[0]);
  while (l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2) {
    elems.push_back(l.con_args()[0]);
    l = force_value(span, l.con_args()[1]);
  }
  val = Value::array_of(elems);
  return Mode::Ret;
}
}

}  // namespace zorv::Eval::machine_detail
