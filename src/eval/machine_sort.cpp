// The host's sort of a list by the order of numbers, characters or texts (`Rt_op::Host_sort`):
// `List.sort` at Int, Nat, Char or String, which the interpreter's road gives as a host
// sort's name applied to the library's sort.
#include <algorithm>
#include <vector>

#include "core/host_sort_names.h"
#include "eval/big_num.h"
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

namespace {

// What a list holds, read without computing anything.
struct Sort_input {
  bool ok = false;        // a finite list of computed cells, every element of the order's kind
  bool all_small = true;  // numbers or characters, each within int64 (a key at once)
  size_t n = 0;
  VKind kind = VKind::Int;
};

// The value of `v`, through a cell already computed; null for a cell not computed yet.
const Value* computed(const Value& v) {
  if (!v.is(VKind::Thunk)) return &v;
  return v.done_value();
}

// The list's cells, or none: its spine and elements must be computed (anything else is the
// library sort's to compute, in its order), and finite (a cycle is the library's too, with
// its steps and limits): the cell `slow` walks at half the speed meets the walk on a cycle.
// Out of line, so that `slow`, which ends in the middle of the list, is not left in a
// register of the sort that the calls after it save in their frames (it would keep half the
// list alive while the sorted one is built).
[[gnu::noinline]] Sort_input read_input(const Value& xs, bool texts) {
  Sort_input in;
  const Sym cons = Value::k_cons(), nil = Value::k_nil();
  const Value* l = computed(xs);
  const Value* slow = l;
  for (;;) {
    if (l == nullptr || !l->is(VKind::Con)) return in;
    const size_t arity = l->con_arity();
    if (arity == 0) {
      in.ok = l->con_key() == nil;
      return in;
    }
    if (arity != 2 || l->con_key() != cons) return in;
    const std::span<const Value> f = l->con_args();
    const Value* h = computed(f[0]);
    if (h == nullptr) return in;
    if (texts) {
      if (!h->is(VKind::String)) return in;
      in.all_small = false;
    } else {
      const VKind k = h->kind();
      if (k != VKind::Int && k != VKind::Nat && k != VKind::Char) return in;
      if (in.n != 0 && k != in.kind) return in;
      in.kind = k;
      if (k != VKind::Char && !h->is_small()) in.all_small = false;
    }
    ++in.n;
    l = computed(f[1]);
    if ((in.n & 1) == 0) {
      slow = computed(slow->con_args()[1]);
      if (l != nullptr && l->raw0() == slow->raw0() && l->raw1() == slow->raw1() && l->con_arity() != 0) return in;
    }
  }
}

// Each head of a list read by `read_input` (every cell computed), in order. The list is read
// where it is held (the call's cell), not copied into the host frame: the copy would keep
// the whole list alive while the sorted one is built.
template <class F>
void each_head(const Value& xs, const F& f) {
  for (const Value* l = computed(xs); l->con_arity() != 0; l = computed(l->con_args()[1])) f(*computed(l->con_args()[0]));
}

// The list in `cell` sorted by the order of its numbers or characters (each within int64), as
// values of `kind`. The cell lets go of the list once its keys are read: the list's cells may
// go while the sorted one is built, when nothing else holds them.
[[gnu::noinline]] Value sorted_keys(Env_cell* cell, VKind kind, size_t n) {
  std::vector<int64_t> keys;
  keys.reserve(n);
  each_head(cell->value, [&](const Value& h) { keys.push_back(kind == VKind::Char ? h.as_char() : h.small()); });
  cell->value = Value();
  std::sort(keys.begin(), keys.end());
  Value out = Value::nil();
  for (size_t i = keys.size(); i-- > 0;) {
    const int64_t k = keys[i];
    out = Value::cons(kind == VKind::Char ? Value::chr(int32_t(k)) : kind == VKind::Nat ? Value::nat(k) : Value::int_(k), out);
  }
  return out;
}

// The list in `cell` sorted by the order of its values (numbers beyond int64, or texts), equal
// ones in their order; the values stay where the collector sees them.
[[gnu::noinline]] Value sorted_values(Env_cell* cell, bool texts, size_t n) {
  Gc_vector<Value> vs;
  vs.reserve(n);
  each_head(cell->value, [&](const Value& h) { vs.push_back(h); });
  cell->value = Value();
  if (texts)
    std::stable_sort(vs.begin(), vs.end(), [](const Value& a, const Value& b) { return a.as_str() < b.as_str(); });
  else
    std::stable_sort(vs.begin(), vs.end(), [](const Value& a, const Value& b) { return Big_num::cmp(a, b) < 0; });
  Value out = Value::nil();
  for (size_t i = vs.size(); i-- > 0;) out = Value::cons(vs[i], out);
  return out;
}

}  // namespace

// The node's own step is its only one, as for a primitive: the sort computes no code. Two
// equal numbers, characters or texts cannot be told apart, so the host's order is the
// library's; a list the host does not take goes to the library's sort, as a tail call.
Mode Engine::host_sort(const Code* c) {
  const bool texts = c->name.view() == Host_sort_names::texts;
  // The list is read from the call's own cell, which the sort empties once it has its keys.
  Env_cell* cell = cell_in(env.locals, 0);
  const Sort_input in = read_input(cell->value, texts);
  if (!in.ok) return apply1(local_value(1), cell->value, c->span);
  val = Value();  // the list again, as the general path computed it last
  val = in.all_small ? sorted_keys(cell, in.kind, in.n) : sorted_values(cell, texts, in.n);
  return Mode::Ret;
}

}  // namespace zorv::Eval::machine_detail
