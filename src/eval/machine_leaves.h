// Operands the engine computes without a frame: leaves (variables, Int literals), small-Int
// arithmetic and comparisons, constructor fields at hand.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

[[gnu::always_inline]] inline bool Engine::leaf_value(const Code* k, Value& out, int nest) {
  if (k->op == Rt_op::Prim) return nest > 0 && int_operand(k, out, nest);
  return plain_leaf(k, out);
}

// The general path evaluates again what fails here (an overflow, a zero divisor, an
// operand that is not a small Int): the operands are pure, so nothing is done twice.
inline bool Engine::nested_int_prim(const Code* p, Value& out, int nest) {
  return int_prim_on(p, out, [&](const Code* k, Value& v) __attribute__((always_inline)) { return leaf_value(k, v, nest); });
}

// Small-Int arithmetic or a comparison `p` whose operands `operand(kid, value)` computes,
// false when one of them cannot (the general path then evaluates it again). The operand
// lambdas are always inlined: these run on every loop turn and call, and the test build's
// -O1 would otherwise call each of them out of line.
template <typename Operand>
[[gnu::always_inline]] inline bool Engine::int_prim_on(const Code* p, Value& out, const Operand& operand) {
  if (p->small_int_op == 0 || p->count != 2) return false;
  Value a, b;
  if (!operand(p->kids[0], a) || !operand(p->kids[1], b)) return false;
  if (!small_int_prim(Op(p->small_int_op - 1), a, b)) return false;
  out = b;
  return true;
}

// Small-Int arithmetic or a comparison on leaf operands (n - 1, k < 2, i + j), computed
// without evaluating the operands through frames; false leaves it to the general path.
// The usual operands (variables, literals, arithmetic on them) are computed here, inline;
// deeper arithmetic goes through the recursive form.
[[gnu::always_inline]] inline bool Engine::leaf_int_prim(const Code* p, Value& out) {
  return int_prim_on(p, out, [&](const Code* k, Value& v) __attribute__((always_inline)) { return int_operand(k, v, nested_leaf_depth); });
}

// An operand of small-Int arithmetic with `nest` (at least 1) levels of arithmetic left
// under it: a leaf, or arithmetic on leaves computed here (`mod k 2` in `mod k 2 == 0`,
// `3 * k` in `3 * k + 1`); deeper arithmetic goes through the recursive form, whose
// answer this is in every case.
[[gnu::always_inline]] inline bool Engine::int_operand(const Code* k, Value& out, int nest) {
  if (k->op != Rt_op::Prim) return plain_leaf(k, out);
  if (k->small_int_op != 0 && k->count == 2 && (k->kids[0]->op == Rt_op::Prim || k->kids[1]->op == Rt_op::Prim))
    return nested_int_prim(k, out, nest - 1);
  return int_prim_on(k, out, [&](const Code* x, Value& v) __attribute__((always_inline)) { return plain_leaf(x, v); });
}

// The same among `locals`.
[[gnu::always_inline]] inline bool Engine::leaf_in(Env_cell* locals, const Code* k, Value& out) {
  if (k->op == Rt_op::Local) {
    out = cell_in(locals, k->index)->value;
    return !out.is(VKind::Thunk);
  }
  if (k->op == Rt_op::Int) {
    out = k->lit;
    return true;
  }
  return false;
}

// A constructor's field whose value is at hand: an evaluated variable, a literal, a
// constructor without fields. It takes the step its evaluation would have taken.
[[gnu::always_inline]] inline bool Engine::field_at_hand(const Code* k, Value& out) {
  switch (k->op) {
    case Rt_op::Local:
      if (!plain_leaf(k, out)) return false;
      break;
    case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: out = k->lit; break;
    case Rt_op::Con:
      if (k->count != 0) return false;
      out = Value::con(k->name);
      break;
    default: return false;
  }
  step_check(k->span);
  return true;
}

// A constructor with fields: its leading fields at hand are stored at once and the frame
// waits for the others (`code` is the next one); true when every field was at hand (the
// value is in `val`). Out of line, so that the new object's address never sits in the
// machine loop's own stack frame: the collector reads that frame as it is, and a copy
// left there kept the last cell built (the head of a list made by a loop) alive as long
// as the loop ran.
bool Engine::start_con() {
  Value* fields = Value::con_fields(code->name, code->count);
  uint32_t i = 0;
  while (i < code->count && field_at_hand(code->kids[i], fields[i])) ++i;
  if (i == code->count) {
    val = Value::con_sealed(code->name, fields, code->count);
    return true;
  }
  // What a return to the frame after a field at hand would have done.
  if (i > 0 && fr.size() + 1 <= user_call_depth) leave_user_calls(fr.size() + 1);
  push(Fk::Con, code, i + 1 < code->count ? env : Env{});
  fr.back().p = fields;
  fr.back().i = i;
  code = code->kids[i];
  return false;
}

// The floor quotient (`div`) or the remainder (`mod`, never negative) of two small Ints;
// false for a zero divisor (the table reports it) and for the one quotient past int64.
[[gnu::always_inline]] inline bool Engine::int_div_mod(int64_t x, int64_t y, int64_t& r, bool div) {
  if (y > 0 && (y & (y - 1)) == 0) {
    // A power of two (`mod k 2`, `div k 2`): the floor of the quotient is a shift, the
    // remainder a mask, without the divide instruction.
    r = div ? x >> __builtin_ctzll(uint64_t(y)) : x & (y - 1);
    return true;
  }
  if ((uint64_t(x) | uint64_t(y)) <= UINT32_MAX) {
    // Both non-negative and under 2^32 (a sieve's `x mod p`): a 32-bit division, several
    // times quicker than the 64-bit one, and truncation is the floor there.
    if (y == 0) return false;
    r = div ? int64_t(uint32_t(x) / uint32_t(y)) : int64_t(uint32_t(x) % uint32_t(y));
    return true;
  }
  if (y == 0 || (x == INT64_MIN && y == -1)) return false;
  int64_t q = x / y, m = x % y;
  if (m < 0) {
    if (y > 0) {
      q -= 1;
      m += y;
    } else {
      q += 1;
      m -= y;
    }
  }
  r = div ? q : m;
  return true;
}

// Int arithmetic, comparisons (intCmp's ordering too) and toInt on small operands, without
// the primitive table; false when an operand is not a small Int or the result overflows
// (the table decides).
[[gnu::always_inline]] inline bool Engine::small_int_prim(Op op, Value a, Value& b) {
  if (op == Op::toInt) {
    if (b.kind() > VKind::Nat || !b.is_small()) return false;
    b = Value::int_(b.small());
    return true;
  }
  if (!Value::small_ints(a, b)) return false;
  const int64_t x = a.small(), y = b.small();
  int64_t r = 0;
  switch (op) {
    case Op::add:
      if (__builtin_add_overflow(x, y, &r)) return false;
      break;
    case Op::sub:
      if (__builtin_sub_overflow(x, y, &r)) return false;
      break;
    case Op::mul:
      if (__builtin_mul_overflow(x, y, &r)) return false;
      break;
    case Op::div:
      if (!int_div_mod(x, y, r, true)) return false;
      break;
    case Op::mod:
      if (!int_div_mod(x, y, r, false)) return false;
      break;
    case Op::eq: b = x == y ? v_true : v_false; return true;
    case Op::ne: b = x != y ? v_true : v_false; return true;
    case Op::lt: b = x < y ? v_true : v_false; return true;
    case Op::gt: b = x > y ? v_true : v_false; return true;
    case Op::le: b = x <= y ? v_true : v_false; return true;
    case Op::ge: b = x >= y ? v_true : v_false; return true;
    case Op::intCmp: b = Prims::ordering(x < y ? -1 : x == y ? 0 : 1); return true;
    default: return false;
  }
  b = Value::int_(r);
  return true;
}

}  // namespace zorv::Eval::machine_detail
