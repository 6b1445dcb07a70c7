// Register code: a loop's later turns made at once, out of the loop of register code: a fold
// over a list of small Ints (see `Rfold`) or one whose accumulator is a join of texts
// (`Rtext_fold`), a loop under an `if` by the host (`Rkernel`); a `Loop_call` enters them
// once, and they run until a turn they cannot make; a loop's join (`Rloop_join`).
#include "eval/decimal_text.h"
#include "eval/machine.h"
#include "eval/machine_regs_num.h"
#include "eval/small_alloc.h"

#include <cstring>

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

// The turns of a kernel of one operation and one cell (see `Rkernel::cells`) over its row `V`,
// as `kernel_turns` makes them: a value in front of the list a turn, the parameters in `R` at
// the end.
void Engine::cell_turns(const Rkernel& k, const Rloop_branch& br, int64_t turn, Value* V, Value* R) {
  const Rkop& o = k.ops[0];
  const Rkcon& c = k.cons[0];
  const uint32_t at_a = o.at_a, at_b = o.at_b, f0 = c.at[0], f1 = c.at[1], counter = k.counter, list = k.list;
  const uint32_t op_at = k.nparams;
  const Op op = Op(o.op);
  const uint64_t word = c.word;
  // The `if`'s comparison in locals too (see `Rloop_branch::takes`), a literal in the row's
  // last place, which the kernel leaves free; the outcomes that take the loop's arm, one bit each.
  const uint32_t ca = br.a, cmp_b = br.b_imm ? max_kernel_row - 1 : br.b;
  if (br.b_imm) V[max_kernel_row - 1] = br.k;
  const uint32_t loops_when = br.loop_on_true ? br.true_when : ~uint32_t(br.true_when) & 7;
  int64_t st = steps;
  const int64_t mark = step_mark + turn;
  for (;;) {
    if (st <= mark) break;
    const Value p = V[ca], q = V[cmp_b];
    if (!p.is_small_int() || !q.is_small_int() ||
        !((loops_when >> (1 + (p.small() > q.small()) - (p.small() < q.small()))) & 1))
      break;
    const Value a = V[at_a], b = V[at_b];
    if (!a.is_small_int() || !b.is_small_int()) break;
    int64_t r;
    const bool over = op == Op::add   ? __builtin_add_overflow(a.small(), b.small(), &r)
                      : op == Op::sub ? __builtin_sub_overflow(a.small(), b.small(), &r)
                                      : __builtin_mul_overflow(a.small(), b.small(), &r);
    if (over) break;
    // The counter as the turn leaves it before its allocation, which may stop the run.
    steps = st -= turn;
    V[op_at] = Value::int_(r);
    code = c.node;  // the node a heap stop names, as on the general path
    auto* fields = static_cast<Value*>(Gc_heap::alloc_small(2));
    fields[0] = V[f0];
    fields[1] = V[f1];
    V[list] = Value::con_of_word(word, fields);
    V[counter] = V[op_at];
  }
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
static bool in_room_after(const Rloop_join& j, Value::Room& room, Value x, Value& z, char* digits) {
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

namespace {
// What a text fold's turn joins (see `Rtext_fold`): the parts, the literal texts in place, and
// the room after the accumulator while it is the first part, once, and its buffer has room.
struct Fold_parts {
  const Rtext_fold& f;
  bool in_room;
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
  bool takes(Value x) const { return !(f.x_text && !x.is(VKind::String)) && !(f.x_shown && !x.is_small_int()); }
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
  Elem_fold(const Rtext_fold& fold, Value z)
      : Fold_parts(fold, z), pre(f.pre.as_str()), post(f.post.as_str()), short_ends(pre.size() <= 8 && post.size() <= 8) {
    if (short_ends && !pre.empty()) std::memcpy(&pre8, pre.data(), pre.size());
    if (short_ends && !post.empty()) std::memcpy(&post8, post.data(), post.size());
  }
  bool takes(Value x) const { return shown ? x.is_small_int() : x.is(VKind::String); }
  void put(Value x, char* at, size_t w) const {
    if (shown) Decimal_text::digits_before(x.small(), at + w);
    else Value::copy_bytes(at, x.as_str().data(), w);
  }
  bool written(Value x, Value& z) {
    if (room.end == nullptr) return false;
    const size_t w = shown ? Decimal_text::width(x.small()) : x.as_str().size();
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

// The turns from the accumulator `z` and the list `l`, as `Fold` checks and joins them. A
// turn written in the room takes its steps at once; one joined by the instruction's functions
// takes those before the join first, so that a heap stop inside it sees the code's count. The
// check of the clock that a turn would reach is made ahead (`Engine::check_ahead`); a turn that
// would reach the budget's end, or a check that cannot be made ahead, is left to the code.
template <class Fold>
void fold_texts(Engine& e, Fold& fold, Value* R, Value& z, Value& l) {
  const Rtext_fold& f = fold.f;
  const int64_t turn = int64_t(f.turn), after = int64_t(f.join->after), before = turn - after;
  // The counter in a local, the engine's own once the turns end and before a join that may stop.
  int64_t st = e.steps, mark = e.step_mark + turn;
  for (;;) {
    if (st <= mark) {
      if (!e.check_ahead(st, turn)) break;
      mark = e.step_mark + turn;
    }
    if (l.is(VKind::Thunk)) {
      const Value* d = l.done_value();
      if (d == nullptr) break;
      l = *d;
    }
    if (l.raw1() != f.cons_w1) break;
    const auto* cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
    Value x = cell[0];
    if (x.is(VKind::Thunk)) {
      const Value* d = x.done_value();
      if (d == nullptr) break;
      x = *d;
    }
    if (!fold.takes(x)) break;
    if (fold.written(x, z)) {
      st -= turn;
    } else {
      e.steps = st - before;
      fold.join(x, z);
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
