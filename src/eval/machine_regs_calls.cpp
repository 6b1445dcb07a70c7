// Register code: calls of the library's wrappers of primitives (`compare x y = prim.intCmp x
// y`, `show n = prim.showInt n`), computed in place, and calls whose function is computed
// (a class's method taken from its dictionary: `(case $dict of MkDict _ m _ -> m) x`).
//
// The general path takes a wrapper's call through its frames one application at a time (it
// records where a wrapper's primitive was called, which reports the primitive's errors
// there): the call's nodes and each argument take a step, each inner lambda makes its
// closure with a step, the body's primitive takes one and its operands one each (none when
// it is small-Int arithmetic or a comparison on leaves), and the depth rises by one while the
// body runs. Register code takes the same steps at once, and only when the primitive cannot
// fail on the values it is given (small Ints, texts: `Engine::small_int_prim`,
// `Prims::quick_basic`) and no budget, clock or depth check of the general path falls
// inside the call; any other call is left to the general path with nothing done.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

namespace {

// The primitive of a wrapper whose closure's Lambda is `lam`, a chain of `n` lambdas whose
// innermost body is a library wrapper's primitive on the chain's parameters in their order
// (`compare x y = prim.intCmp x y`); null otherwise.
const Code* wrapper_prim(const Code* lam, uint32_t n) {
  for (uint32_t k = 1; k < n; ++k) {
    if (lam->inner->op != Rt_op::Lambda) return nullptr;
    lam = lam->inner;
  }
  const Code* body = lam->inner;
  if (body->op != Rt_op::Prim || !body->wrapper_body || body->count != n) return nullptr;
  for (uint32_t k = 0; k < n; ++k)
    if (body->kids[k]->op != Rt_op::Local || body->kids[k]->index != n - 1 - k) return nullptr;
  return body;
}

}  // namespace

// The call `app` of `fv` on its `n` arguments at `args` (evaluated, in the parameters'
// order), `taken` steps of the general path's count for it already taken by register code:
// the wrapper's value written to `out` with the rest of those steps taken, or false with
// nothing done. The values are read and written in the frame's slots, never copied to the
// host stack, which the collector scans (a stale copy there keeps a list alive).
bool Engine::regs_wrapper_call(Value fv, const Code* app, uint32_t n, const Value* args, int64_t taken, Value* out) {
  const Code* lam = fv.closure()->code;
  // A user's call into a library is recorded by the general path's inner applications.
  if (n > 1 && app->user_app && lam->library_lambda) return false;
  const Code* body = wrapper_prim(lam, n);
  if (body == nullptr) return false;
  for (uint32_t k = 0; k < n; ++k)
    if (args[k].is(VKind::Thunk)) return false;
  // The call's nodes, the head and the arguments, the inner lambdas, the body.
  int64_t cost = 3 * int64_t(n) + 1 - taken;
  if (body->small_int_op != 0) {
    // On small Ints the general path computes it as a leaf: no step for the operands.
    if (n != 2 || !args[0].is_small_int() || !args[1].is_small_int()) return false;
    if (steps - cost <= step_mark || depth + 1 > lim.max_depth) return false;
    *out = args[1];
    if (!small_int_prim(Op(body->small_int_op - 1), args[0], *out)) {
      *out = Value();
      return false;
    }
  } else {
    const auto* b = std::get_if<Prim::Basic>(body->prim);
    if (b == nullptr) return false;
    cost += n;  // each operand read by the primitive's frame
    if (steps - cost <= step_mark || depth + 1 > lim.max_depth) return false;
    const Code* was = code;
    code = body->kids[n - 1];  // the node a heap stop names, as on the general path
    if (!Prims::quick_basic(b->op, args, n, *out)) {
      code = was;
      return false;
    }
  }
  steps -= cost;
  return true;
}

// A shown part's `m x` (see `rc_shown`) once `*fv` and `*x` are evaluated: when `*fv` is the
// wrapper of `prim.showInt` and `*x` a small Int, the steps the wrapper's call has left
// (`regs_wrapper_call`'s) are taken, x left for the join to write its digits, and true;
// false, nothing done, otherwise, when the call is `regs_computed_call`'s.
bool Engine::regs_shown_call(const Value* fv, const Value* x) {
  if (!fv->is(VKind::Closure) || !x->is_small_int() || user_call_depth > fr.size()) return false;
  const Code* body = wrapper_prim(fv->closure()->code, 1);
  if (body == nullptr || body->small_int_op != 0) return false;
  const auto* b = std::get_if<Prim::Basic>(body->prim);
  if (b == nullptr || b->op != Op::showInt) return false;
  // The head's, the argument's and the App's steps are taken; left: the body's and its operand's.
  if (steps - 2 <= step_mark || depth + 1 > lim.max_depth) return false;
  steps -= 2;
  return true;
}

// `app` (`m x`, its function computed) once its function `*fv` and its argument `*x` are
// evaluated, with their steps and the App's taken: a wrapper's value written to `out`;
// otherwise the general path goes on from where it would be then, the frame that applies the
// function (its value comes back into the register frame waiting at the call), and false.
bool Engine::regs_computed_call(const Code* app, const Value* fv, const Value* x, Value* out) {
  const bool closure = fv->is(VKind::Closure);
  // Taken: the App's step, the function's and the argument's; left: the body's.
  if (closure && user_call_depth <= fr.size() && regs_wrapper_call(*fv, app, 1, x, 3, out)) return true;
  push(closure ? Fk::Call : Fk::Apply, app, Env{});
  Frame& g = fr.back();
  if (closure) {
    const Code* lam = fv->closure()->code;
    g.ph = lam->inner->op == Rt_op::Prim && lam->inner->wrapper_body ? 1 : app->user_app && lam->library_lambda ? 2 : 0;
  }
  g.v = *fv;
  val = *x;
  return false;
}

}  // namespace zorv::Eval::machine_detail
