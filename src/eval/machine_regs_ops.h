// The small operations of a loop's turns in register code (machine_regs_blocks.cpp): a value's
// test for being plain, a slot's load, an array's index in bounds, and small-Int division by a
// power of two, comparison and +, -, * with their overflow.
#pragma once

#include "eval/machine.h"

#include <algorithm>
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

// How many turns of `turn` steps each end before a back-edge's check, `room` steps ahead.
[[gnu::always_inline]] inline int64_t turns_before_check(int64_t room, uint32_t turn) {
  return room <= 0 ? 0 : (room - 1) / int64_t(turn);
}

// How many whole turns of `while x <= n` (`x < n` when not `inclusive`) `arr[x] := v;
// x := x + d` a Fill_stride makes at once from `x`'s value `j`: all but the last of the
// turns whose condition holds (that one runs as instructions, which then write the turn's
// slots), none past the first index out of `arr`'s bounds, and none whose end, `turn` steps
// each from `room` steps before the back-edge's check, would reach that check.
[[gnu::always_inline]] inline int64_t stride_turns(int64_t j, int64_t n, bool inclusive, int64_t d, uint64_t len,
                                                   int64_t room, uint32_t turn) {
  if (d <= 0 || j < 0) return 0;
  const __int128 last = inclusive ? __int128(n) : __int128(n) - 1;
  if (j > last || uint64_t(j) >= len) return 0;
  const __int128 holds = (last - j) / d + 1;
  const __int128 within = (__int128(len) - 1 - j) / d + 1;
  const __int128 m = std::min({holds - 1, within, __int128(turns_before_check(room, turn))});
  return int64_t(m);
}

}  // namespace zorv::Eval::machine_detail::loop_ops
