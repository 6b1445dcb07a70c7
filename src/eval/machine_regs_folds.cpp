// Register code: a fold's turns made at once (see `Rfold`, `Rtext_fold`), out of the loop of
// register code: a `Loop_call` whose loop is a fold over a list of small Ints, or one whose
// accumulator is a join of texts, enters them once, and they run until a turn they cannot make;
// a loop's join (`Rloop_join`).
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// The turns of a fold (see `Rfold`) from the parameters in `R`, while each is one of those
// it takes; the parameters then hold the accumulator and the rest of the list.
void Engine::fold_turns(const Rfold& f, Value* R) {
  if (!R[f.zc].is_small_int()) return;
  int64_t z = R[f.zc].small();
  Value l = R[f.lc];
  int64_t st = steps;
  const int64_t mark = step_mark + int64_t(f.turn);
  for (;;) {
    if (st <= mark) break;
    if (l.is(VKind::Thunk)) {
      const Value* d = l.done_value();
      if (d == nullptr) break;
      l = *d;
    }
    if (l.raw1() != f.cons_w1) break;
    const auto* cell = reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
    if (f.reads_x && !cell[0].is_small_int()) break;
    int64_t v[18];
    v[0] = z;
    v[1] = cell[0].small();
    bool ok = true;
    for (uint32_t i = 0; i < f.nops && ok; ++i) {
      const Rfold_op& o = f.ops[i];
      const int64_t x = o.a_imm ? o.ka : v[o.a], y = o.b_imm ? o.kb : v[o.b];
      int64_t r;
      if (o.true_when != 0) {
        const uint32_t t = (o.true_when >> (1 + (x > y) - (x < y))) & 1 ? 0 : 1;
        v[2 + i] = o.arm_imm[t] ? o.karm[t] : v[o.arm[t]];
        continue;
      }
      switch (Op(o.op)) {
        case Op::add: ok = !__builtin_add_overflow(x, y, &r); break;
        case Op::sub: ok = !__builtin_sub_overflow(x, y, &r); break;
        default: ok = !__builtin_mul_overflow(x, y, &r); break;
      }
      v[2 + i] = r;
    }
    if (!ok) break;
    st -= int64_t(f.turn);
    z = v[1 + f.nops];
    l = cell[1];
  }
  steps = st;
  R[f.zc] = Value::int_(z);
  R[f.lc] = l;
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
  char digits[Value::decimal_room];  // a shown element's
  const int64_t mark = step_mark + int64_t(f.turn);
  const int64_t before = int64_t(f.turn) - int64_t(j.after);
  Frame& top = fr.back();
  const Code* lam = top.code;
  top.code = j.node;
  code = j.at;  // the node a heap stop names, as on the general path
  for (;;) {
    if (steps <= mark) break;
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
    if ((f.x_text && !x.is(VKind::String)) || (f.x_shown && !x.is_small_int())) break;
    steps -= before;
    if (room.end == nullptr || !in_room_after(j, room, x, z, digits)) {
      for (uint32_t i = 0; i < j.n; ++i) {
        const uint8_t role = j.parts[i].role;
        if (role != Rjoin_part::lit) parts[i] = role == Rjoin_part::acc ? z : x;
      }
      z = joined(j, parts);
      if (in_room) room = Value::room_after(z);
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
