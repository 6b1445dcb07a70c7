// Register code: a fold's turns made at once (see `Rfold`), out of the loop of register code:
// a `Loop_call` whose loop is a fold over a list of small Ints enters them once, and they run
// until a turn they cannot make.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// The turns of a fold (see `Rfold`) from the parameters in `R`, while each is one of those
// it takes; the parameters then hold the accumulator and the rest of the list.
void Engine::fold_turns(const Rfold& f, Value* R) {
  if (!R[f.zc].is_small_int()) return;
  int64_t z = R[f.zc].small();
  Value l = R[f.lc];
  int64_t st = steps;
  const int64_t mark = step_mark + int64_t(f.turn);
  for (;;) {
    if (st <= mark) break;
    if (l.is(VKind::Thunk)) {
      const Value* d = l.done_value();
      if (d == nullptr) break;
      l = *d;
    }
    if (l.raw1() != f.cons_w1) break;
    const auto* cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
    if (f.reads_x && !cell[0].is_small_int()) break;
    int64_t v[18];
    v[0] = z;
    v[1] = cell[0].small();
    bool ok = true;
    for (uint32_t i = 0; i < f.nops && ok; ++i) {
      const Rfold_op& o = f.ops[i];
      const int64_t x = o.a_imm ? o.ka : v[o.a], y = o.b_imm ? o.kb : v[o.b];
      int64_t r;
      if (o.true_when != 0) {
        const uint32_t t = (o.true_when >> (1 + (x > y) - (x < y))) & 1 ? 0 : 1;
        v[2 + i] = o.arm_imm[t] ? o.karm[t] : v[o.arm[t]];
        continue;
      }
      switch (Op(o.op)) {
        case Op::add: ok = !__builtin_add_overflow(x, y, &r); break;
        case Op::sub: ok = !__builtin_sub_overflow(x, y, &r); break;
        default: ok = !__builtin_mul_overflow(x, y, &r); break;
      }
      v[2 + i] = r;
    }
    if (!ok) break;
    st -= int64_t(f.turn);
    z = v[1 + f.nops];
    l = cell[1];
  }
  steps = st;
  R[f.zc] = Value::int_(z);
  R[f.lc] = l;
}

}  // namespace zorv::Eval::machine_detail
