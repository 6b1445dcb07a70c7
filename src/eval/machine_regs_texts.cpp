// Register code: a chain of joins (`Ri::Concat`) whose parts are not all texts, nor small Ints
// at its shown parts; the instruction joins those at once itself (`Value::str_concat_shown`).
#include "eval/machine.h"
#include "eval/machine_regs.h"

namespace zorv::Eval::machine_detail {

// Each shown part's text is made by its primitive first (a big Int's digits); then texts are
// joined at once, and anything else takes the joins one by one, from the innermost, as the
// general path computes them. Mode::Eval when a primitive left the value to the machine.
Mode Engine::concat_parts(const Rin& in, size_t base) {
  const auto* joins = static_cast<const Code* const*>(in.aux);
  for (uint32_t k = 0; k < in.n; ++k) {
    Value& part = regs.data()[base + in.a + k];
    if ((in.alt >> k & 1) == 0 || part.is(VKind::String)) continue;
    const Code* p = k + 1 < in.n ? joins[k]->kids[0] : joins[in.n - 2]->kids[1];
    if (p->op != Rt_op::Prim) {
      // Through a dictionary's method (`m x`, or the name its call binds), the wrapper's steps
      // taken (`regs_shown_call`): a small Int.
      code = joins[in.n - 2]->kids[1];
      Value text;
      Prims::quick_basic(Op::showInt, &part, 1, text);
      regs.data()[base + in.a + k] = text;
      continue;
    }
    code = p->kids[0];  // the node a heap stop names, as on the general path
    if (finish_prim(p->span, *p->prim, regs.data() + base + in.a + k, 1) == Mode::Eval) return Mode::Eval;
    regs.data()[base + in.a + k] = val;
  }
  Value* R = regs.data() + base;
  bool texts = true;
  for (uint32_t k = 0; k < in.n; ++k) texts = texts && R[in.a + k].is(VKind::String);
  if (texts) {
    code = joins[in.n - 2]->kids[1];
    const Value joined = Value::str_concat(R + in.a, in.n);
    R[in.dst] = joined;
    return Mode::Ret;
  }
  for (uint32_t k = in.n - 1; k-- > 0;) {
    code = joins[k]->kids[1];
    if (finish_prim(joins[k]->span, *joins[k]->prim, regs.data() + base + in.a + k, 2) == Mode::Eval) return Mode::Eval;
    regs.data()[base + in.a + k] = val;
  }
  R = regs.data() + base;
  R[in.dst] = R[in.a];
  return Mode::Ret;
}

}  // namespace zorv::Eval::machine_detail
