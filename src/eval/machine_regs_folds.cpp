// Register code: a loop's turns made at once, out of the loop of register code: a
// `Loop_call`'s turn (`Engine::loop_turn`), then its later turns, a fold over a list of small
// Ints (see `Rfold`) or one whose accumulator is a join of texts (`Rtext_fold`), a loop under
// an `if` by the host (`Rkernel`); a `Loop_call` enters them once, and they run until a turn
// they cannot make; a loop's join (`Rloop_join`).
#include "eval/decimal_text.h"
#include "eval/machine.h"
#include "eval/machine_regs_num.h"
#include "eval/small_alloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zorv::Eval::machine_detail {

// A turn of the loop `lp` of the register code `rf` (see `Ri::Loop_call`) whose frame starts at
// `base`, its callee `fv` found to be the function itself: the arguments computed and moved
// into the frame's first slots, the turn's steps taken at once. False, with nothing done but
// temporaries written, when a check among those steps is due or the turn is not one that
// computes at once.
bool Engine::loop_turn(const Rloop& lp, const Reg_fn* rf, size_t base, const Env& E, Value fv) {
  if (steps - int64_t(lp.steps) <= step_mark) return false;
  Value* R = regs.data() + base;
  // The arithmetic first: it may not compute on small Ints, and nothing else is done then.
  uint32_t picked = 0;  // the ifs whose first arm was taken, one per bit
  for (uint32_t i = 0; i < lp.narith; ++i) {
    const Rloop_arith& r = lp.arith[i];
    Value v;
    bool done;
    if (r.true_when != 0) {
      const Value x = r.shape == 2 ? r.k : R[r.a], y = r.shape == 3 ? r.k : R[r.b];
      if (!x.is_small_int() || !y.is_small_int()) return false;
      const int64_t p = x.small(), q = y.small();
      const bool t = (r.true_when >> (1 + (p > q) - (p < q))) & 1;
      const Rloop_move& m = r.arms[t ? 0 : 1];
      R[r.dst] = m.kind == Rloop_move::Literal ? m.k : R[m.src];
      picked |= uint32_t(t) << i;
      continue;
    }
    if (r.num != nullptr) {
      done = Regs_num::run(*r.num, R, v, false);
    } else if (r.shape != 0) {
      v = r.shape == 3 ? r.k : R[r.b];
      done = small_int_prim(Op(r.op), r.shape == 2 ? r.k : R[r.a], v);
    } else {
      done = regs_leaf(r.node, v, R, r.map);
    }
    if (!done) return false;
    R[r.dst] = v;
  }
  for (uint32_t i = 0; i < lp.nmove; ++i) {
    const Rloop_move& m = lp.moves[i];
    if (m.demand && R[m.src].is(VKind::Thunk) && R[m.src].done_value() == nullptr) return false;
  }
  if (lp.join != nullptr && !join_ready(*lp.join, R)) return false;
  steps -= int64_t(lp.steps) - (lp.join != nullptr ? int64_t(lp.join->after) : 0);
  if (lp.join != nullptr) {
    loop_join(*lp.join, R);
    steps -= int64_t(lp.join->after);
  }
  for (uint32_t i = 0; i < lp.narith; ++i) {
    const Rloop_arith& r = lp.arith[i];
    if (r.num != nullptr) Regs_num::empty_last_reads(*r.num, R);
    if (r.true_when == 0) continue;
    const Rloop_move& m = r.arms[(picked >> i) & 1 ? 0 : 1];
    if (m.clear) R[m.src] = Value();
  }
  for (uint32_t i = 0; i < lp.nmove; ++i) {
    const Rloop_move& m = lp.moves[i];
    switch (m.kind) {
      case Rloop_move::Slot: {
        Value v = R[m.src];
        if (m.clear) R[m.src] = Value();
        if (m.demand && v.is(VKind::Thunk)) v = *v.done_value();
        R[m.dst] = v;
        break;
      }
      case Rloop_move::Literal: R[m.dst] = m.k; break;
      case Rloop_move::Global: R[m.dst] = E.globals->slots[m.n]; break;
      case Rloop_move::Outer: R[m.dst] = cell_in(E.locals, uint32_t(m.k.small()))->value; break;
    }
  }
  if (lp.fn != UINT16_MAX) {
    R[lp.fn] = fv;
    R[lp.fn + 1] = Value::int_(int64_t(reinterpret_cast<uintptr_t>(rf)));
  }
  for (uint32_t i = 0; i < lp.ncon; ++i) {
    const Rloop_con& c = lp.cons[i];
    code = c.node;  // the node a heap stop names, as on the general path
    auto* fields = static_cast<Value*>(Gc_heap::alloc_small(c.n));
    R = regs.data() + base;
    for (uint32_t k = 0; k < c.n; ++k) fields[k] = R[c.a + k];
    R[c.dst] = Value::con_sealed(c.node->name, fields, c.n);
  }
  // The call: the slots its arguments read for the last time emptied, the arguments moved.
  const Rin& cl = rf->code[lp.call];
  if (cl.op == Ri::At_hand_call && cl.aux != nullptr) {
    const auto* clr = static_cast<const uint16_t*>(cl.aux);
    for (uint32_t k = 1; k <= clr[0]; ++k) R[clr[k]] = Value();
  }
  Value* args = R + cl.a;
  for (uint32_t k = 0; k < cl.n; ++k) {
    R[k] = args[k];
    args[k] = Value();
  }
  return true;
}

// The turns of a fold over the cells from `l` while `step` computes the next accumulator from
// the accumulator and the element (false: this turn is not one the fold makes), `turn` steps
// each, the counter `st` kept above `mark`.
template <class Step>
[[gnu::always_inline]] static inline void int_fold(const Rfold& f, int64_t& z, Value& l, int64_t& st, int64_t mark,
                                                   Step step) {
  const int64_t turn = f.turn;
  const uint64_t cons_w1 = f.cons_w1;
  const bool reads_x = f.reads_x;
  for (;;) {
    if (st <= mark) break;
    const Value* const cell = computed_cell(l, cons_w1);
    if (cell == nullptr) break;
    if (reads_x && !cell[0].is_small_int()) break;
    if (!step(z, cell[0].small())) break;
    st -= turn;
    l = cell[1];
  }
}

// The turns of a fold (see `Rfold`) from the parameters in `R`, while each is one of those
// it takes; the parameters then hold the accumulator and the rest of the list.
void Engine::fold_turns(const Rfold& f, Value* R) {
  if (!R[f.zc].is_small_int()) return;
  int64_t z = R[f.zc].small();
  Value l = R[f.lc];
  int64_t st = steps;
  const int64_t mark = step_mark + int64_t(f.turn);
  if (f.nops == 1 && f.ops[0].true_when == 0) {
    // One operation (a sum, a length): its operands read from the accumulator, the element or
    // a literal without the table of values.
    const Rfold_op o = f.ops[0];
    const Op op = Op(o.op);
    int_fold(f, z, l, st, mark, [&o, op](int64_t& acc, int64_t x) {
      const int64_t a = o.a_imm ? o.ka : o.a == 0 ? acc : x, b = o.b_imm ? o.kb : o.b == 0 ? acc : x;
      int64_t r;
      const bool over = op == Op::add   ? __builtin_add_overflow(a, b, &r)
                        : op == Op::sub ? __builtin_sub_overflow(a, b, &r)
                                        : __builtin_mul_overflow(a, b, &r);
      if (over) return false;
      acc = r;  // an overflow leaves the accumulator to the code
      return true;
    });
  } else {
    int_fold(f, z, l, st, mark, [&f](int64_t& acc, int64_t x) {
      int64_t v[18];
      v[0] = acc;
      v[1] = x;
      for (uint32_t i = 0; i < f.nops; ++i) {
        const Rfold_op& o = f.ops[i];
        const int64_t a = o.a_imm ? o.ka : v[o.a], b = o.b_imm ? o.kb : v[o.b];
        if (o.true_when != 0) {
          const uint32_t t = (o.true_when >> (1 + (a > b) - (a < b))) & 1 ? 0 : 1;
          v[2 + i] = o.arm_imm[t] ? o.karm[t] : v[o.arm[t]];
          continue;
        }
        bool over;
        switch (Op(o.op)) {
          case Op::add: over = __builtin_add_overflow(a, b, &v[2 + i]); break;
          case Op::sub: over = __builtin_sub_overflow(a, b, &v[2 + i]); break;
          default: over = __builtin_mul_overflow(a, b, &v[2 + i]); break;
        }
        if (over) return false;
      }
      acc = v[1 + f.nops];
      return true;
    });
  }
  steps = st;
  R[f.zc] = Value::int_(z);
  R[f.lc] = l;
}

// The turns of the loop `lp` made by the host (see `Rkernel`) from the parameters in `R`, while
// its `if` takes its arm and each turn computes at once; the parameters then hold the last
// turn's arguments.
void Engine::kernel_turns(const Rloop& lp, Value* R) {
  const Rkernel& k = *lp.kernel;
  const Rloop_branch& br = *lp.branch;
  if (k.words != nullptr) Regs_num::turns(*k.words, R, steps, step_mark);
  if (k.words_only) return;  // a tree reads a value of the turn: the register code makes the next
  // The turn's row (see `max_kernel_row`): the parameters, the operations' values, the
  // constructors, the literals.
  Value V[max_kernel_row];
  const uint32_t np = k.nparams, ops_at = np, cons_at = np + k.nops;
  for (uint32_t j = 0; j < np; ++j) {
    V[j] = R[j];
    if (((k.demanded >> j) & 1) && V[j].is(VKind::Thunk)) return;  // left to the register code
  }
  std::copy(k.literals, k.literals + k.nliterals, V + cons_at + k.ncons);
  const int64_t turn = int64_t(lp.steps) + int64_t(br.cost);
  if (k.cells) return cell_turns(k, br, turn, V, R);
  // The kernel's sizes and tables in locals: the turn's stores could otherwise alias them.
  const uint32_t nops = k.nops, ncons = k.ncons, nchanged = k.nchanged;
  const Rkop* const ops = k.ops;
  const Rkcon* const cons = k.cons;
  const uint8_t *const next = k.next, *const changed = k.changed;
  int64_t st = steps;
  const int64_t mark = step_mark + turn;
  for (;;) {
    if (st <= mark || !br.takes(V)) break;
    bool ok = true;
    for (uint32_t i = 0; i < nops; ++i) {
      const Rkop& o = ops[i];
      if (o.num != nullptr) {
        if (!(ok = Regs_num::run(*o.num, V, V[ops_at + i], false))) break;
        continue;
      }
      const Value a = V[o.at_a], b = V[o.at_b];
      int64_t r;
      if (!a.is_small_int() || !b.is_small_int()) ok = false;
      else if (o.op == uint8_t(Op::add)) ok = !__builtin_add_overflow(a.small(), b.small(), &r);
      else if (o.op == uint8_t(Op::sub)) ok = !__builtin_sub_overflow(a.small(), b.small(), &r);
      else ok = !__builtin_mul_overflow(a.small(), b.small(), &r);
      if (!ok) break;
      V[ops_at + i] = Value::int_(r);
    }
    if (!ok) break;
    // The counter as the turn leaves it before its allocations, which may stop the run.
    steps = st -= turn;
    for (uint32_t i = 0; i < ncons; ++i) {
      const Rkcon& c = cons[i];
      code = c.node;  // the node a heap stop names, as on the general path
      auto* fields = static_cast<Value*>(Gc_heap::alloc_small(c.n));
      for (uint32_t f = 0; f < c.n; ++f) fields[f] = V[c.at[f]];
      V[cons_at + i] = Value::con_of_word(c.word, fields);
    }
    // The parameters an argument changes: read first, then written (one may take another's).
    union Slot {
      Value v;
      Slot() {}
    } moved[16];
    for (uint32_t j = 0; j < nchanged; ++j) moved[j].v = V[next[j]];
    for (uint32_t j = 0; j < nchanged; ++j) V[changed[j]] = moved[j].v;
  }
  std::copy(V, V + np, R);
}

// How many turns the loop of `cell_turns` makes from the row `V` at most, when its counter
// moves by a constant towards a constant bound (`replicateOnto (n - 1) x (x :: acc)` under
// `n <= 0`, the range's `x - step` under `x == a`, which it meets); 0 when that is not known. `loops_when`
// holds the comparison's outcomes (less, equal, greater, one bit each) that take the loop's
// arm, `cmp_b` the place of its second operand.
static int64_t known_turns(const Rkernel& k, const Rloop_branch& br, uint32_t loops_when, uint32_t cmp_b,
                           const Value* V) {
  const Rkop& o = k.ops[0];
  const uint32_t c = k.counter;
  const auto fixed = [&k, c](uint32_t at) { return at != c && at != k.list && at != k.nparams; };
  // The counter's step a turn.
  uint32_t by;
  int64_t sign;
  if (o.at_a == c && fixed(o.at_b) && Op(o.op) != Op::mul) by = o.at_b, sign = Op(o.op) == Op::add ? 1 : -1;
  else if (o.at_b == c && fixed(o.at_a) && Op(o.op) == Op::add) by = o.at_a, sign = 1;
  else return 0;
  // The comparison as `counter ? bound`: with the counter second, less and greater swap.
  uint32_t bound, when = loops_when;
  if (br.a == c && fixed(cmp_b)) bound = cmp_b;
  else if (cmp_b == c && fixed(br.a)) bound = br.a, when = (when & 2) | (when >> 2 & 1) | (when << 2 & 4);
  else return 0;
  const Value x = V[c], d = V[by], b = V[bound];
  if (!x.is_small_int() || !d.is_small_int() || !b.is_small_int()) return 0;
  const __int128 step = __int128(sign) * d.small();
  __int128 gap;  // how far the counter is from leaving the arm, in the step's direction
  const __int128 mag = step < 0 ? -step : step;
  if (step < 0 && (when == 4 || when == 6)) gap = __int128(x.small()) - b.small() + (when == 6 ? 1 : 0);
  else if (step > 0 && (when == 1 || when == 3)) gap = __int128(b.small()) - x.small() + (when == 3 ? 1 : 0);
  else if (when == 5 && step != 0) gap = step < 0 ? __int128(x.small()) - b.small() : __int128(b.small()) - x.small();
  else return 0;
  if (gap <= 0) return 0;
  // Under `counter /= bound` (the library's `intRangeDown`), only a counter that meets the bound.
  if (when == 5 && gap % mag != 0) return 0;
  const __int128 turns = (gap + mag - 1) / mag;
  return turns > INT64_MAX ? INT64_MAX : int64_t(turns);
}

// Whether the range's loop makes the turns `known_turns` counts without testing them one by one.
static bool known_turns_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_KNOWN_TURNS") == nullptr;
  return on;
}

// The first `n` turns of `cell_loop`, which `known_turns` found to take the loop's arm: the
// comparison holds and the operands stay small Ints, so each turn only checks the operation's
// overflow (`Add`: the counter plus the fixed operand; else minus). The counter after them, which
// stopped early (false) at an overflow, before that turn's steps, as the checked loop stops.
template <bool Add>
[[gnu::always_inline]] static inline bool known_cells(Engine& e, Value* V, int64_t n, int64_t& st, int64_t turn,
                                                      uint32_t by, uint32_t op_at, uint32_t f0, uint32_t f1,
                                                      uint32_t counter, uint32_t list, uint64_t word) {
  int64_t x = V[counter].small();
  const int64_t d = V[by].small();
  for (; n > 0; --n) {
    int64_t r;
    if (Add ? __builtin_add_overflow(x, d, &r) : __builtin_sub_overflow(x, d, &r)) return false;
    e.steps = st -= turn;  // before the allocation, which may stop the run
    V[op_at] = Value::int_(r);
    auto* fields = static_cast<Value*>(Gc_heap::alloc_small(2));
    fields[0] = V[f0];
    fields[1] = V[f1];
    V[list] = Value::con_of_word(word, fields);
    V[counter] = Value::int_(r);
    x = r;
  }
  return true;
}

// The turns of a kernel of one operation and one cell (see `Rkernel::cells`) over its row `V`,
// as `kernel_turns` makes them: a value in front of the list a turn, the parameters in `R` at
// the end.
// The turns of `cell_turns` over the row `V`, up to the first it does not make: true when
// that is the clock's check. The first `known` take the loop's arm (`known_turns`). Out of
// line, so that the loop keeps its values in registers beside the caller's scope of no
// collection.
[[gnu::noinline]] static bool cell_loop(Engine& e, const Rkernel& k, int64_t turn, Value* V, uint32_t ca, uint32_t cmp_b,
                                        uint32_t loops_when, int64_t known) {
  const Rkop& o = k.ops[0];
  const Rkcon& c = k.cons[0];
  const uint32_t at_a = o.at_a, at_b = o.at_b, f0 = c.at[0], f1 = c.at[1], counter = k.counter, list = k.list;
  const uint32_t op_at = k.nparams;
  const Op op = Op(o.op);
  const uint64_t word = c.word;
  int64_t st = e.steps;
  const int64_t mark = e.step_mark + turn;
  if (known > 0 && st > mark && turn > 0 && known_turns_on()) {
    // The turns before the clock's check, each of `turn` steps.
    const int64_t n = std::min(known, (st - mark + turn - 1) / turn);
    e.code = c.node;  // the node a heap stop names, as on the general path
    const uint32_t by = at_a == counter ? at_b : at_a;
    const bool made = op == Op::add ? known_cells<true>(e, V, n, st, turn, by, op_at, f0, f1, counter, list, word)
                                    : known_cells<false>(e, V, n, st, turn, by, op_at, f0, f1, counter, list, word);
    if (!made) return false;
  }
  for (;;) {
    if (st <= mark) return true;
    const Value p = V[ca], q = V[cmp_b];
    if (!p.is_small_int() || !q.is_small_int() ||
        !((loops_when >> (1 + (p.small() > q.small()) - (p.small() < q.small()))) & 1))
      return false;
    const Value a = V[at_a], b = V[at_b];
    if (!a.is_small_int() || !b.is_small_int()) return false;
    int64_t r;
    const bool over = op == Op::add   ? __builtin_add_overflow(a.small(), b.small(), &r)
                      : op == Op::sub ? __builtin_sub_overflow(a.small(), b.small(), &r)
                                      : __builtin_mul_overflow(a.small(), b.small(), &r);
    if (over) return false;
    // The counter as the turn leaves it before its allocation, which may stop the run.
    e.steps = st -= turn;
    V[op_at] = Value::int_(r);
    e.code = c.node;  // the node a heap stop names, as on the general path
    auto* fields = static_cast<Value*>(Gc_heap::alloc_small(2));
    fields[0] = V[f0];
    fields[1] = V[f1];
    V[list] = Value::con_of_word(word, fields);
    V[counter] = V[op_at];
  }
}

void Engine::cell_turns(const Rkernel& k, const Rloop_branch& br, int64_t turn, Value* V, Value* R) {
  // The `if`'s comparison in locals too (see `Rloop_branch::takes`), a literal in the row's
  // last place, which the kernel leaves free; the outcomes that take the loop's arm, one bit each.
  const uint32_t ca = br.a, cmp_b = br.b_imm ? max_kernel_row - 1 : br.b;
  if (br.b_imm) V[max_kernel_row - 1] = br.k;
  const uint32_t loops_when = br.loop_on_true ? br.true_when : ~uint32_t(br.true_when) & 7;
  // The cells all stay reachable from the list while the loop makes them: a collection among
  // them would only mark them again. The loop's turns to come, up to the step budget's end
  // (this call makes them up to the clock's next check, the next calls the others).
  const int64_t turns = std::min(known_turns(k, br, loops_when, cmp_b, V), turn > 0 ? steps / turn + 1 : 0);
  Gc_heap::Live_run live(size_t(turns) * 2 * sizeof(Value));
  if (cell_loop(*this, k, turn, V, ca, cmp_b, loops_when, turns)) live.goes_on();
  std::copy(V, V + k.nparams, R);
}

// A part of a join in the slots `R`, the value of a computed cell for a cell; false when it is
// not of its kind (a text, or a small Int where it is shown) or a cell not yet computed.
static bool join_part(const Rloop_join& j, uint32_t i, const Value* R, Value& v) {
  const Rjoin_part& p = j.parts[i];
  if (p.literal) return v = p.k, true;
  v = R[p.slot];
  if (v.is(VKind::Thunk)) {
    const Value* d = v.done_value();
    if (d == nullptr) return false;
    v = *d;
  }
  return (j.shown >> i & 1) != 0 ? v.is_small_int() : v.is(VKind::String);
}

// The parts joined as the join's instruction joins them (its Prim, or its Concat).
static Value joined(const Rloop_join& j, const Value* parts) {
  if (j.shown != 0) {
    Value out;
    Value::str_concat_shown(parts, j.n, j.shown, out);
    return out;
  }
  return j.n == 2 ? Value::str_append(parts[0], parts[1]) : Value::str_concat(parts, j.n);
}

// The parts after the accumulator `z`, the first, written in the room after it (the element
// `x`, literal texts), when it holds them all: `z` is then the joined text, as the join makes
// it there. False, nothing taken, when it does not hold them (the bytes written past the
// buffer's taken ones are no text's).
[[gnu::always_inline]] static inline bool in_room_after(const Rloop_join& j, Value::Room& room, Value x, Value& z, char* digits) {
  char* at = room.end;
  const char* const limit = room.end + room.left;
  for (uint32_t i = 1; i < j.n; ++i) {
    std::string_view bytes;
    if (j.parts[i].role == Rjoin_part::lit) {
      bytes = j.parts[i].k.as_str();
    } else if ((j.shown >> i & 1) == 0) {
      bytes = x.as_str();
    } else {
      const char* from = Decimal_text::digits_before(x.small(), digits + Decimal_text::room);
      bytes = std::string_view(from, size_t(digits + Decimal_text::room - from));
    }
    if (size_t(limit - at) < bytes.size()) return false;
    Value::copy_bytes(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  z = Value::grown(z, room, at);
  return true;
}

bool Engine::join_ready(const Rloop_join& j, const Value* R) {
  Value v;
  for (uint32_t i = 0; i < j.n; ++i)
    if (!join_part(j, i, R, v)) return false;
  return true;
}

// The join of a loop's turn whose parts `join_ready` found ready, into its slot; the slots of
// its last reads emptied.
void Engine::loop_join(const Rloop_join& j, Value* R) {
  Value parts[Value::max_shown_parts];
  for (uint32_t i = 0; i < j.n; ++i) join_part(j, i, R, parts[i]);
  for (uint32_t i = 0; i < j.n; ++i)
    if (j.parts[i].clear) R[j.parts[i].slot] = Value();
  Frame& top = fr.back();
  const Code* lam = top.code;
  top.code = j.node;
  code = j.at;  // the node a heap stop names, as on the general path
  R[j.dst] = joined(j, parts);
  top.code = lam;
}

// Whether a text fold sizes its text's buffer for the turns ahead (`sized_text`).
static bool sized_joins_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_SIZED_JOINS") == nullptr;
  return on;
}

// The bytes the parts other than the accumulator add at a turn whose element is `x` (see
// `in_room_after`).
static size_t added_bytes(const Rloop_join& j, Value x) {
  size_t n = 0;
  for (uint32_t i = 1; i < j.n; ++i) {
    if (j.parts[i].role == Rjoin_part::lit) n += j.parts[i].k.as_str().size();
    else if ((j.shown >> i & 1) == 0) n += x.as_str().size();
    else n += Decimal_text::width(x.small());
  }
  return n;
}

// Whether `x` is of the kind of each part the element stands at (see `Rtext_fold`).
static bool takes_element(const Rtext_fold& f, Value x) {
  return !(f.x_text && !x.is(VKind::String)) && !(f.x_shown && !x.is_small_int());
}

namespace {
// What a text fold's turn joins (see `Rtext_fold`): the parts, the literal texts in place, and
// the room after the accumulator while it is the first part, once, and its buffer has room.
// `may_size` while the text may still be moved once to a buffer sized for the turns ahead
// (`sized_text`): the accumulator first, no shown part.
struct Fold_parts {
  const Rtext_fold& f;
  bool in_room, may_size;
  Value::Room room;
  Value parts[Value::max_shown_parts];
  Fold_parts(const Rtext_fold& fold, Value z) : f(fold) {
    const Rloop_join& j = *f.join;
    in_room = j.parts[0].role == Rjoin_part::acc;
    for (uint32_t i = 0; i < j.n; ++i) {
      if (j.parts[i].role == Rjoin_part::lit) parts[i] = j.parts[i].k;
      if (i > 0) in_room = in_room && j.parts[i].role != Rjoin_part::acc;
    }
    room = in_room ? Value::room_after(z) : Value::Room{};
    may_size = in_room && j.shown == 0 && sized_joins_on();
  }
  // The turn's join made by the instruction's functions, which may stop the run at the heap's
  // limit; the room found again after it.
  void join(Value x, Value& z) {
    const Rloop_join& j = *f.join;
    for (uint32_t i = 0; i < j.n; ++i) {
      const uint8_t role = j.parts[i].role;
      if (role != Rjoin_part::lit) parts[i] = role == Rjoin_part::acc ? z : x;
    }
    z = joined(j, parts);
    if (in_room) room = Value::room_after(z);
  }
};

// Any text fold: the element of the kind of each part it stands at, the parts written in the
// room one by one.
struct Any_fold : Fold_parts {
  char digits[Decimal_text::room];  // a shown element's
  using Fold_parts::Fold_parts;
  bool takes(Value x) const { return takes_element(f, x); }
  bool written(Value x, Value& z) { return room.end != nullptr && in_room_after(*f.join, room, x, z, digits); }
};

// A fold of the one-element form (`Rtext_fold::one_elem`), its element shown or a text: the
// room takes `pre`, the element's bytes and `post`, the width known before they are written.
// Ends of at most 8 bytes are each one store of 8 when the room holds 8 bytes more: the bytes
// past a text's end are no text's until a join writes them again.
template <bool shown>
struct Elem_fold : Fold_parts {
  std::string_view pre, post;
  uint64_t pre8 = 0, post8 = 0;
  bool short_ends;
  // `acc ++ x` (`String.concat`): nothing before or after a text element (see `copied`).
  bool plain = !shown && pre.empty() && post.empty();
  Elem_fold(const Rtext_fold& fold, Value z)
      : Fold_parts(fold, z), pre(f.pre.as_str()), post(f.post.as_str()), short_ends(pre.size() <= 8 && post.size() <= 8) {
    if (short_ends && !pre.empty()) std::memcpy(&pre8, pre.data(), pre.size());
    if (short_ends && !post.empty()) std::memcpy(&post8, post.data(), post.size());
  }
  bool takes(Value x) const { return shown ? x.is_small_int() : x.is(VKind::String); }
  size_t width(Value x) const { return shown ? Decimal_text::width(x.small()) : x.as_str().size(); }
  void put(Value x, char* at, size_t w) const {
    if (shown) Decimal_text::digits_before(x.small(), at + w);
    else Value::copy_bytes(at, x.as_str().data(), w);
  }
  bool written(Value x, Value& z) {
    if (room.end == nullptr) return false;
    const size_t w = width(x);
    const size_t n = pre.size() + w + post.size();
    char* const at = room.end;
    if (short_ends && room.left >= n + 8) {
      std::memcpy(at, &pre8, 8);
      put(x, at + pre.size(), w);
      std::memcpy(at + pre.size() + w, &post8, 8);
    } else if (room.left >= n) {
      Value::copy_bytes(at, pre.data(), pre.size());
      put(x, at + pre.size(), w);
      Value::copy_bytes(at + pre.size() + w, post.data(), post.size());
    } else {
      return false;
    }
    z = Value::grown(z, room, at + n);
    return true;
  }
};

// Whether the fold can make its turn at the cell `l` (a computed cell of its list, its element
// computed and of its kind): the cell's fields in `cell`, the element in `x`.
template <class Fold>
[[gnu::always_inline]] inline bool fold_cell(const Fold& fold, Value& l, Value& x, const Value*& cell) {
  if (l.is(VKind::Thunk)) {
    const Value* d = l.done_value();
    if (d == nullptr) return false;
    l = *d;
  }
  if (l.raw1() != fold.f.cons_w1) return false;
  cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
  x = cell[0];
  if (x.is(VKind::Thunk)) {
    const Value* d = x.done_value();
    if (d == nullptr) return false;
    x = *d;
  }
  return fold.takes(x);
}

// The turns of a plain `Elem_fold<false>` (`acc ++ x`) from the list `l` while the room holds
// their elements and their steps reach no clock check (`mark`): each element's bytes copied
// there, the turns' steps taken at once, as nothing is allocated between them. The counter
// after them.
[[gnu::always_inline]] inline int64_t copied(Elem_fold<false>& fold, int64_t st, int64_t mark, int64_t turn, Value& z,
                                             Value& l) {
  char* at = fold.room.end;
  if (at == nullptr) return st;
  const char* const limit = at + fold.room.left;
  // What the loop reads, in locals: the bytes it writes could be anything the fold's references
  // reach, which would then be read again after each element's copy.
  const struct {
    struct {
      uint64_t cons_w1;
    } f;
    bool takes(Value y) const { return y.is(VKind::String); }
  } texts{{fold.f.cons_w1}};
  Value x, n = l;
  while (st > mark) {
    Value m = n;
    const Value* cell;
    if (!fold_cell(texts, m, x, cell)) break;
    const std::string_view b = x.as_str();
    if (size_t(limit - at) < b.size()) break;
    n = cell[1];
    Value::copy_bytes(at, b.data(), b.size());
    at += b.size();
    st -= turn;
  }
  l = n;
  z = Value::grown(z, fold.room, at);
  return st;
}

// For a turn of the element `x` at the cell `l` that finds no room after the accumulator `z`:
// the accumulator copied to a buffer with room for what the turns ahead (at most `turns`, over
// the cells `fold_cell` takes) join onto it. One allocation and one copy of each part, where
// joins one by one would double the buffer again and again. The room is at least as much again
// as the joined text, as a join would leave, so that texts which grow by short runs of computed
// cells still grow linearly. Not a text (the turn still to join as it would) when the turns
// ahead add nothing to this one, or the buffer would take the heap past half its limit. Out of
// line, so that the turns' values stay in registers.
[[gnu::noinline]] Value sized_text(const Rtext_fold& f, Value x, Value z, Value l, int64_t turns) {
  struct Cells {
    const Rtext_fold& f;
    bool takes(Value y) const { return takes_element(f, y); }
  } const cells{f};
  // `acc ++ x` (`String.concat`) adds the element alone, a text.
  struct Texts {
    const Rtext_fold& f;
    bool takes(Value y) const { return y.is(VKind::String); }
  } const texts{f};
  const Rloop_join& j = *f.join;
  size_t ahead = 0;
  auto count = [&ahead, &l, turns](const auto& kinds, auto bytes) mutable {
    for (Value y; turns-- > 0;) {
      const Value* cell;
      if (!fold_cell(kinds, l, y, cell)) break;
      ahead += bytes(y);
      l = cell[1];
    }
  };
  if (j.n == 2 && j.parts[1].role == Rjoin_part::elem && f.x_text && !f.x_shown)
    count(texts, [](Value y) { return y.as_str().size(); });
  else
    count(cells, [&j](Value y) { return added_bytes(j, y); });
  const size_t now = added_bytes(j, x);
  Value with_room;
  if (ahead <= now || !Value::with_room_after(z, std::max(ahead, z.as_str().size() + now), ahead, with_room)) return Value();
  return with_room;
}

// The turns from the accumulator `z` and the list `l`, as `Fold` checks and joins them. A
// turn written in the room takes its steps at once; one joined by the instruction's functions
// takes those before the join first, so that a heap stop inside it sees the code's count. The
// check of the clock that a turn would reach is made ahead (`Engine::check_ahead`); a turn that
// would reach the budget's end, or a check that cannot be made ahead, is left to the code.
// A turn that finds no room may first size the text for the turns ahead (`sized_text`).
template <class Fold>
void fold_texts(Engine& e, Fold& fold, Value* R, Value& z, Value& l) {
  const Rtext_fold& f = fold.f;
  const int64_t turn = int64_t(f.turn), after = int64_t(f.join->after), before = turn - after;
  // The counter in a local, the engine's own once the turns end and before a join that may stop.
  int64_t st = e.steps, mark = e.step_mark + turn;
  for (;;) {
    if constexpr (std::is_same_v<Fold, Elem_fold<false>>) {
      if (fold.plain) {
        st = copied(fold, st, mark, turn, z, l);
        R[f.lc] = l;
      }
    }
    if (st <= mark) {
      if (!e.check_ahead(st, turn)) break;
      mark = e.step_mark + turn;
    }
    Value x;
    const Value* cell;
    if (!fold_cell(fold, l, x, cell)) break;
    if (fold.written(x, z)) {
      st -= turn;
    } else {
      e.steps = st - before;
      bool sized = false;
      // (Never for a shown element: its digits would be made twice.)
      if constexpr (!std::is_same_v<Fold, Elem_fold<true>>) {
        if (fold.may_size) {
          // Once: the text moved to a buffer sized for the turns ahead, the turn written there.
          fold.may_size = false;
          if (const Value t = sized_text(f, x, z, l, st / turn + 1); t.is(VKind::String)) {
            z = t;
            fold.room = Value::room_after(z);
            sized = fold.written(x, z);
          }
        }
      }
      if (!sized) fold.join(x, z);
      st = e.steps - after;
    }
    l = cell[1];
    R[f.lc] = l;  // the cells behind are not kept alive by the frame
  }
  e.steps = st;
}
}  // namespace

// The turns of a text fold (see `Rtext_fold`) from the parameters in `R`; they then hold the
// accumulator and the rest of the list.
void Engine::text_fold_turns(const Rtext_fold& f, Value* R) {
  Value z = R[f.zc];
  if (!z.is(VKind::String)) return;
  Value l = R[f.lc];
  Frame& top = fr.back();
  const Code* lam = top.code;
  top.code = f.join->node;
  code = f.join->at;  // the node a heap stop names, as on the general path
  if (f.one_elem && f.x_shown) {
    Elem_fold<true> fold(f, z);
    fold_texts(*this, fold, R, z, l);
  } else if (f.one_elem) {
    Elem_fold<false> fold(f, z);
    fold_texts(*this, fold, R, z, l);
  } else {
    Any_fold fold(f, z);
    fold_texts(*this, fold, R, z, l);
  }
  top.code = lam;
  R[f.zc] = z;
  R[f.lc] = l;
}

}  // namespace zorv::Eval::machine_detail
