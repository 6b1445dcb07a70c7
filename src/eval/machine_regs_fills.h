// The turns of a loop that a Fill_stride or a Skip_scan makes at once (machine_regs_loop.h
// recognises the loops, machine_regs_blocks.cpp runs the instructions): how many, and the
// turns themselves, out of the threaded loop so that its registers stay its own.
#pragma once

#include "eval/machine_regs_loop.h"
#include "eval/machine_regs_ops.h"

#include <algorithm>
#include <cstdint>

namespace zorv::Eval::machine_detail::loop_ops {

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
  if (d <= 0 || j < 0 || uint64_t(j) >= len || (inclusive ? j > n : j >= n)) return 0;
  // (0 <= j <= n: n - j does not overflow)
  const int64_t holds = (n - j - (inclusive ? 0 : 1)) / d + 1;
  const int64_t within = int64_t((len - 1 - uint64_t(j)) / uint64_t(d)) + 1;
  return std::min({holds - 1, within, turns_before_check(room, turn)});
}

// The slot at the byte offset `off` of the turn's slots `S`.
inline Value& slot_at(Value* S, uint16_t off) { return *reinterpret_cast<Value*>(reinterpret_cast<char*>(S) + off); }

// The turns `stride_turns` allows of the loop whose Fill_stride is `f`, over the slots `S`,
// `room` steps before its back-edge's check: the elements written, the reference's value
// moved on; their steps (none when a slot's value is not as the loop's turns need it).
[[gnu::noinline]] inline int64_t fill_turns(const Li& f, Value* S, int64_t room) {
  const Value r = slot_at(S, f.dst), a = slot_at(S, f.a), n = slot_at(S, f.b), v = slot_at(S, f.c);
  Value d = slot_at(S, f.dst2);
  if (!r.is(VKind::Ref) || !a.is(VKind::Array)) return 0;
  if (const Value rc = slot_at(S, f.ref); !rc.is(VKind::Ref) || rc.ref() != r.ref()) return 0;
  if (f.left) {
    if (!d.is(VKind::Ref) || d.ref() == r.ref()) return 0;
    d = load(&d.ref()->value);
  }
  const Value j = load(&r.ref()->value);
  Array_obj* const arr = a.array();
  if (!Value::small_ints(j, n) || !d.is_small_int() || !plain(v) || (arr->unscanned && v.refers_to_heap()))
    return 0;
  const int64_t m = stride_turns(j.small(), n.small(), f.first_true, d.small(), arr->n, room, f.turn);
  if (m <= 0) return 0;
  const int64_t by = d.small();
  uint64_t i = uint64_t(j.small());
  for (int64_t t = 0; t < m; ++t, i += uint64_t(by)) arr->elems[i] = v;
  r.ref()->value = Value::int_(j.small() + m * by);
  return m * int64_t(f.turn);
}

// The turns of the loop whose Skip_scan is `f` that take the `if`'s second arm, up to the
// first that does not or would reach the back-edge's check (`room` steps ahead), over the
// slots `S`: the reference's value moved on; their steps. The turn that follows runs as
// instructions from its condition, which writes every slot that turn reads: a scan that
// ends at a turn taking the first arm is answered with one call, not a last skipping turn
// run as instructions and a second call that finds none.
[[gnu::noinline]] inline int64_t scan_turns(const Li& f, Value* S, int64_t room) {
  const Value r = slot_at(S, f.dst), a = slot_at(S, f.a), n = slot_at(S, f.b), d = slot_at(S, f.dst2);
  if (!r.is(VKind::Ref) || !a.is(VKind::Array)) return 0;
  if (const Value rc = slot_at(S, f.ref); !rc.is(VKind::Ref) || rc.ref() != r.ref()) return 0;
  const Value j = load(&r.ref()->value);
  if (!Value::small_ints(j, n) || !d.is_small_int() || d.small() <= 0) return 0;
  const Array_obj* const arr = a.array();
  const int64_t most = turns_before_check(room, f.turn);
  const int64_t bound = n.small(), by = d.small();
  int64_t i = j.small(), t = 0;  // turns `t` found taking the arm, the index `i` of the next
  // The `if`'s test as Br_con makes it: not the first arm's words, a constructor, the
  // second's (which are not the first's: those words alone, when the second is not `_`).
  const uint64_t f0 = f.first.raw0(), f1 = f.first.raw1(), s0 = f.second.raw0(), s1 = f.second.raw1();
  const bool wild = f.second_wild;
  while (t < most && (f.first_true ? i <= bound : i < bound) && uint64_t(i) < arr->n) {
    const Value x = arr->elems[i];
    if (wild ? (x.raw0() == f0 && x.raw1() == f1) || !x.is(VKind::Con) : x.raw0() != s0 || x.raw1() != s1) break;
    if (__builtin_add_overflow(i, by, &i)) break;
    ++t;
  }
  if (t == 0) return 0;
  r.ref()->value = Value::int_(j.small() + t * by);
  return t * int64_t(f.turn);
}

}  // namespace zorv::Eval::machine_detail::loop_ops
