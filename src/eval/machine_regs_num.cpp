// Register code's numeric expressions: which primitives a program computes, the folding of
// those on literals, and the program of a tree (run by `Regs_num::run`, `Ri::Num`).
#include "eval/machine_regs_num.h"

#include <algorithm>
#include <variant>

#include "eval/prims.h"
#include "support/overloaded.h"

namespace zorv::Eval::machine_detail::Regs_num {

namespace {

using Op = Prim::Op;

// The kind of operation the primitive of `c` is in a program, if any.
// The operation the primitive `c` is in a program, if any (see `typed_prim` for the
// wrappers' copies).
bool kind_of(const Code* c, Rnum_op& o) {
  using C = Rnum_op;
  if (c->op != Rt_op::Prim) return false;
  if (const auto* b = std::get_if<Prim::Basic>(c->prim)) {
    static constexpr std::pair<Op, C::Code> basic[] = {
        {Op::dblAdd, C::Dbl_add},     {Op::dblSub, C::Dbl_sub},     {Op::dblMul, C::Dbl_mul},
        {Op::dblDiv, C::Dbl_div},     {Op::dblPow, C::Dbl_pow},     {Op::dblNeg, C::Dbl_neg},
        {Op::dblSqrt, C::Dbl_sqrt},   {Op::dblExp, C::Dbl_exp},     {Op::dblLn, C::Dbl_ln},
        {Op::dblSin, C::Dbl_sin},     {Op::dblCos, C::Dbl_cos},     {Op::dblTan, C::Dbl_tan},
        {Op::dblEq, C::Dbl_eq},       {Op::dblNe, C::Dbl_ne},       {Op::dblLt, C::Dbl_lt},
        {Op::dblGt, C::Dbl_gt},       {Op::dblLe, C::Dbl_le},       {Op::dblGe, C::Dbl_ge},
        {Op::toDouble, C::To_double}, {Op::round, C::Dbl_round},    {Op::floor, C::Dbl_floor},
        {Op::ceiling, C::Dbl_ceiling}, {Op::truncate, C::Dbl_truncate},
    };
    for (const auto& [op, code] : basic) {
      if (op != b->op) continue;
      o.code = code;
      return int(c->count) == (code >= C::Dbl_add && code <= C::Dbl_pow ? 2 : code >= C::Dbl_eq && code <= C::Dbl_ge ? 2 : 1);
    }
    o.code = C::Int2;
    o.op = b->op;
    return c->small_int_binop();
  }
  // The fixed-width primitives of one or two operands whose value is computed from the
  // operands' low bits (the shifts and bit counts stay with the primitive).
  int tag = -1;
  std::visit(overloaded{[](const Prim::Basic&) {}, [](const Prim::Sys&) {}, [](const Prim::Perform&) {},
                        [](const Prim::ArrOfList&) {},
                        [&]<int Tag>(const Prim::Fixed<Tag>& f) {
                          tag = Tag;
                          o.is_signed = f.is_signed;
                          o.width = uint8_t(f.width);
                        }},
             *c->prim);
  // By the tag of `Prim::Fixed`: wrap 0, val 1, fixAdd 5 .. fixXor 11 with fixNeg 8 and
  // fixComplement 12, fixDiv 15, fixMod 16.
  static constexpr std::pair<int, C::Code> fixed[] = {
      {0, C::Fix_wrap}, {1, C::Fix_val}, {8, C::Fix_neg}, {12, C::Fix_complement}, {5, C::Fix_add},
      {6, C::Fix_sub},  {7, C::Fix_mul}, {9, C::Fix_and}, {10, C::Fix_or},         {11, C::Fix_xor},
      {15, C::Fix_div}, {16, C::Fix_mod},
  };
  for (const auto& [t, code] : fixed) {
    if (t != tag) continue;
    o.code = code;
    return int(c->count) == (code <= C::Fix_complement ? 1 : 2);
  }
  return false;
}

bool is_literal(const Code* c) {
  return (c->op == Rt_op::Int || c->op == Rt_op::Double) && !c->lit.refers_to_heap();
}

// The program in two passes: the operations with their operands as slots, results or
// literals, then the slots numbered first.
struct Builder {
  const std::vector<uint16_t>& scope;
  struct Arg {
    enum Kind : uint8_t { Read, Result, Literal } kind;
    uint32_t i;
  };
  std::vector<Rnum_op> ops;
  std::vector<std::pair<Arg, Arg>> args;
  std::vector<uint16_t> reads;
  std::vector<Value> lits;
  std::vector<uint16_t> clear;
  bool typed = false;

  // A leaf operand (a variable read or forced, a literal, a primitive on literals), or
  // false.
  bool leaf(const Code* c, Arg& x) {
    const Code* local = c->op == Rt_op::Force ? c->inner : c;
    if (local->op == Rt_op::Local) {
      if (local->index >= scope.size()) return false;
      const uint16_t slot = scope[scope.size() - 1 - local->index];
      if (local->last_read != 0) clear.push_back(slot);
      const auto at = std::find(reads.begin(), reads.end(), slot);
      x = Arg{Arg::Read, uint32_t(at - reads.begin())};
      if (at == reads.end()) reads.push_back(slot);
      return true;
    }
    Value k;
    if (is_literal(c)) k = c->lit;
    else if (!fold(c, k)) return false;
    x = Arg{Arg::Literal, uint32_t(lits.size())};
    lits.push_back(k);
    return true;
  }
  // The operations of `c` (a primitive) appended, the last one its value.
  bool node(const Code* c, Arg& x) {
    if (c->op == Rt_op::Site) return node(c->inner, x);  // its step is the code's
    Rnum_op o{};
    if (!kind_of(c, o)) return false;
    Arg a[2];
    for (uint32_t i = 0; i < c->count; ++i) {
      const Code* k = c->kids[i];
      while (k->op == Rt_op::Site) k = k->inner;
      if (!leaf(k, a[i]) && !node(k, a[i])) return false;
    }
    if (c->count == 1) a[1] = a[0];
    typed = typed || o.code != Rnum_op::Int2;
    x = Arg{Arg::Result, uint32_t(ops.size())};
    ops.push_back(o);
    args.emplace_back(a[0], a[1]);
    return true;
  }
  bool finish() {
    for (size_t i = 0; i < ops.size(); ++i) {
      const auto place = [&](Arg x) {
        return uint8_t(x.kind == Arg::Read ? x.i : x.kind == Arg::Literal ? reads.size() + x.i
                                                                            : reads.size() + lits.size() + x.i);
      };
      ops[i].a = place(args[i].first);
      ops[i].b = place(args[i].second);
    }
    return typed && reads.size() + lits.size() + ops.size() <= size_t(max_values) && clear.size() < 256;
  }
};

}  // namespace

bool cannot_fail(const Code* c) {
  if (c->op == Rt_op::Site) return cannot_fail(c->inner);
  if (c->op == Rt_op::Force) return c->inner->op == Rt_op::Local;
  if (c->op == Rt_op::Local || is_literal(c)) return true;
  if (Value v; fold(c, v)) return true;
  Rnum_op o{};
  if (!kind_of(c, o)) return false;
  switch (o.code) {
    // A value not finite is an error; so is a zero divisor.
    case Rnum_op::Dbl_round: case Rnum_op::Dbl_floor: case Rnum_op::Dbl_ceiling: case Rnum_op::Dbl_truncate:
    case Rnum_op::Fix_div: case Rnum_op::Fix_mod:
      return false;
    case Rnum_op::Int2:
      if (o.op == Op::div || o.op == Op::mod) return false;
      break;
    default: break;
  }
  for (uint32_t i = 0; i < c->count; ++i)
    if (!cannot_fail(c->kids[i])) return false;
  return true;
}

bool typed_prim(const Code* c) {
  Rnum_op o{};
  return kind_of(c, o) && o.code != Rnum_op::Int2;
}

bool fold(const Code* c, Value& out) {
  // A Double literal is the ratio of two Ints (`0.5`: ratToDouble 1 2).
  const auto* b = c->op == Rt_op::Prim ? std::get_if<Prim::Basic>(c->prim) : nullptr;
  if (!typed_prim(c) && !(b != nullptr && b->op == Op::ratToDouble)) return false;
  if (c->count == 0 || c->count > 2) return false;
  Value args[2];
  for (uint32_t i = 0; i < c->count; ++i) {
    if (!is_literal(c->kids[i])) return false;
    args[i] = c->kids[i]->lit;
  }
  auto r = Prims::exec_prim(c->span, *c->prim, std::span<const Value>(args, c->count));
  if (!r.ok() || r.value().refers_to_heap()) return false;
  out = r.value();
  return true;
}

const Rnum* build(const Code* c, const std::vector<uint16_t>& scope) {
  Builder b{scope, {}, {}, {}, {}, {}};
  Builder::Arg root;
  if (!b.node(c, root) || !b.finish()) return nullptr;
  const auto copy = [](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    auto* out = static_cast<T*>(Gc_heap::alloc((v.size() + 1) * sizeof(T)));
    std::copy(v.begin(), v.end(), out);
    return out;
  };
  auto* p = static_cast<Rnum*>(Gc_heap::alloc(sizeof(Rnum)));
  p->nops = uint8_t(b.ops.size());
  p->nreads = uint8_t(b.reads.size());
  p->nlits = uint8_t(b.lits.size());
  p->nclear = uint8_t(b.clear.size());
  p->ops = copy(b.ops);
  p->reads = copy(b.reads);
  p->lits = copy(b.lits);
  p->clear = copy(b.clear);
  return p;
}

}  // namespace zorv::Eval::machine_detail::Regs_num
