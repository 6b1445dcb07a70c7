// Register code's numeric expressions: which primitives a program computes, the folding of
// those on literals, the program of a tree, and its run (`Ri::Num`).
#include "eval/machine_regs_num.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "eval/fixed_width.h"
#include "eval/machine.h"
#include "eval/machine_leaves.h"
#include "eval/machine_regs.h"
#include "eval/prims.h"
#include "support/overloaded.h"

namespace zorv::Eval::machine_detail::Regs_num {

namespace {

// ZORV_EVAL_NO_NUM_FUSE=1 builds every operation of a tree as its own (no wrap left out,
// no fused pair).
bool fuse_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_NUM_FUSE") == nullptr;
  return on;
}

using Op = Prim::Op;
using C = Rnum_op;
using K = Rnum::Kind;

// The operation the primitive `c` is in a program, if any (see `typed_prim` for the
// wrappers' copies): a fixed-width one as its unsigned form, with its width in `sh` and its
// signedness in `is_signed`.
bool kind_of(const Code* c, Rnum_op& o, bool& is_signed) {
  is_signed = false;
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
      return int(c->count) == (code <= C::Dbl_pow || (code >= C::Dbl_eq && code <= C::Dbl_ge) ? 2 : 1);
    }
    static constexpr std::pair<Op, C::Code> ints[] = {
        {Op::add, C::Int_add}, {Op::sub, C::Int_sub}, {Op::mul, C::Int_mul}, {Op::div, C::Int_div},
        {Op::mod, C::Int_mod}, {Op::eq, C::Int_eq},   {Op::ne, C::Int_ne},   {Op::lt, C::Int_lt},
        {Op::gt, C::Int_gt},   {Op::le, C::Int_le},   {Op::ge, C::Int_ge},   {Op::intCmp, C::Int_cmp},
    };
    if (!c->small_int_binop()) return false;
    for (const auto& [op, code] : ints) {
      if (op != b->op) continue;
      o.code = code;
      return true;
    }
    return false;
  }
  // The fixed-width primitives of one or two operands whose value is computed from the
  // operands' low bits (the shifts and bit counts stay with the primitive).
  int tag = -1, width = 0;
  std::visit(overloaded{[](const Prim::Basic&) {}, [](const Prim::Sys&) {}, [](const Prim::Perform&) {},
                        [](const Prim::ArrOfList&) {},
                        [&]<int Tag>(const Prim::Fixed<Tag>& f) {
                          tag = Tag;
                          is_signed = f.is_signed;
                          width = f.width;
                        }},
             *c->prim);
  if (width < 1 || width > 64) return false;
  o.sh = uint8_t(64 - width);
  // By the tag of `Prim::Fixed`: wrap 0, val 1, fixAdd 5 .. fixXor 11 with fixNeg 8 and
  // fixComplement 12, fixDiv 15, fixMod 16.
  static constexpr std::pair<int, C::Code> fixed[] = {
      {0, C::Fix_wrap_u}, {1, C::Fix_val},   {8, C::Fix_neg_u},  {12, C::Fix_complement_u}, {5, C::Fix_add_u},
      {6, C::Fix_sub_u},  {7, C::Fix_mul_u}, {9, C::Fix_and_u},  {10, C::Fix_or_u},         {11, C::Fix_xor_u},
      {15, C::Fix_div_u}, {16, C::Fix_mod_u},
  };
  for (const auto& [t, code] : fixed) {
    if (t != tag) continue;
    o.code = code;
    return int(c->count) == (code <= C::Fix_complement_s ? 1 : 2);
  }
  return false;
}

// The kinds an operation takes and gives.
K operand_kind(C::Code c) {
  return (c >= C::Dbl_add && c <= C::Dbl_ge) || (c >= C::Dbl_round && c <= C::Dbl_truncate) ? K::Dbl : K::Int;
}
K result_kind(C::Code c) {
  if ((c >= C::Dbl_eq && c <= C::Dbl_ge) || (c >= C::Int_eq && c <= C::Int_ge)) return K::Bool;
  if (c == C::Int_cmp) return K::Ordering;
  return c <= C::To_double ? K::Dbl : K::Int;
}

bool is_literal(const Code* c) {
  return (c->op == Rt_op::Int || c->op == Rt_op::Double) && !c->lit.refers_to_heap();
}

uint64_t dbl_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
double bits_dbl(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// The program in two passes: the operations with their operands as slots, results or
// literals, then the slots numbered first.
struct Builder {
  const std::vector<uint16_t>& scope;
  struct Arg {
    enum Where : uint8_t { Read, Result, Literal } where;
    uint32_t i;
  };
  std::vector<Rnum_op> ops;
  std::vector<std::pair<Arg, Arg>> args;
  std::vector<Arg> thirds;  // a fused pair's third operand
  std::vector<K> result_kinds;
  std::vector<uint16_t> reads;
  std::vector<K> read_kinds;
  std::vector<uint64_t> lits;
  std::vector<uint16_t> clear;
  bool typed = false;

  // A leaf operand of the kind `k` (a variable read or forced, a literal, a primitive on
  // literals), or false.
  bool leaf(const Code* c, K k, Arg& x) {
    const Code* local = c->op == Rt_op::Force ? c->inner : c;
    if (local->op == Rt_op::Local) {
      if (local->index >= scope.size()) return false;
      const uint16_t slot = scope[scope.size() - 1 - local->index];
      const auto at = std::find(reads.begin(), reads.end(), slot);
      x = Arg{Arg::Read, uint32_t(at - reads.begin())};
      if (at == reads.end()) {
        reads.push_back(slot);
        read_kinds.push_back(k);
      } else if (read_kinds[x.i] != k) {
        return false;
      }
      if (local->last_read != 0) clear.push_back(slot);
      return true;
    }
    Value v;
    if (is_literal(c)) v = c->lit;
    else if (!fold(c, v)) return false;
    if (k == K::Int ? !v.is_small_int() : !v.is(VKind::Double)) return false;
    x = Arg{Arg::Literal, uint32_t(lits.size())};
    lits.push_back(k == K::Int ? uint64_t(v.small()) : dbl_bits(v.as_double()));
    return true;
  }
  // The operations of `c` (a primitive whose value is of the kind `k`) appended, the last
  // one its value.
  bool node(const Code* c, K k, Arg& x) {
    if (c->op == Rt_op::Site) return node(c->inner, k, x);  // its step is the code's
    Rnum_op o{};
    bool is_signed = false;
    if (!kind_of(c, o, is_signed) || result_kind(o.code) != k) return false;
    if (is_signed && o.code != C::Fix_val) o.code = C::Code(o.code + 1);
    Arg a[2];
    for (uint32_t i = 0; i < c->count; ++i) {
      const Code* kid = c->kids[i];
      while (kid->op == Rt_op::Site) kid = kid->inner;
      if (!leaf(kid, operand_kind(o.code), a[i]) && !node(kid, operand_kind(o.code), a[i])) return false;
    }
    if (c->count == 1) a[1] = a[0];
    typed = typed || o.code < C::Int_add || o.code > C::Int_cmp;
    if (fuse_on() && fuse(o, a, x)) return true;
    x = Arg{Arg::Result, uint32_t(ops.size())};
    ops.push_back(o);
    args.emplace_back(a[0], a[1]);
    thirds.push_back(Arg{Arg::Read, 0});
    result_kinds.push_back(k);
    return true;
  }
  // The operation `o` on `a` made part of the last one built, its value `x`, when that
  // computes the same word: a wrap (or a fixed-width value's Int) of a value already within
  // its width (a remainder by a power of two), and a fixed-width multiplication of an xor
  // of its width (wrapped once, the product's low bits being those of the wrapped xor's).
  bool fuse(const Rnum_op& o, const Arg* a, Arg& x) {
    const auto last = [&](Arg y) { return y.where == Arg::Result && y.i + 1 == ops.size(); };
    if (o.code == C::Fix_val && last(a[0])) {
      x = a[0];
      return true;
    }
    if ((o.code == C::Fix_wrap_u || o.code == C::Fix_wrap_s) && last(a[0])) {
      const auto& [_, d] = args[a[0].i];
      if (ops[a[0].i].code != C::Int_mod || d.where != Arg::Literal) return false;
      const int64_t y = int64_t(lits[d.i]);
      if (y <= 0 || (y & (y - 1)) != 0) return false;
      // The remainder is 0 .. y - 1: within the width when y - 1 is.
      const uint64_t m = uint64_t(y - 1);
      if ((o.code == C::Fix_wrap_u ? Prims::wrap_unsigned(o.sh, m) : Prims::wrap_signed(o.sh, m)) != m) return false;
      x = a[0];
      return true;
    }
    if ((o.code == C::Fix_mul_u || o.code == C::Fix_mul_s) && o.sh != 0) {
      const C::Code xor_code = o.code == C::Fix_mul_u ? C::Fix_xor_u : C::Fix_xor_s;
      const int at = last(a[0]) ? 0 : last(a[1]) ? 1 : -1;
      if (at < 0 || ops.back().code != xor_code || ops.back().sh != o.sh) return false;
      ops.back().code = o.code == C::Fix_mul_u ? C::Fix_xor_mul_u : C::Fix_xor_mul_s;
      thirds.back() = a[1 - at];
      x = a[at];
      return true;
    }
    return false;
  }
  // The tree `c`, whose value is of any kind.
  bool root(const Code* c, K& k) {
    const Code* p = c;
    while (p->op == Rt_op::Site) p = p->inner;
    Rnum_op o{};
    bool is_signed = false;
    if (!kind_of(p, o, is_signed)) return false;
    k = result_kind(o.code);
    Arg x;
    return node(c, k, x);
  }
  bool finish() {
    for (size_t i = 0; i < ops.size(); ++i) {
      const auto place = [&](Arg x) {
        return uint8_t(x.where == Arg::Read      ? x.i
                       : x.where == Arg::Literal ? reads.size() + x.i
                                                 : reads.size() + lits.size() + x.i);
      };
      ops[i].a = place(args[i].first);
      ops[i].b = place(args[i].second);
      ops[i].c = place(thirds[i]);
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
  bool is_signed = false;
  if (!kind_of(c, o, is_signed)) return false;
  switch (o.code) {
    // A value not finite is an error; so is a zero divisor.
    case C::Dbl_round: case C::Dbl_floor: case C::Dbl_ceiling: case C::Dbl_truncate:
    case C::Fix_div_u: case C::Fix_mod_u: case C::Int_div: case C::Int_mod:
      return false;
    default: break;
  }
  for (uint32_t i = 0; i < c->count; ++i)
    if (!cannot_fail(c->kids[i])) return false;
  return true;
}

bool typed_prim(const Code* c) {
  Rnum_op o{};
  bool is_signed = false;
  return kind_of(c, o, is_signed) && (o.code < C::Int_add || o.code > C::Int_cmp);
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
  Builder b{scope, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  K k = K::Int;
  if (!b.root(c, k) || !b.finish()) return nullptr;
  b.ops.push_back(Rnum_op{});  // End
  auto* p = static_cast<Rnum*>(Gc_heap::alloc(sizeof(Rnum)));
  p->nreads = uint8_t(b.reads.size());
  p->nlits = uint8_t(b.lits.size());
  p->nclear = uint8_t(b.clear.size());
  p->result = k;
  for (size_t i = 0; i < b.read_kinds.size(); ++i)
    if (b.read_kinds[i] == K::Dbl) p->dbl_reads |= uint32_t(1) << i;
  p->ops = gc_copy(b.ops);
  p->reads = gc_copy(b.reads);
  p->lits = gc_copy(b.lits);
  p->clear = gc_copy(b.clear);
  return p;
}

// The operations from `o` on the words `W`, their values from `to` on; past the last value,
// or null when an operation cannot compute (the primitive then computes it).
[[gnu::noinline]] static uint64_t* compute(const Rnum_op* o, const uint64_t* W, uint64_t* to) {
  // Each operation jumps to the next one's code: no loop test, no switch.
  static void* const labels[] = {
      &&end,
      &&dbl_add, &&dbl_sub, &&dbl_mul, &&dbl_div, &&dbl_pow,
      &&dbl_neg, &&dbl_sqrt, &&dbl_exp, &&dbl_ln, &&dbl_sin, &&dbl_cos, &&dbl_tan,
      &&dbl_eq, &&dbl_ne, &&dbl_lt, &&dbl_gt, &&dbl_le, &&dbl_ge,
      &&to_double, &&dbl_round, &&dbl_floor, &&dbl_ceiling, &&dbl_truncate,
      &&int_add, &&int_sub, &&int_mul, &&int_div, &&int_mod,
      &&int_eq, &&int_ne, &&int_lt, &&int_gt, &&int_le, &&int_ge, &&int_cmp,
      &&fix_val,
      &&fix_wrap_u, &&fix_wrap_s, &&fix_neg_u, &&fix_neg_s, &&fix_complement_u, &&fix_complement_s,
      &&fix_add_u, &&fix_add_s, &&fix_sub_u, &&fix_sub_s, &&fix_mul_u, &&fix_mul_s,
      &&fix_and_u, &&fix_and_s, &&fix_or_u, &&fix_or_s, &&fix_xor_u, &&fix_xor_s,
      &&fix_div_u, &&fix_div_s, &&fix_mod_u, &&fix_mod_s,
      &&fix_xor_mul_u, &&fix_xor_mul_s,
  };
  static_assert(sizeof labels / sizeof labels[0] == size_t(Rnum_op::Fix_xor_mul_s) + 1);
#define ZORV_A W[o->a]
#define ZORV_B W[o->b]
#define ZORV_X bits_dbl(W[o->a])
#define ZORV_Y bits_dbl(W[o->b])
#define ZORV_NEXT \
  ++to;           \
  ++o;            \
  goto* labels[o->code]
#define ZORV_DBL(name, expr)     \
  name:                          \
  *to = dbl_bits(expr);          \
  ZORV_NEXT;
#define ZORV_CMP(name, expr)     \
  name:                          \
  *to = uint64_t(expr);          \
  ZORV_NEXT;
#define ZORV_ROUND(name, f)                                              \
  name: {                                                                \
    /* Not finite (an error) or beyond int64 (a big number): the primitive's. */ \
    const double r = f(ZORV_X);                                          \
    if (!(std::fabs(r) < 9.2e18)) return nullptr;                          \
    *to = uint64_t(int64_t(r));                                          \
    ZORV_NEXT;                                                           \
  }
#define ZORV_INT(name, builtin)                                                    \
  name: {                                                                          \
    int64_t r;                                                                     \
    if (builtin(int64_t(ZORV_A), int64_t(ZORV_B), &r)) return nullptr;               \
    *to = uint64_t(r);                                                             \
    ZORV_NEXT;                                                                     \
  }
#define ZORV_DIV(name, div)                                                        \
  name: {                                                                          \
    int64_t r;                                                                     \
    if (!Engine::int_div_mod(int64_t(ZORV_A), int64_t(ZORV_B), r, div)) return nullptr; \
    *to = uint64_t(r);                                                             \
    ZORV_NEXT;                                                                     \
  }
  // A fixed-width operation on the low bits `x` and `y`, wrapped: unsigned (a 64-bit value
  // beyond int64 is a big number: the primitive's) and signed.
#define ZORV_FIX(name, expr)                                        \
  name##_u: {                                                       \
    const uint64_t x = ZORV_A, y = ZORV_B;                          \
    (void)y;                                                        \
    const uint64_t r = Prims::wrap_unsigned(o->sh, expr);           \
    if (int64_t(r) < 0) return nullptr;                               \
    *to = r;                                                        \
    ZORV_NEXT;                                                      \
  }                                                                 \
  name##_s: {                                                       \
    const uint64_t x = ZORV_A, y = ZORV_B;                          \
    (void)y;                                                        \
    *to = Prims::wrap_signed(o->sh, expr);                          \
    ZORV_NEXT;                                                      \
  }
  // fixDiv, fixMod: the Int quotient or remainder wrapped (a zero divisor is the primitive's
  // error).
#define ZORV_FIX_DIV(name, div)                                                        \
  name##_u: {                                                                          \
    int64_t q;                                                                         \
    if (!Engine::int_div_mod(int64_t(ZORV_A), int64_t(ZORV_B), q, div)) return nullptr;  \
    const uint64_t r = Prims::wrap_unsigned(o->sh, uint64_t(q));                       \
    if (int64_t(r) < 0) return nullptr;                                                  \
    *to = r;                                                                           \
    ZORV_NEXT;                                                                         \
  }                                                                                    \
  name##_s: {                                                                          \
    int64_t q;                                                                         \
    if (!Engine::int_div_mod(int64_t(ZORV_A), int64_t(ZORV_B), q, div)) return nullptr;  \
    *to = Prims::wrap_signed(o->sh, uint64_t(q));                                      \
    ZORV_NEXT;                                                                         \
  }

  goto* labels[o->code];
  ZORV_DBL(dbl_add, ZORV_X + ZORV_Y)
  ZORV_DBL(dbl_sub, ZORV_X - ZORV_Y)
  ZORV_DBL(dbl_mul, ZORV_X * ZORV_Y)
  ZORV_DBL(dbl_div, ZORV_X / ZORV_Y)
  ZORV_DBL(dbl_pow, std::pow(ZORV_X, ZORV_Y))
  ZORV_DBL(dbl_neg, -ZORV_X)
  ZORV_DBL(dbl_sqrt, std::sqrt(ZORV_X))
  ZORV_DBL(dbl_exp, std::exp(ZORV_X))
  ZORV_DBL(dbl_ln, std::log(ZORV_X))
  ZORV_DBL(dbl_sin, std::sin(ZORV_X))
  ZORV_DBL(dbl_cos, std::cos(ZORV_X))
  ZORV_DBL(dbl_tan, std::tan(ZORV_X))
  ZORV_CMP(dbl_eq, ZORV_X == ZORV_Y)
  ZORV_CMP(dbl_ne, ZORV_X != ZORV_Y)
  ZORV_CMP(dbl_lt, ZORV_X < ZORV_Y)
  ZORV_CMP(dbl_gt, ZORV_X > ZORV_Y)
  ZORV_CMP(dbl_le, ZORV_X <= ZORV_Y)
  ZORV_CMP(dbl_ge, ZORV_X >= ZORV_Y)
  ZORV_DBL(to_double, double(int64_t(ZORV_A)))  // rounds to nearest, ties to even
  ZORV_ROUND(dbl_round, std::round)
  ZORV_ROUND(dbl_floor, std::floor)
  ZORV_ROUND(dbl_ceiling, std::ceil)
  ZORV_ROUND(dbl_truncate, std::trunc)
  ZORV_INT(int_add, __builtin_add_overflow)
  ZORV_INT(int_sub, __builtin_sub_overflow)
  ZORV_INT(int_mul, __builtin_mul_overflow)
  ZORV_DIV(int_div, true)
  ZORV_DIV(int_mod, false)
  ZORV_CMP(int_eq, int64_t(ZORV_A) == int64_t(ZORV_B))
  ZORV_CMP(int_ne, int64_t(ZORV_A) != int64_t(ZORV_B))
  ZORV_CMP(int_lt, int64_t(ZORV_A) < int64_t(ZORV_B))
  ZORV_CMP(int_gt, int64_t(ZORV_A) > int64_t(ZORV_B))
  ZORV_CMP(int_le, int64_t(ZORV_A) <= int64_t(ZORV_B))
  ZORV_CMP(int_ge, int64_t(ZORV_A) >= int64_t(ZORV_B))
  ZORV_CMP(int_cmp, int64_t(ZORV_A) < int64_t(ZORV_B) ? -1 : ZORV_A == ZORV_B ? 0 : 1)
fix_val:
  *to = ZORV_A;
  ZORV_NEXT;
  ZORV_FIX(fix_wrap, x)
  ZORV_FIX(fix_neg, uint64_t(0) - x)
  ZORV_FIX(fix_complement, ~x)
  ZORV_FIX(fix_add, x + y)
  ZORV_FIX(fix_sub, x - y)
  ZORV_FIX(fix_mul, x * y)
  ZORV_FIX(fix_and, x & y)
  ZORV_FIX(fix_or, x | y)
  ZORV_FIX(fix_xor, x ^ y)
  ZORV_FIX_DIV(fix_div, true)
  ZORV_FIX_DIV(fix_mod, false)
  // Fused only below 64 bits: the unsigned value is never beyond int64.
fix_xor_mul_u:
  *to = Prims::wrap_unsigned(o->sh, (ZORV_A ^ ZORV_B) * W[o->c]);
  ZORV_NEXT;
fix_xor_mul_s:
  *to = Prims::wrap_signed(o->sh, (ZORV_A ^ ZORV_B) * W[o->c]);
  ZORV_NEXT;
#undef ZORV_A
#undef ZORV_B
#undef ZORV_X
#undef ZORV_Y
#undef ZORV_NEXT
#undef ZORV_DBL
#undef ZORV_CMP
#undef ZORV_ROUND
#undef ZORV_INT
#undef ZORV_DIV
#undef ZORV_FIX
#undef ZORV_FIX_DIV

end:
  return to;
}

// The value a word of the kind `k` holds.
Value value_of(K k, uint64_t r) {
  switch (k) {
    case K::Int: return Value::int_(int64_t(r));
    case K::Dbl: return Value::dbl(bits_dbl(r));
    case K::Bool: return Value::boolean(r != 0);
    case K::Ordering: break;
  }
  return Prims::ordering(int(int64_t(r)));
}

// A slot's value as a word of the kind `k`, a computed cell followed; false when it is not one.
[[gnu::always_inline]] inline bool word_of(Value v, K k, uint64_t& w) {
  if (v.is(VKind::Thunk)) {
    const Value* d = v.done_value();
    if (d == nullptr) return false;
    v = *d;
  }
  if (k == K::Dbl) {
    if (!v.is(VKind::Double)) return false;
    w = dbl_bits(v.as_double());
    return true;
  }
  if (!v.is_small_int()) return false;
  w = uint64_t(v.small());
  return true;
}

bool run(const Rnum& p, Value* R, Value& out, bool empty) {
  uint64_t W[max_values];  // written before read
  for (uint32_t i = 0; i < p.nreads; ++i)
    if (!word_of(R[p.reads[i]], (p.dbl_reads >> i) & 1 ? K::Dbl : K::Int, W[i])) return false;
  uint64_t* to = W + p.nreads;
  for (uint32_t i = 0; i < p.nlits; ++i) {
    *to++ = p.lits[i];
    asm("");  // a few words: a plain loop, not a string copy
  }

  to = compute(p.ops, W, to);
  if (to == nullptr) return false;
  out = value_of(p.result, to[-1]);
  if (empty) empty_last_reads(p, R);
  return true;
}

bool turns(const Rnum_turns& t, Value* R, int64_t& steps, int64_t mark) {
  uint64_t W[2 * max_values];  // written before read
  for (uint32_t j = 0; j < t.nparams; ++j)
    if (t.need[j] != Rnum_turns::none && !word_of(R[j], K(t.need[j]), W[j])) return false;
  for (uint32_t i = 0; i < t.nlits; ++i) {
    W[t.nparams + i] = t.lits[i];
    asm("");  // a few words: a plain loop, not a string copy
  }
  // The turn's fields held here: the program writes through `W`, so they would be read
  // again after each run.
  const int64_t turn = t.turn;
  const uint64_t k = uint64_t(t.k);
  const uint64_t* const p_at = W + t.a;
  const uint64_t* const q_at = t.b_imm ? &k : W + t.b;
  const uint8_t loop_when = t.loop_on_true ? t.true_when : uint8_t(~t.true_when);  // bit 0 <, 1 ==, 2 >
  const Rnum_op* const ops = t.ops;
  uint64_t* const values = W + t.first_result;
  const uint32_t nchanged = t.nchanged;
  const uint8_t* const changed = t.changed;
  const uint8_t* const src = t.src;
  int64_t st = steps;
  bool any = false;
  while (st - turn > mark) {
    const int64_t p = int64_t(*p_at), q = int64_t(*q_at);
    if (((loop_when >> (1 + (p > q) - (p < q))) & 1) == 0) break;
    if (compute(ops, W, values) == nullptr) break;
    st -= turn;
    // Each new word is an operation's value, never a parameter's: written at once.
    for (uint32_t j = 0; j < nchanged; ++j) W[changed[j]] = W[src[j]];
    any = true;
  }
  if (!any) return false;
  steps = st;
  for (uint32_t j = 0; j < t.nchanged; ++j) R[t.changed[j]] = value_of(t.kind[t.changed[j]], W[t.changed[j]]);
  return true;
}

const Rnum_turns* build_turns(const Rkernel& k, const Rloop_branch& br, uint32_t turn) {
  if (k.ncons != 0 || k.nparams > 16 || k.nops > 16 || (br.b_imm && !br.k.is_small_int())) return nullptr;
  auto* t = static_cast<Rnum_turns*>(Gc_heap::alloc(sizeof(Rnum_turns)));
  new (t) Rnum_turns();
  t->nparams = k.nparams;
  std::fill(std::begin(t->need), std::end(t->need), Rnum_turns::none);
  const auto need = [&](uint32_t j, K kind) {
    if (t->need[j] != Rnum_turns::none && t->need[j] != uint8_t(kind)) return false;
    t->need[j] = uint8_t(kind);
    return true;
  };
  // The words: the parameters, the literals (counted first), then the operations' values.
  size_t nlits = 0;
  for (uint32_t i = 0; i < k.nops; ++i) {
    const Rkop& o = k.ops[i];
    nlits += o.num != nullptr ? o.num->nlits : size_t(o.a_imm) + size_t(o.b_imm);
  }
  std::vector<uint64_t> lits;
  std::vector<Rnum_op> ops;
  const size_t first = k.nparams + nlits;
  uint8_t value_at[16];  // the word of each kernel operation's value
  K value_kind[16];
  const auto word = [&](Rkval v, K kind, uint8_t& w) {
    switch (v.kind) {
      case Rkval::Param: w = v.i; return need(v.i, kind);
      case Rkval::Arith:
      case Rkval::Num: w = value_at[v.i]; return value_kind[v.i] == kind;
      default: return false;
    }
  };
  const auto literal = [&](int64_t x) {
    lits.push_back(uint64_t(x));
    return uint8_t(k.nparams + lits.size() - 1);
  };
  for (uint32_t i = 0; i < k.nops; ++i) {
    const Rkop& o = k.ops[i];
    if (o.num == nullptr) {
      Rnum_op r{};
      r.code = Op(o.op) == Op::add ? C::Int_add : Op(o.op) == Op::sub ? C::Int_sub : C::Int_mul;
      if (o.a_imm) r.a = literal(o.ka);
      else if (!word(o.a, K::Int, r.a)) return nullptr;
      if (o.b_imm) r.b = literal(o.kb);
      else if (!word(o.b, K::Int, r.b)) return nullptr;
      value_at[i] = uint8_t(first + ops.size());
      value_kind[i] = K::Int;
      ops.push_back(r);
      continue;
    }
    // The tree's program with its words renumbered: its slots are the parameters'.
    const Rnum& p = *o.num;
    const size_t lit0 = k.nparams + lits.size(), res0 = first + ops.size();
    for (uint32_t l = 0; l < p.nlits; ++l) lits.push_back(p.lits[l]);
    uint8_t read_word[max_values];
    for (uint32_t r = 0; r < p.nreads; ++r)
      if (!word(o.num_reads[r], (p.dbl_reads >> r) & 1 ? K::Dbl : K::Int, read_word[r])) return nullptr;
    const auto place = [&](uint8_t x) {
      return uint8_t(x < p.nreads ? read_word[x] : x < p.nreads + p.nlits ? lit0 + (x - p.nreads) : res0 + (x - p.nreads - p.nlits));
    };
    for (const Rnum_op* q = p.ops; q->code != C::End; ++q) {
      Rnum_op r = *q;
      r.a = place(q->a);
      r.b = place(q->b);
      if (q->code >= C::Fix_xor_mul_u) r.c = place(q->c);
      ops.push_back(r);
    }
    value_at[i] = uint8_t(first + ops.size() - 1);
    value_kind[i] = p.result;
  }
  if (first + ops.size() > size_t(2 * max_values)) return nullptr;
  // The `if`'s operands, then the arguments.
  if (!need(br.a, K::Int) || (!br.b_imm && !need(br.b, K::Int))) return nullptr;
  std::vector<uint8_t> changed, src;
  for (uint32_t c = 0; c < k.nchanged; ++c) {
    const uint8_t j = k.changed[c];
    const Rkval v = k.args[j];
    if (v.kind != Rkval::Arith && v.kind != Rkval::Num) return nullptr;
    if (t->need[j] != Rnum_turns::none && t->need[j] != uint8_t(value_kind[v.i])) return nullptr;
    t->kind[j] = value_kind[v.i];
    changed.push_back(j);
    src.push_back(value_at[v.i]);
  }
  ops.push_back(Rnum_op{});  // End
  t->nlits = uint8_t(lits.size());
  t->nchanged = uint8_t(changed.size());
  t->first_result = uint8_t(first);
  t->true_when = br.true_when;
  t->loop_on_true = br.loop_on_true;
  t->b_imm = br.b_imm;
  t->a = uint8_t(br.a);
  t->b = uint8_t(br.b);
  t->k = br.b_imm ? br.k.small() : 0;
  t->turn = turn;
  t->ops = gc_copy(ops);
  t->lits = gc_copy(lits);
  t->changed = gc_copy(changed);
  t->src = gc_copy(src);
  return t;
}

void empty_last_reads(const Rnum& p, Value* R) {
  for (uint32_t i = 0; i < p.nclear; ++i) R[p.clear[i]] = Value();
}

}  // namespace zorv::Eval::machine_detail::Regs_num
