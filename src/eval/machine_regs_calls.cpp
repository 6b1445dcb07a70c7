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
// innermost body is a library wrapper's primitive on the chain's parameters (each operand a
// parameter); null otherwise.
const Code* wrapper_prim(const Code* lam, uint32_t n) {
  for (uint32_t k = 1; k < n; ++k) {
    if (lam->inner->op != Rt_op::Lambda) return nullptr;
    lam = lam->inner;
  }
  const Code* body = lam->inner;
  if (body->op != Rt_op::Prim || !body->wrapper_body || body->count == 0 || body->count > 4) return nullptr;
  for (uint32_t k = 0; k < body->count; ++k)
    if (body->kids[k]->op != Rt_op::Local || body->kids[k]->index >= n) return nullptr;
  return body;
}

}  // namespace

// The call `app` of `fv` on its `n` arguments at `args` (evaluated), `taken` steps of the
// general path's count for it already taken by register code: the wrapper's value in `out`
// with the rest of those steps taken, or false with nothing done.
bool Engine::regs_wrapper_call(Value fv, const Code* app, uint32_t n, const Value* args, int64_t taken, Value& out) {
  const Code* lam = fv.closure()->code;
  // A user's call into a library is recorded by the general path's inner applications.
  if (n > 1 && app->user_app && lam->library_lambda) return false;
  const Code* body = wrapper_prim(lam, n);
  if (body == nullptr) return false;
  Value a[4];
  for (uint32_t k = 0; k < body->count; ++k) {
    a[k] = args[n - 1 - body->kids[k]->index];
    if (a[k].is(VKind::Thunk)) return false;
  }
  // The call's nodes, the head and the arguments, the inner lambdas, the body.
  int64_t cost = 3 * int64_t(n) + 1 - taken;
  Value v;
  if (body->small_int_op != 0) {
    if (body->count != 2) return false;
    v = a[1];
    if (!small_int_prim(Op(body->small_int_op - 1), a[0], v)) return false;
  } else {
    const auto* b = std::get_if<Prim::Basic>(body->prim);
    if (b == nullptr) return false;
    cost += body->count;  // each operand read by the primitive's frame
    if (steps - cost <= step_mark || depth + 1 > lim.max_depth) return false;
    const Code* was = code;
    code = body->kids[body->count - 1];  // the node a heap stop names, as on the general path
    if (!Prims::quick_basic(b->op, a, body->count, v)) {
      code = was;
      return false;
    }
  }
  if (steps - cost <= step_mark || depth + 1 > lim.max_depth) return false;
  steps -= cost;
  out = v;
  return true;
}

// `app` (`m x`, its function computed) once its function `fv` and its argument `x` are
// evaluated, with their steps and the App's taken: a wrapper's value in `out`; otherwise the
// general path goes on from where it would be then, the frame that applies the function
// (its value comes back into the register frame waiting at the call), and false.
bool Engine::regs_computed_call(const Code* app, Value fv, Value x, Value& out) {
  // Taken: the App's step, the function's and the argument's; left: the body's.
  if (fv.is(VKind::Closure) && user_call_depth <= fr.size() && regs_wrapper_call(fv, app, 1, &x, 3, out)) return true;
  push(fv.is(VKind::Closure) ? Fk::Call : Fk::Apply, app, Env{});
  Frame& g = fr.back();
  if (fv.is(VKind::Closure)) {
    const Code* body = fv.closure()->code->inner;
    g.ph = body->op == Rt_op::Prim && body->wrapper_body          ? 1
           : app->user_app && fv.closure()->code->library_lambda ? 2
                                                                 : 0;
  }
  g.v = fv;
  val = x;
  return false;
}

}  // namespace zorv::Eval::machine_detail
