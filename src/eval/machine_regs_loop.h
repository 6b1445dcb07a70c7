// The instructions of a loop's turns in register code (machine_regs_blocks.cpp lays them
// out and runs them), and the pass that puts an instruction doing a short row of them at
// once before that row.
#pragma once

#include "eval/machine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorv::Eval::machine_detail {

struct Loop_exit;

namespace loop_ops {

// An instruction of a loop's turns: the statements of its blocks laid out in one run (the
// condition's, its test, the body's, then back to the condition), the
// arms of an `if` as jumps, nested arithmetic through temporaries and every operand a slot
// (a constant's slot is filled as the loop starts). `pre` steps are taken before it (those of
// statements before it that needed no instruction), `post` once it is done; an instruction
// that cannot compute its statement in place leaves at `exit`, before that statement's step.
enum class Fo : uint8_t {
  Add, Sub, Mul, Div, Mod, Arith, Br_cmp, Br_con, Check, Move, Read_ref, Write_ref, Get_arr, Set_arr,
  Jump, Steps, Leave,
  Ref_update,  // `r <- readRef x; v <- r op y; x := v` at once, else the three that follow
  Ref_add, Ref_sub, Ref_mul, Ref_div, Ref_mod,  // the same for one operation
  Ref_update2,  // the same for two of +, -, * in a row (`x := 3 * x + 1`), else the four after
  Ref_cmp,     // a condition `r <- readRef x; r op y` at once (False to `to`), else the two
  Mod_br,      // `mod x y` and the branch on its comparison with a slot at once, else the two
  Ref_mod_br,  // `r <- readRef x` and the Mod_br on `r` after it at once, else what follows
  // A reference read and the statement after it that takes its value, at once, else the
  // instructions after it (`ref_pair`):
  Ref_get_arr,    // `r <- readRef x; v <- getArr a r`
  Ref_set_arr,    // `r <- readRef x; setArr a r v`
  Ref_copy,       // `r <- readRef x; y := r`
  Ref_update_rr,  // `r <- readRef x; q <- readRef y; v <- r op q; z := v` (or `q op r`)
  Ref_cmp_rr,     // the condition `r <- readRef x; q <- readRef y; r op q` (False to `to`)
  // A loop's whole turns that write one value into an array at a reference's index and step
  // that reference up (`stride_fill`), made at once before its condition; then what follows:
  Fill_stride,
  // A loop's whole turns that read an array's element at a reference's index, take the arm
  // of an `if` on it that only steps that reference up (`skip_scan`), made at once before
  // its condition; then what follows:
  Skip_scan,
  Cond_cmp,   // the condition's value, a comparison: on False to `to` (End)
  Cond_test,  // the condition's value in slot `a`: False to `to` (End, or past an inner loop);
              // not a Bool, ends here
  Loop_start,  // an inner loop's statement, its steps before
  Inner_end,   // an inner loop's turn done: its next one (at `to`) when its steps and the
               // outer turn's stay before the next check
  Turn_end,   // a turn done: the next one when its steps stay before the next check
  End,        // the condition was False
};
constexpr uint16_t no_slot = 0xffff;
constexpr uint8_t no_shift = 0xff;

struct Li {
  Fo k = Fo::End;
  bool in_cond = false;  // it is the condition's
  uint8_t op = 0;        // Arith, Br_cmp, Cond_cmp: the `small_int_op`
  uint8_t outcomes = 0;  // Br_cmp, Cond_cmp, Ref_cmp: the comparison's (`outcomes_of`)
  bool first_true = false;  // Br_cmp: the first arm is taken on True
  bool second_wild = false;  // Br_con: any constructor takes the second arm
  bool left = false;         // Ref_update: the reference's value is the left operand;
                             // Ref_update_rr: the operation is +, - or *
  bool inner = false;        // Cond_test: an inner loop's, whose False goes on at `to`
  uint16_t dst = no_slot;  // the slot written (Jump: with `a`'s value, when set)
  uint16_t a = 0, b = 0, c = 0;
  uint16_t ref = 0;  // Ref_mod_br, Ref_get_arr, Ref_set_arr, Ref_update_rr (the second): the reference
                     // read; Ref_update2: the second operation's operand
  uint8_t op2 = 0;      // Ref_update2: the second operation (`small_int_op`)
  bool left2 = false;   // Ref_update2: the first one's result is the second's left operand
  uint16_t dst2 = 0;    // Ref_update2: the second operation's result; Ref_get_arr: the element's
                        // slot; Ref_update_rr, Ref_cmp_rr: the second read's
  uint8_t shift = no_shift;  // div, mod: the divisor is the constant 2^shift
  uint16_t pre = 0, post = 0;
  uint16_t next = 0;  // `post` and the next instruction's `pre`, taken as it goes on there
  uint32_t to = 0;  // Br_cmp, Br_con: the second arm; Jump, Inner_end: where it goes
  uint32_t turn = 0;  // Inner_end: the most steps a turn of the inner loop takes
  const Loop_exit* exit = nullptr;
  Value first, second;  // Br_con: the words that pick the arms
};

// The slots `i` names as byte offsets into the turn's slots, which run_turn reads without
// scaling them: the layout's last step.
inline void slots_as_offsets(Li& i) {
  const auto offset = [](uint16_t& s) {
    if (s != no_slot) s = uint16_t(s * sizeof(Value));
  };
  offset(i.a);
  offset(i.b);
  offset(i.dst);
  offset(i.ref);
  offset(i.dst2);
  if (i.k != Fo::Ref_cmp) offset(i.c);  // (Ref_cmp's `c` counts its steps)
}

bool mod_branch(const Li& m, const Li& br, Li& f);
bool two_ops(const Li& r, const Li& x, const Li& y, const Li& w, Li& f);
size_t ref_pair(const std::vector<Li>& code, size_t j, const std::vector<bool>& target, Li& f);
bool stride_fill(const std::vector<Li>& code, size_t j, Li& f);
bool skip_scan(const std::vector<Li>& code, size_t j, Li& f);

// A reference read, arithmetic on its value and the write of the result to the same
// reference (`x := x + 1`), in a row that no jump enters past its start, get one
// instruction before them that does the three when all goes as expected, then steps past
// them; otherwise the three run in turn and leave where they would. Jumps are moved along.
// `pairs`: a reference read and the statement that takes its value too (`ref_pair`); the
// instructions of such a row get no other instruction before them.
inline bool jumps(Fo k) {
  return k == Fo::Jump || k == Fo::Br_cmp || k == Fo::Br_con || k == Fo::Cond_cmp || k == Fo::Cond_test ||
         k == Fo::Ref_cmp || k == Fo::Mod_br || k == Fo::Ref_mod_br || k == Fo::Inner_end || k == Fo::Ref_cmp_rr;
}
// `fills`, `scans`: a loop whose turns `stride_fill` (`skip_scan`) makes at once gets its
// Fill_stride (Skip_scan) first.
inline void fuse_updates(std::vector<Li>& code_, bool pairs, bool fills, bool scans) {
  std::vector<bool> target(code_.size() + 1, false);
  for (const Li& i : code_)
    if (jumps(i.k)) target[i.to] = true;
  std::vector<Li> out;
  std::vector<uint32_t> at(code_.size() + 1, 0);
  size_t row_end = 0;  // the end of a pair's row
  for (size_t j = 0; j < code_.size(); ++j) {
    at[j] = uint32_t(out.size());
    const Li& r = code_[j];
    if (Li f; fills && stride_fill(code_, j, f)) out.push_back(f);
    if (Li f; scans && skip_scan(code_, j, f)) out.push_back(f);
    if (Li f; j >= row_end && pairs) {
      if (const size_t n = ref_pair(code_, j, target, f)) {
        out.push_back(f);
        row_end = j + n;
      }
    }
    if (j < row_end) {
      out.push_back(r);
      continue;
    }
    if (r.k == Fo::Read_ref && j + 2 < code_.size() && !target[j + 1] && !target[j + 2]) {
      // (a Cond_cmp is followed by at least the body's Turn_end)
      const Li& x = code_[j + 1];
      const Li& w = code_[j + 2];
      const bool arith = x.k == Fo::Add || x.k == Fo::Sub || x.k == Fo::Mul || x.k == Fo::Div ||
                         x.k == Fo::Mod || x.k == Fo::Arith;
      if (arith && (x.a == r.dst || x.b == r.dst) && w.k == Fo::Write_ref && w.a == r.a && w.b == x.dst &&
          x.dst != r.a && r.dst != r.a) {
        Li f;
        f.k = x.k == Fo::Add   ? Fo::Ref_add
              : x.k == Fo::Sub ? Fo::Ref_sub
              : x.k == Fo::Mul ? Fo::Ref_mul
              : x.k == Fo::Div ? Fo::Ref_div
              : x.k == Fo::Mod ? Fo::Ref_mod
                               : Fo::Ref_update;
        f.in_cond = r.in_cond;
        f.op = x.op;
        f.left = x.a == r.dst;
        f.a = r.a;
        f.b = f.left ? x.b : x.a;
        f.dst = r.dst;
        f.c = x.dst;
        f.to = uint32_t(r.post + x.pre + x.post + w.pre + w.post);  // the steps of the three
        out.push_back(f);
      } else if (Li f; j + 3 < code_.size() && !target[j + 3] && two_ops(r, x, w, code_[j + 3], f)) {
        out.push_back(f);
      } else if (x.k == Fo::Cond_cmp && (x.a == r.dst || x.b == r.dst) && r.dst != r.a) {
        Li f = x;
        f.k = Fo::Ref_cmp;
        f.pre = f.post = 0;
        f.left = x.a == r.dst;
        f.a = r.a;
        f.b = f.left ? x.b : x.a;
        f.dst = r.dst;
        f.c = uint16_t(r.post + x.pre + x.post);  // the steps of the two
        out.push_back(f);
      }
    }
    if (r.k == Fo::Read_ref && j + 3 < code_.size() && !target[j + 1] && !target[j + 2]) {
      // A reference read and the Mod_br on its value (`if mod k 2 == 0`, `k` a var).
      const Li& x = code_[j + 1];
      Li f;
      if (mod_branch(x, code_[j + 2], f) && x.a == r.dst && x.b != r.dst && f.c != r.dst && r.dst != r.a) {
        f.k = Fo::Ref_mod_br;
        f.ref = r.a;
        f.post = uint16_t(r.post + x.pre + f.post);  // the steps of the three
        out.push_back(f);
      }
    }
    if (Li f; j + 1 < code_.size() && !target[j + 1] && mod_branch(r, code_[j + 1], f)) out.push_back(f);
    out.push_back(r);
  }
  at[code_.size()] = uint32_t(out.size());
  for (Li& i : out)
    if (jumps(i.k)) i.to = at[i.to];
  code_ = std::move(out);
}

// A reference read `r`, two of +, -, * on its value (`x`, then `y` on `x`'s result) and the
// write of that to the same reference (`w`): the Ref_update2 that does the four in `f`.
inline bool two_ops(const Li& r, const Li& x, const Li& y, const Li& w, Li& f) {
  const auto plus_minus_times = [](Fo k) { return k == Fo::Add || k == Fo::Sub || k == Fo::Mul; };
  if (!plus_minus_times(x.k) || !plus_minus_times(y.k) || w.k != Fo::Write_ref) return false;
  if ((x.a == r.dst) == (x.b == r.dst) || (y.a == x.dst) == (y.b == x.dst)) return false;
  const uint16_t o = y.a == x.dst ? y.b : y.a;
  if (o == r.dst || o == x.dst || w.a != r.a || w.b != y.dst) return false;
  if (r.dst == r.a || x.dst == r.a || y.dst == r.a || x.dst == r.dst || y.dst == r.dst || y.dst == x.dst)
    return false;
  f = Li();
  f.k = Fo::Ref_update2;
  f.in_cond = r.in_cond;
  f.a = r.a;
  f.dst = r.dst;
  f.op = x.op;
  f.left = x.a == r.dst;
  f.b = f.left ? x.b : x.a;
  f.c = x.dst;
  f.op2 = y.op;
  f.left2 = y.a == x.dst;
  f.ref = o;
  f.dst2 = y.dst;
  f.to = uint32_t(r.post + x.pre + x.post + y.pre + y.post + w.pre + w.post);  // the steps of the four
  return true;
}

// A reference read at `j` and the statement after it that takes its value, in a row that no
// jump enters past its start: the instruction that does them at once in `f`, and the
// row's length; 0 when they are not such a pair. An array's element at the index read
// (`p <- getArr arr i`, `arr[j] := False`), the value written to a reference (`a := b`),
// arithmetic on two references' values written to a reference (`j := j + i`, `r := mod
// a b`), or the condition comparing two references' values (`while m <= top`). No slot a
// part writes is one a later part reads a reference or an array from.
inline size_t ref_pair(const std::vector<Li>& code, size_t j, const std::vector<bool>& target, Li& f) {
  const Li& r = code[j];
  if (r.k != Fo::Read_ref || j + 1 >= code.size() || target[j + 1] || r.dst == r.a) return 0;
  const Li& x = code[j + 1];
  f = Li();
  f.in_cond = r.in_cond;
  f.dst = r.dst;
  if ((x.k == Fo::Get_arr || x.k == Fo::Set_arr) && x.b == r.dst && x.a != r.dst) {
    f.k = x.k == Fo::Get_arr ? Fo::Ref_get_arr : Fo::Ref_set_arr;
    f.ref = r.a;
    f.a = x.a;
    f.c = x.c;
    f.dst2 = x.dst;
    f.to = uint32_t(r.post + x.pre + x.post);  // the steps of the two
    return 2;
  }
  if (x.k == Fo::Write_ref && x.b == r.dst && x.a != r.dst) {
    f.k = Fo::Ref_copy;
    f.a = r.a;
    f.b = x.a;
    f.to = uint32_t(r.post + x.pre + x.post);
    return 2;
  }
  if (x.k != Fo::Read_ref || j + 3 >= code.size() || target[j + 2]) return 0;
  const Li& y = code[j + 2];
  // The two reads in `f`, the left operand's of `y` first: its reference and slot in `a` and
  // `dst`, the other's in `ref` and `dst2`.
  const auto two_reads = [&] {
    const Li& l = y.a == r.dst ? r : x;
    const Li& g = y.a == r.dst ? x : r;
    f.a = l.a;
    f.dst = l.dst;
    f.ref = g.a;
    f.dst2 = g.dst;
  };
  if (y.k == Fo::Cond_cmp) {
    // The condition compares the two values (`while m <= top`): the comparison's left
    // operand's read first. (A Cond_cmp is followed by at least the body's Turn_end.)
    if (x.dst == x.a || x.a == r.dst || x.dst == r.dst ||
        !((y.a == r.dst && y.b == x.dst) || (y.a == x.dst && y.b == r.dst)))
      return 0;
    f.k = Fo::Ref_cmp_rr;
    f.op = y.op;
    two_reads();
    f.to = y.to;
    f.post = uint16_t(r.post + x.pre + x.post + y.pre + y.post);  // the steps of the three
    return 3;
  }
  if (target[j + 3]) return 0;
  const Li& w = code[j + 3];
  const bool arith = y.k == Fo::Add || y.k == Fo::Sub || y.k == Fo::Mul || y.k == Fo::Div || y.k == Fo::Mod ||
                     y.k == Fo::Arith;
  const auto reads_ref = [&](uint16_t s) { return s == r.a || s == x.a || s == w.a; };
  if (!arith || w.k != Fo::Write_ref || w.b != y.dst || r.dst == x.dst || reads_ref(r.dst) || reads_ref(x.dst) ||
      reads_ref(y.dst) || y.dst == r.dst || y.dst == x.dst ||
      !((y.a == r.dst && y.b == x.dst) || (y.a == x.dst && y.b == r.dst)))
    return 0;
  f.k = Fo::Ref_update_rr;
  two_reads();
  f.op = y.op;
  f.left = y.k == Fo::Add || y.k == Fo::Sub || y.k == Fo::Mul;
  f.c = y.dst;
  f.b = w.a;
  f.to = uint32_t(r.post + x.pre + x.post + y.pre + y.post + w.pre + w.post);  // the steps of the four
  return 4;
}

// A loop's condition `r <- readRef x; r <= n` (or `<`, or `n >= r`, `n > r`) in `r0` and
// `cmp`: the slot of `n` in `bound`, and whether `n` is in the range.
inline bool counted_cond(const Li& r0, const Li& cmp, uint16_t& bound, bool& inclusive) {
  if (r0.k != Fo::Read_ref || cmp.k != Fo::Cond_cmp) return false;
  const Op op = Op(cmp.op - 1);
  if (cmp.a == r0.dst && cmp.b != r0.dst && (op == Op::le || op == Op::lt)) {
    inclusive = op == Op::le;
    bound = cmp.b;
    return true;
  }
  if (cmp.b == r0.dst && cmp.a != r0.dst && (op == Op::ge || op == Op::gt)) {
    inclusive = op == Op::ge;
    bound = cmp.a;
    return true;
  }
  return false;
}

// Whether `back` is the back-edge of the loop whose condition starts at `j`: an inner loop's
// Inner_end going back to it, or the outer loop's Turn_end (`j` 0); `inner` says which.
inline bool counted_back_edge(const Li& back, size_t j, bool& inner) {
  inner = back.k == Fo::Inner_end && back.to == j;
  return inner || (back.k == Fo::Turn_end && j == 0);
}

// Whether no slot of `kept` is one of the `nw` slots of `written`.
template <size_t K>
inline bool none_written(const uint16_t (&kept)[K], const uint16_t* written, size_t nw) {
  for (const uint16_t s : kept)
    if (std::find(written, written + nw, s) != written + nw) return false;
  return true;
}

// The steps of the instructions in [from, to).
inline uint32_t steps_between(const std::vector<Li>& code, size_t from, size_t to) {
  uint32_t steps = 0;
  for (size_t q = from; q < to; ++q) steps += uint32_t(code[q].pre) + code[q].post;
  return steps;
}

// The fields a Fill_stride and a Skip_scan share: the loop's exits from its first
// instruction `r0`, the counter `x` (the body's slot of it `xb`), the array, the bound, the
// step, whether the bound is in the range, a turn's steps and the inner loop's back-edge steps.
inline Li counted_op(Fo k, const Li& r0, uint16_t x, uint16_t xb, uint16_t arr, uint16_t bound, uint16_t by,
                     bool inclusive, uint32_t steps, const Li& back, bool inner) {
  Li f = Li();
  f.k = k;
  f.in_cond = r0.in_cond;
  f.exit = r0.exit;
  f.ref = x;
  f.dst = xb;
  f.a = arr;
  f.b = bound;
  f.dst2 = by;
  f.first_true = inclusive;
  f.turn = steps;
  f.to = inner ? back.turn : 0;
  return f;
}

// The loop whose condition's first instruction is at `j` (the outer loop's at 0, an inner
// loop's where its Inner_end goes back), when its turn is only
//   `r <- readRef x; r <= n` (or `<`, or `n >= r`, `n > r`),
//   `r <- readRef x; setArr a r v` (`v` a slot, or the loop's environment's value checked
//   and moved to one),
//   `r <- readRef x; q <- readRef y; s <- r + q; x := s` (the reads in either order, the
//   operands too; or `s <- r + d`, `d` a slot),
// and no slot the turn writes is one it reads `x`, `n`, `a`, `v`, `y` or `d` from: the
// Fill_stride that makes its turns at once in `f`. It names `x` in `ref` (the body's slot
// of it in `dst`: the two hold one reference when it runs), `a`, `n` in `b`,
// `v` in `c`, and `y` (`left`) or `d` in `dst2`; `first_true` when `n` is in the range;
// `turn` holds the steps of one turn, from its first instruction to the one that goes back
// to it, and `to` the inner loop's steps that its back-edge adds to the outer turn's.
inline bool stride_fill(const std::vector<Li>& code, size_t j, Li& f) {
  const size_t n = code.size();
  if (j + 8 > n) return false;
  const Li& r0 = code[j];
  const Li& cmp = code[j + 1];
  // A value of the loop's environment is checked to be plain and moved to a slot first.
  const bool moved = code[j + 2].k == Fo::Check && code[j + 3].k == Fo::Move && code[j + 3].a == code[j + 2].a;
  const size_t at_set = j + (moved ? 4 : 2);
  if (at_set + 6 > n) return false;
  const Li& r1 = code[at_set];
  const Li& set = code[at_set + 1];
  if (r1.k != Fo::Read_ref || set.k != Fo::Set_arr) return false;
  if (moved && set.c != code[j + 3].dst) return false;
  const uint16_t value = moved ? code[j + 2].a : set.c;
  const uint16_t x = r0.a;
  bool inclusive;
  uint16_t bound;
  if (!counted_cond(r0, cmp, bound, inclusive)) return false;
  // (the condition's block and the body's may each hold the reference in a slot of its own)
  const uint16_t xb = r1.a;
  if (set.b != r1.dst || set.a == r1.dst || set.c == r1.dst) return false;
  // The step: `x`'s value read, and `y`'s before or after it (or a slot `d` instead),
  // added, the sum written back to `x`.
  size_t k = at_set + 2;
  uint16_t xv = no_slot, yv = no_slot, by = no_slot;
  uint16_t written[6] = {r0.dst, r1.dst};
  uint32_t nw = 2;
  if (moved) written[nw++] = code[j + 3].dst;
  while (k < n && code[k].k == Fo::Read_ref && nw < (moved ? 5u : 4u)) {
    const Li& rd = code[k++];
    if (rd.a == xb && xv == no_slot) {
      xv = rd.dst;
    } else if (rd.a != xb && yv == no_slot) {
      yv = rd.dst;
      by = rd.a;
    } else {
      return false;
    }
    written[nw++] = rd.dst;
  }
  if (xv == no_slot || xv == yv || k + 2 >= n) return false;
  const Li& add = code[k];
  const Li& w = code[k + 1];
  const Li& back = code[k + 2];
  if (add.k != Fo::Add || (add.a == xv) == (add.b == xv)) return false;
  const uint16_t other = add.a == xv ? add.b : add.a;
  if (yv == no_slot) by = other;
  else if (other != yv) return false;
  written[nw++] = add.dst;
  if (w.k != Fo::Write_ref || w.a != xb || w.b != add.dst) return false;
  bool inner;
  if (!counted_back_edge(back, j, inner)) return false;
  // The slots the turn reads its references, bound, array, value and step from stay as they
  // are across its turns.
  const uint16_t kept[] = {x, xb, bound, set.a, value, by};
  if (!none_written(kept, written, nw)) return false;
  const uint32_t steps = back.pre + steps_between(code, j, k + 2);
  if (steps == 0) return false;
  f = counted_op(Fo::Fill_stride, r0, x, xb, set.a, bound, by, inclusive, steps, back, inner);
  f.c = value;
  f.left = yv != no_slot;
  return true;
}

// The loop whose condition's first instruction is at `j` (as for `stride_fill`), when its
// turn starts with
//   `r <- readRef x; r <= n` (or as `stride_fill` takes it),
//   `r <- readRef x; p <- getArr a r`, `if p ...`,
// and the `if`'s second arm is only `r <- readRef x; s <- r + d; x := s` (`d` a slot) up to
// the loop's back-edge, no slot those write being one they read `x`, `n`, `a` or `d` from:
// the Skip_scan that makes the turns taking that arm at once in `f`. It names `x` in `ref`
// (the body's slot of it in `dst`), `a`, `n` in `b`, `d` in `dst2`, the `if`'s words in
// `first`, `second` and `second_wild`, `first_true`, `turn` (the steps of such a turn) and
// `to` as `stride_fill` does.
inline bool skip_scan(const std::vector<Li>& code, size_t j, Li& f) {
  const size_t n = code.size();
  if (j + 5 > n) return false;
  const Li& r0 = code[j];
  const Li& cmp = code[j + 1];
  const Li& r1 = code[j + 2];
  const Li& get = code[j + 3];
  const Li& br = code[j + 4];
  bool inclusive;
  uint16_t bound;
  if (!counted_cond(r0, cmp, bound, inclusive) || r1.k != Fo::Read_ref || get.k != Fo::Get_arr ||
      br.k != Fo::Br_con)
    return false;
  const uint16_t x = r0.a, xb = r1.a;
  if (get.b != r1.dst || get.a == r1.dst || br.a != get.dst || br.to + 3 >= n) return false;
  if (!br.second_wild && br.first.raw0() == br.second.raw0() && br.first.raw1() == br.second.raw1()) return false;
  const Li& rd = code[br.to];
  const Li& add = code[br.to + 1];
  const Li& w = code[br.to + 2];
  const Li& back = code[br.to + 3];
  if (rd.k != Fo::Read_ref || rd.a != xb || add.k != Fo::Add || (add.a == rd.dst) == (add.b == rd.dst) ||
      w.k != Fo::Write_ref || w.a != xb || w.b != add.dst)
    return false;
  const uint16_t by = add.a == rd.dst ? add.b : add.a;
  bool inner;
  if (!counted_back_edge(back, j, inner)) return false;
  const uint16_t written[] = {r0.dst, r1.dst, get.dst, rd.dst, add.dst};
  const uint16_t kept[] = {x, xb, bound, get.a, by};
  if (!none_written(kept, written, std::size(written))) return false;
  const uint32_t steps = back.pre + steps_between(code, j, j + 5) + steps_between(code, br.to, br.to + 3);
  if (steps == 0) return false;
  f = counted_op(Fo::Skip_scan, r0, x, xb, get.a, bound, by, inclusive, steps, back, inner);
  f.first = br.first;
  f.second = br.second;
  f.second_wild = br.second_wild;
  return true;
}

// `mod x y` (`m`) tested at once by the branch after it: the Mod_br before them in `f`.
inline bool mod_branch(const Li& m, const Li& br, Li& f) {
  if (m.k != Fo::Mod || (br.k != Fo::Br_cmp && br.k != Fo::Cond_cmp) || (br.a == m.dst) == (br.b == m.dst))
    return false;
  f = br;
  f.k = Fo::Mod_br;
  f.pre = 0;
  f.left = br.a == m.dst;
  f.a = m.a;
  f.b = m.b;
  f.c = f.left ? br.b : br.a;
  f.dst = m.dst;
  f.post = uint16_t(m.post + br.pre + br.post);  // the steps of the two
  return true;
}

}  // namespace loop_ops

}  // namespace zorv::Eval::machine_detail
