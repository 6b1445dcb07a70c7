// Register code: a loop's later turns made at once, out of the loop of register code: a fold
// over a list of small Ints (see `Rfold`) or one whose accumulator is a join of texts
// (`Rtext_fold`), a loop under an `if` by the host (`Rkernel`); a `Loop_call` enters them
// once, and they run until a turn they cannot make; a loop's join (`Rloop_join`).
#include "eval/machine.h"
#include "eval/machine_regs_num.h"
#include "eval/small_alloc.h"

namespace zorv::Eval::machine_detail {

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
    if (l.is(VKind::Thunk)) {
      const Value* d = l.done_value();
      if (d == nullptr) break;
      l = *d;
    }
    if (l.raw1() != cons_w1) break;
    const auto* cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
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
// `n <= 0`, the range's `x - step` under `x >= a`); 0 when that is not known. `loops_when`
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
  if (step < 0 && (when == 4 || when == 6)) gap = __int128(x.small()) - b.small() + (when == 6 ? 1 : 0);
  else if (step > 0 && (when == 1 || when == 3)) gap = __int128(b.small()) - x.small() + (when == 3 ? 1 : 0);
  else return 0;
  if (gap <= 0) return 0;
  const __int128 mag = step < 0 ? -step : step, turns = (gap + mag - 1) / mag;
  return turns > INT64_MAX ? INT64_MAX : int64_t(turns);
}

// The turns of a kernel of one operation and one cell (see `Rkernel::cells`) over its row `V`,
// as `kernel_turns` makes them: a value in front of the list a turn, the parameters in `R` at
// the end.
// The turns of `cell_turns` over the row `V`, up to the first it does not make: true when
// that is the clock's check. Out of line, so that the loop keeps its values in registers
// beside the caller's scope of no collection.
[[gnu::noinline]] static bool cell_loop(Engine& e, const Rkernel& k, int64_t turn, Value* V, uint32_t ca, uint32_t cmp_b,
                                        uint32_t loops_when) {
  const Rkop& o = k.ops[0];
  const Rkcon& c = k.cons[0];
  const uint32_t at_a = o.at_a, at_b = o.at_b, f0 = c.at[0], f1 = c.at[1], counter = k.counter, list = k.list;
  const uint32_t op_at = k.nparams;
  const Op op = Op(o.op);
  const uint64_t word = c.word;
  int64_t st = e.steps;
  const int64_t mark = e.step_mark + turn;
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
  if (cell_loop(*this, k, turn, V, ca, cmp_b, loops_when)) live.goes_on();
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
      const char* from = Value::decimal_digits(x.small(), digits + Value::decimal_room);
      bytes = std::string_view(from, size_t(digits + Value::decimal_room - from));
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

// Whether a text fold sizes its text's buffer for the turns ahead (`text_fold_turns`).
static bool sized_joins_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_SIZED_JOINS") == nullptr;
  return on;
}

// The bytes the parts other than the accumulator add at a turn whose element is `x` (see
// `in_room_after`).
static size_t added_bytes(const Rloop_join& j, Value x) {
  size_t n = 0;
  char digits[Value::decimal_room];
  for (uint32_t i = 1; i < j.n; ++i) {
    if (j.parts[i].role == Rjoin_part::lit) n += j.parts[i].k.as_str().size();
    else if ((j.shown >> i & 1) == 0) n += x.as_str().size();
    else n += size_t(digits + Value::decimal_room - Value::decimal_digits(x.small(), digits + Value::decimal_room));
  }
  return n;
}

// What a text fold reads of a cell (see `Rtext_fold`), in locals: the stores of its turns
// into a text's bytes could otherwise alias the fold's fields.
struct Fold_cells {
  uint64_t cons_w1;
  bool x_text, x_shown;
  explicit Fold_cells(const Rtext_fold& f) : cons_w1(f.cons_w1), x_text(f.x_text), x_shown(f.x_shown) {}
  // The element of the cell `l` when the fold can make its turn (a computed cell of the
  // list, its element computed and of its kind); false otherwise.
  bool element(Value& l, Value& x) const {
    if (l.is(VKind::Thunk)) {
      const Value* d = l.done_value();
      if (d == nullptr) return false;
      l = *d;
    }
    if (l.raw1() != cons_w1) return false;
    x = reinterpret_cast<const Value*>(uintptr_t(l.raw0()))[0];
    if (x.is(VKind::Thunk)) {
      const Value* d = x.done_value();
      if (d == nullptr) return false;
      x = *d;
    }
    return !((x_text && !x.is(VKind::String)) || (x_shown && !x.is_small_int()));
  }
  static Value rest(Value l) { return reinterpret_cast<const Value*>(uintptr_t(l.raw0()))[1]; }
};

// The bytes the turns of the fold from the cell `l` will join onto the accumulator, up to the
// list's end, a turn the fold does not make, or the step budget's end (`turns` of them);
// `plain` when they join the element alone.
static size_t bytes_ahead(const Rloop_join& j, const Fold_cells& c, bool plain, Value l, int64_t turns) {
  size_t n = 0;
  Value x;
  if (plain) {
    for (; turns-- > 0 && c.element(l, x); l = Fold_cells::rest(l)) n += x.as_str().size();
  } else {
    for (; turns-- > 0 && c.element(l, x); l = Fold_cells::rest(l)) n += added_bytes(j, x);
  }
  return n;
}

// The turns of a text fold (see `Rtext_fold`) from the parameters in `R`; they then hold the
// accumulator and the rest of the list. The steps before the join are taken before it, those
// after it once it is made, as the code takes them.
void Engine::text_fold_turns(const Rtext_fold& f, Value* R) {
  const Rloop_join& j = *f.join;
  Value z = R[f.zc];
  if (!z.is(VKind::String)) return;
  Value l = R[f.lc];
  Value parts[Value::max_shown_parts];
  for (uint32_t i = 0; i < j.n; ++i)
    if (j.parts[i].role == Rjoin_part::lit) parts[i] = j.parts[i].k;
  // The accumulator first and once: while its buffer has room after it, the parts are written
  // there, as the join writes them.
  bool in_room = j.parts[0].role == Rjoin_part::acc;
  for (uint32_t i = 1; i < j.n; ++i) in_room = in_room && j.parts[i].role != Rjoin_part::acc;
  Value::Room room = in_room ? Value::room_after(z) : Value::Room{};
  // The accumulator joined with the element alone (`String.concat`): its turns in room copy
  // the element's bytes, nothing else.
  const bool plain = in_room && j.n == 2 && j.shown == 0;
  const Fold_cells cells(f);
  // The text's buffer sized for the turns ahead, once; not for shown parts, whose digits
  // would be made twice.
  bool sized = !sized_joins_on();
  char digits[Value::decimal_room];  // a shown element's
  const int64_t turn = int64_t(f.turn), mark = step_mark + turn;
  const int64_t before = turn - int64_t(j.after);
  Frame& top = fr.back();
  const Code* lam = top.code;
  top.code = j.node;
  code = j.at;  // the node a heap stop names, as on the general path
  for (;;) {
    if (plain && room.end != nullptr) {
      // No allocation here: a turn's steps are taken at once.
      char* at = room.end;
      const char* const limit = room.end + room.left;
      int64_t st = steps;
      Value x;
      while (st > mark && cells.element(l, x)) {
        const std::string_view b = x.as_str();
        if (size_t(limit - at) < b.size()) break;
        Value::copy_bytes(at, b.data(), b.size());
        at += b.size();
        st -= turn;
        l = Fold_cells::rest(l);
      }
      steps = st;
      z = Value::grown(z, room, at);
      R[f.lc] = l;
    }
    if (steps <= mark) break;
    Value x;
    if (!cells.element(l, x)) break;
    const auto* cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
    steps -= before;
    if (room.end == nullptr || !in_room_after(j, room, x, z, digits)) {
      // Once, the accumulator moved to a buffer with room for what the turns ahead join
      // onto it: one allocation and one copy of each part, where joins one by one would
      // double the buffer again and again.
      bool moved = false;
      if (!sized && in_room && j.shown == 0) {
        sized = true;
        const size_t ahead = bytes_ahead(j, cells, plain, l, (steps + before) / turn + 1), now = added_bytes(j, x);
        // At least the room a join would leave (as much again as the joined text), so that
        // texts which grow by short runs of computed cells still grow linearly.
        const size_t room_for = std::max(ahead, z.as_str().size() + now);
        Value with_room;
        if (ahead > now && Value::with_room_after(z, room_for, with_room)) {
          z = with_room;
          room = Value::room_after(z);
          moved = in_room_after(j, room, x, z, digits);
        }
      }
      if (!moved) {
        for (uint32_t i = 0; i < j.n; ++i) {
          const uint8_t role = j.parts[i].role;
          if (role != Rjoin_part::lit) parts[i] = role == Rjoin_part::acc ? z : x;
        }
        z = joined(j, parts);
        if (in_room) room = Value::room_after(z);
      }
    }
    steps -= int64_t(j.after);
    l = cell[1];
    R[f.lc] = l;  // the cells behind are not kept alive by the frame
  }
  top.code = lam;
  R[f.zc] = z;
  R[f.lc] = l;
}

}  // namespace zorv::Eval::machine_detail
