// The small operations of a loop's turns in register code (machine_regs_blocks.cpp): a value's
// test for being plain, a slot's load, an array's index in bounds, and small-Int division by a
// power of two, comparison and +, -, * with their overflow.
#pragma once

#include "eval/machine.h"

#include <cstring>

namespace zorv::Eval::machine_detail::loop_ops {

// A value that a statement binds or passes on in place: neither a cell nor a computation.
inline bool plain(Value v) { return !v.is(VKind::Thunk) && !v.is(VKind::Comp); }

// A value read word by word, held in two general registers: a slot written by the
// instruction before (two 8-byte stores) is then read back through store forwarding, where
// a 16-byte load of it would wait for both stores to reach the cache.
[[gnu::always_inline]] inline Value load(const Value* p) {
  uint64_t w[2];
  std::memcpy(&w[0], p, 8);
  std::memcpy(&w[1], reinterpret_cast<const char*>(p) + 8, 8);
  asm("" : "+r"(w[0]), "+r"(w[1]));
  Value v;
  std::memcpy(static_cast<void*>(&v), &w[0], 8);
  std::memcpy(reinterpret_cast<char*>(static_cast<void*>(&v)) + 8, &w[1], 8);
  return v;
}

// The array `a` and the index `k` of an element read or written in place: an array and a
// small Int within its bounds (`arr`, `i`).
[[gnu::always_inline]] inline bool in_bounds(Value a, Value k, Array_obj*& arr, uint64_t& i) {
  if (!a.is(VKind::Array) || !k.is_small_int()) return false;
  arr = a.array();
  i = uint64_t(k.small());
  return i < arr->n;
}

// `div` (or `mod`) of `x` by the constant 2^shift into `y`, as `small_int_prim` computes it:
// the floor of the quotient a shift, the remainder a mask.
[[gnu::always_inline]] inline bool by_shift(bool div, uint8_t shift, Value x, Value& y) {
  if (!x.is_small_int()) return false;
  const int64_t v = x.small();
  y = Value::int_(div ? v >> shift : v & ((int64_t(1) << shift) - 1));
  return true;
}

// A comparison of two small Ints by the outcomes it holds True for (`outcomes_of`: bit 0
// when the left is less, 1 when they are equal, 2 when it is greater), without a branch.
[[gnu::always_inline]] inline bool compare(uint8_t outcomes, int64_t l, int64_t r) {
  return (outcomes >> (int(l > r) - int(l < r) + 1)) & 1;
}

// `l + r`, `l - r` or `l * r` by the `small_int_op` `op` into `out`; true when it overflows.
[[gnu::always_inline]] inline bool plus_minus_times(uint8_t op, int64_t l, int64_t r, int64_t& out) {
  if (Op(op - 1) == Op::add) return __builtin_add_overflow(l, r, &out);
  if (Op(op - 1) == Op::sub) return __builtin_sub_overflow(l, r, &out);
  return __builtin_mul_overflow(l, r, &out);
}

}  // namespace zorv::Eval::machine_detail::loop_ops
