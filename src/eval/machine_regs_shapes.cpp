// Register code: what the compiler reads of a function's runtime code to choose an
// instruction: constructors whose last field is a call, pure primitives, joins and shown
// parts, the names a row binds, a comparison's outcomes, the rows of a Match_tag, the places
// of a kernel's values and the kernel itself, a loop's join and a fold of joins.
#include "eval/machine_regs_shapes.h"

#include <string>
#include <variant>
#include <vector>

#include "eval/machine_regs_num.h"

namespace zorv::Eval::machine_detail {

// A constructor whose last field, alone of its fields, is a call: its call can be made in
// place (see `Con` in `expr_at`).
bool hole_call(const Code* c) {
  const uint32_t n = c->count;
  if (n == 0 || c->kids[n - 1]->op != Rt_op::App) return false;
  for (uint32_t i = 0; i + 1 < n; ++i)
    if (c->kids[i]->op == Rt_op::App || (c->kids[i]->op == Rt_op::Con && fields_call(c->kids[i]))) return false;
  return true;
}

// Whether a field of the constructor `c` (or of a constructor in its fields) is a call.
bool fields_call(const Code* c) {
  for (uint32_t i = 0; i < c->count; ++i) {
    const Code* k = c->kids[i];
    if (k->op == Rt_op::App || (k->op == Rt_op::Con && fields_call(k))) return true;
  }
  return false;
}

// A primitive that computes a value from its evaluated arguments and nothing else: no
// frame, computation, effect or call of a function (those keep the general path's frames).
bool pure_prim(const Code* c) {
  // The Double arithmetic, comparisons and conversions, and the fixed-width primitives
  // (every case of the variant after the four below), a library wrapper's copy inlined
  // here included (see `Regs_num::typed_prim`).
  const CorePrim& p = *c->prim;
  if (Regs_num::typed_prim(c) || !(std::holds_alternative<Prim::Basic>(p) || std::holds_alternative<Prim::Sys>(p) ||
                                   std::holds_alternative<Prim::Perform>(p) || std::holds_alternative<Prim::ArrOfList>(p)))
    return true;
  const auto* b = std::get_if<Prim::Basic>(c->prim);
  if (b == nullptr || c->wrapper_body) return false;
  switch (b->op) {
    case Op::ratToDouble: case Op::dblCmp:
      return true;
    case Op::strAppend: case Op::strLength: case Op::showInt: case Op::showDouble: case Op::strCmp:
    case Op::strCons: case Op::strEq: case Op::strHead: case Op::strIsEmpty: case Op::strLe: case Op::strLt:
    case Op::strTail:
      return true;
    default: return false;
  }
}

// A join of two texts that register code takes.
bool text_join(const Code* c) {
  if (c->op != Rt_op::Prim || c->count != 2 || !pure_prim(c)) return false;
  const auto* b = std::get_if<Prim::Basic>(c->prim);
  return b != nullptr && b->op == Op::strAppend;
}

// A part `show x` of an Int (`prim.showInt`) of a chain of at most `Value::max_shown_parts`
// parts: its operand goes to the part's slot and the join writes its digits (`Rin::alt`).
bool shown_part(const Code* c) {
  if (c->op != Rt_op::Prim || c->count != 1 || !pure_prim(c)) return false;
  const auto* b = std::get_if<Prim::Basic>(c->prim);
  return b != nullptr && b->op == Op::showInt;
}

// A part `m x` of a chain whose function is a method taken from a dictionary that is a
// global (`(case $dict_Show_Int of MkDict m -> m) x`): the join writes x's digits when the
// method turns out to be the wrapper of `prim.showInt` (`Engine::regs_shown_call`).
bool shown_method(const Code* c) {
  return c->op == Rt_op::App && c->spine < 2 && c->fun->op == Rt_op::Case && c->fun->scrutinee->op == Rt_op::Global;
}

// The names an arm's row binds, in the order the machine binds them.
uint32_t row_names(const Rt_arm& arm) {
  uint32_t k = 0;
  if (!arm.flat) return arm.names;  // as the general matcher binds them
  for (uint32_t j = arm.lo; j < arm.hi; ++j) {
    const Rt_pat* p = arm.pats[j];
    if (p->k == Rt_pk::Wild) continue;
    if (p->k == Rt_pk::Bind) {
      ++k;
      continue;
    }
    if (p->k == Rt_pk::As) {
      ++k;
      p = p->sub;
    }
    for (uint32_t i = 0; i < p->n; ++i)
      if (p->subs[i]->k == Rt_pk::Bind) ++k;
  }
  return k;
}

// The outcomes of the comparison `op` that make it True (see `Rin::true_when`).
uint8_t true_when(Op op) {
  switch (op) {
    case Op::lt: return 1;
    case Op::le: return 1 | 2;
    case Op::eq: return 2;
    case Op::ne: return 1 | 4;
    case Op::gt: return 4;
    case Op::ge: return 2 | 4;
    default: return 0;
  }
}

// The rows of a Match_tag for the case `c` (its arms' targets and slots in `m`), when each
// is flat and made of wildcards, names and constructors of names and wildcards whose key
// and arity a value holds in its words; null otherwise.
const Rtag_row* tag_rows(const Code* c, const Rmatch* m) {
  if (c->arm_count == 0) return nullptr;
  auto* rows = static_cast<Rtag_row*>(Gc_heap::alloc(c->arm_count * sizeof(Rtag_row)));
  for (uint32_t a = 0; a < c->arm_count; ++a) {
    const Rt_arm& arm = c->arms[a];
    if (!arm.flat || arm.n != m->ncols) return nullptr;
    std::vector<Rtag_check> checks;
    std::vector<Rtag_bind> binds;
    for (uint32_t j = arm.lo; j < arm.hi; ++j) {
      const Rt_pat* p = arm.pats[j];
      const uint16_t col = m->cols[j];
      if (p->k == Rt_pk::Wild) continue;
      if (p->k == Rt_pk::Bind) {
        binds.push_back(Rtag_bind{col, Rtag_bind::itself});
        continue;
      }
      if (p->k == Rt_pk::As) {
        // `xl@(x :: xs)`: the column's value, evaluated, then the constructor's fields.
        binds.push_back(Rtag_bind{col, Rtag_bind::evaluated});
        p = p->sub;
      }
      if (p->k != Rt_pk::Con) return nullptr;
      if (p->n == 0) {
        const Value want = Value::con(p->key);
        checks.push_back(Rtag_check{col, true, want.raw0(), want.raw1()});
        continue;
      }
      const uint64_t w1 = Value::con_word(p->key, p->n);
      if (w1 == 0) return nullptr;
      checks.push_back(Rtag_check{col, false, 0, w1});
      for (uint32_t i = 0; i < p->n; ++i)
        if (p->subs[i]->k == Rt_pk::Bind) binds.push_back(Rtag_bind{col, int16_t(i)});
    }
    if (checks.size() > UINT8_MAX || binds.size() > UINT8_MAX) return nullptr;
    const Rtag_check* ck = gc_copy(checks);
    const Rtag_bind* bd = gc_copy(binds);
    rows[a] = Rtag_row{m->arms[a].target, m->arms[a].bind, uint8_t(checks.size()), uint8_t(binds.size()), ck, bd};
    bool run = checks.size() == 1 && !binds.empty() && binds[0].field >= 0 && binds[0].field < Rtag_row::no_run;
    for (size_t b = 0; b < binds.size() && run; ++b)
      run = binds[b].col == checks[0].col && binds[b].field == binds[0].field + int16_t(b);
    if (run) rows[a].run_from = uint8_t(binds[0].field);
  }
  return rows;
}

// Whether the tag rows of `m` are those of a Match_two: two rows, each testing the same one
// column (the other columns only named or not read).
bool two_rows(const Rmatch* m) {
  if (m->narms != 2) return false;
  const Rtag_row* rows = m->tags;
  return rows[0].nchecks == 1 && rows[1].nchecks == 1 && rows[0].checks[0].col == rows[1].checks[0].col;
}

// The places of a kernel's values in the host's row of a turn (see `max_kernel_row`): its
// operations' operands (their literals added to `lits`), its constructors' fields, the changed
// parameters' arguments; and whether it is the range's shape (`Rkernel::cells`). False when
// the row would not leave its last place free (`cell_turns` puts a literal there).
bool kernel_row(Rkernel& k, std::vector<Rkop>& ops, std::vector<Rkcon>& cons, std::vector<Value>& lits,
                const Rkval* args, uint32_t arity) {
  const uint8_t* const changed = k.changed;
  const auto place = [&](Rkval v) {
    switch (v.kind) {
      case Rkval::Param: return uint32_t(v.i);
      case Rkval::Arith:
      case Rkval::Num: return arity + v.i;
      case Rkval::Con: return arity + uint32_t(ops.size()) + v.i;
      case Rkval::Literal: break;
    }
    return arity + uint32_t(ops.size() + cons.size()) + v.i;
  };
  const auto literal_at = [&](int64_t n) {
    lits.push_back(Value::int_(n));
    return place(Rkval{Rkval::Literal, uint8_t(lits.size() - 1)});
  };
  for (Rkop& o : ops) {
    if (o.num != nullptr) continue;
    o.at_a = uint8_t(o.a_imm ? literal_at(o.ka) : place(o.a));
    o.at_b = uint8_t(o.b_imm ? literal_at(o.kb) : place(o.b));
  }
  for (Rkcon& c : cons)
    for (uint32_t f = 0; f < c.n; ++f) c.at[f] = uint8_t(place(c.fields[f]));
  auto* next = static_cast<uint8_t*>(Gc_heap::alloc(arity));
  for (uint32_t j = 0; j < k.nchanged; ++j) next[j] = uint8_t(place(args[changed[j]]));
  k.next = next;
  if (ops.size() == 1 && ops[0].num == nullptr && cons.size() == 1 && cons[0].n == 2 && k.nchanged == 2) {
    const uint32_t op_at = arity, con_at = arity + 1;
    for (uint32_t j = 0; j < 2; ++j)
      if (next[j] == op_at && next[1 - j] == con_at) {
        k.cells = true;
        k.counter = changed[j];
        k.list = changed[1 - j];
      }
  }
  if (arity + ops.size() + cons.size() + lits.size() >= max_kernel_row) return false;
  k.nliterals = uint8_t(lits.size());
  return true;
}

// The join at `r` of a loop's turn (a Prim of two texts or a Concat), whose parts are the
// last of the `moves` (each a slot's or a literal text's, into the join's slots), taken out
// of them.
const Rloop_join* loop_join(const Rin& r, std::vector<Rloop_move>& moves) {
  const uint32_t n = r.n;
  if ((r.op == Ri::Prim && !text_join(r.node)) || n < 2 || n > Value::max_shown_parts || moves.size() < n) return nullptr;
  std::vector<Rjoin_part> parts;
  for (uint32_t k = 0; k < n; ++k) {
    const Rloop_move& m = moves[moves.size() - n + k];
    if (m.dst != r.a + k || (m.kind != Rloop_move::Slot && (m.kind != Rloop_move::Literal || !m.k.is(VKind::String))))
      return nullptr;
    parts.push_back(Rjoin_part{m.kind == Rloop_move::Literal, m.clear, Rjoin_part::lit, m.src, m.k});
  }
  moves.resize(moves.size() - n);
  auto* j = gc_new<Rloop_join>();
  j->dst = r.dst;
  j->n = uint8_t(n);
  j->shown = r.op == Ri::Concat ? r.alt : 0;
  j->after = 0;
  j->node = r.node;
  j->at = r.op == Ri::Concat ? static_cast<const Code* const*>(r.aux)[n - 2]->kids[1] : r.node->kids[1];
  j->parts = gc_copy(parts);
  return j;
}

// The text fold of the fold's loop `lp` whose call is `cl` (see `Rtext_fold`; `first_cost`
// the steps of the code's first instruction): the call's arguments its join,
// into the accumulator's, and the cell's tail (the row's slot `bxs`), into the list's; the
// join's parts the accumulator (`bz`), the element (`bx`) and literal texts.
bool text_fold(Rloop& lp, const Rin& cl, uint32_t first_cost, uint16_t zc, uint16_t lc, int bz, int bx, int bxs) {
  const Rloop_join& j = *lp.join;
  const Rloop_move& mv = lp.moves[0];
  if (bxs < 0 || lp.ncon != 0 || lp.narith != 0 || lp.nmove != 1 || cl.n != 2 || mv.kind != Rloop_move::Slot ||
      mv.src != bxs || mv.demand || mv.dst != cl.a + lc || j.dst != cl.a + zc)
    return false;
  auto* f = gc_new<Rtext_fold>();
  uint32_t accs = 0, elems = 0;
  std::string pre, post;
  for (uint32_t i = 0; i < j.n; ++i) {
    auto& p = const_cast<Rjoin_part&>(j.parts[i]);
    const bool shown = (j.shown >> i & 1) != 0;
    if (p.literal && !shown) {
      p.role = Rjoin_part::lit;
      (elems == 0 ? pre : post) += p.k.as_str();
    } else if (!p.literal && p.slot == bz && !shown) {
      p.role = Rjoin_part::acc;
      accs += i == 0 ? 1 : 2;
    } else if (!p.literal && bx >= 0 && p.slot == bx) {
      p.role = Rjoin_part::elem;
      (shown ? f->x_shown : f->x_text) = true;
      ++elems;
    } else {
      return false;
    }
  }
  if (accs == 1 && elems == 1) {
    f->one_elem = true;
    f->pre = Value::str(pre);
    f->post = Value::str(post);
  }
  f->zc = zc;
  f->lc = lc;
  f->turn = first_cost + lp.steps;
  f->cons_w1 = Value::cons(Value::int_(0), Value::nil()).raw1();
  f->join = lp.join;
  lp.text = f;
  return true;
}

// The host's form of the turns of `lp` (see `Rkernel`), its call `cl`, or null when an argument
// is not computed from the parameters alone (through the values `lp` computes, in its order);
// `num_ops`: its arithmetic may be turned into words (see `Regs_num::build_turns`).
const Rkernel* loop_kernel(const Rloop& lp, const Rin& cl, uint32_t arity, bool num_ops) {
  if (arity > 16 || lp.narith > 16 || lp.ncon > 8 || lp.join != nullptr) return nullptr;
  std::vector<std::pair<uint16_t, Rkval>> at;  // what each slot written holds, the last first
  std::vector<Value> lits;
  auto val = [&](uint16_t slot, Rkval& v) {
    for (size_t i = at.size(); i-- > 0;)
      if (at[i].first == slot) return v = at[i].second, true;
    if (slot >= arity) return false;
    v = Rkval{Rkval::Param, uint8_t(slot)};
    return true;
  };
  auto* k = gc_new<Rkernel>();
  k->nparams = uint8_t(arity);
  k->demanded = 0;
  std::vector<Rkop> ops;
  for (uint32_t i = 0; i < lp.narith; ++i) {
    const Rloop_arith& a = lp.arith[i];
    if (a.num != nullptr) {
      // Run over the parameters when each slot it reads still holds its parameter; a tree
      // that reads another's value (a let's) only in the turns over words.
      auto* reads = static_cast<Rkval*>(Gc_heap::alloc((a.num->nreads + 1) * sizeof(Rkval)));
      for (uint32_t r = 0; r < a.num->nreads; ++r) {
        if (!val(a.num->reads[r], reads[r])) return nullptr;
        if (reads[r].kind != Rkval::Param || reads[r].i != a.num->reads[r]) k->words_only = true;
      }
      ops.push_back(Rkop{0, false, false, {}, {}, 0, 0, a.num, reads});
      at.emplace_back(a.dst, Rkval{Rkval::Num, uint8_t(i)});
      continue;
    }
    const Op op = Op(a.op);
    if (a.shape == 0 || (op != Op::add && op != Op::sub && op != Op::mul)) return nullptr;
    Rkop o{a.op, a.shape == 2, a.shape == 3, {}, {}, 0, 0};
    if (o.a_imm) o.ka = a.k.small();
    else if (!val(a.a, o.a) || o.a.kind == Rkval::Con || o.a.kind == Rkval::Literal) return nullptr;
    if (o.b_imm) o.kb = a.k.small();
    else if (!val(a.b, o.b) || o.b.kind == Rkval::Con || o.b.kind == Rkval::Literal) return nullptr;
    ops.push_back(o);
    at.emplace_back(a.dst, Rkval{Rkval::Arith, uint8_t(i)});
  }
  for (uint32_t i = 0; i < lp.nmove; ++i) {
    const Rloop_move& m = lp.moves[i];
    Rkval v;
    if (m.kind == Rloop_move::Literal) {
      if (lits.size() >= UINT8_MAX) return nullptr;
      v = Rkval{Rkval::Literal, uint8_t(lits.size())};
      lits.push_back(m.k);
    } else if (m.kind != Rloop_move::Slot || !val(m.src, v)) {
      return nullptr;
    }
    if (m.demand && v.kind == Rkval::Param) k->demanded |= 1u << v.i;
    at.emplace_back(m.dst, v);
  }
  std::vector<Rkcon> cons;
  for (uint32_t i = 0; i < lp.ncon; ++i) {
    const Rloop_con& c = lp.cons[i];
    Rkcon o{uint8_t(c.n), c.node, {}};
    o.word = Value::con_word(c.node->name, c.n);
    for (uint32_t f = 0; f < c.n; ++f)
      if (!val(uint16_t(c.a + f), o.fields[f])) return nullptr;
    cons.push_back(o);
    at.emplace_back(c.dst, Rkval{Rkval::Con, uint8_t(i)});
  }
  if (cl.n != arity) return nullptr;
  auto* args = static_cast<Rkval*>(Gc_heap::alloc(arity * sizeof(Rkval)));
  for (uint32_t j = 0; j < arity; ++j)
    if (!val(uint16_t(cl.a + j), args[j])) return nullptr;
  auto* changed = static_cast<uint8_t*>(Gc_heap::alloc(arity));
  k->nchanged = 0;
  for (uint32_t j = 0; j < arity; ++j)
    if (args[j].kind != Rkval::Param || args[j].i != j) changed[k->nchanged++] = uint8_t(j);
  k->changed = changed;
  if (!kernel_row(*k, ops, cons, lits, args, arity)) return nullptr;
  k->nops = uint8_t(ops.size());
  k->ncons = uint8_t(cons.size());
  k->ops = gc_copy(ops);
  k->cons = gc_copy(cons);
  k->args = args;
  k->literals = gc_copy(lits);
  k->words = num_ops ? Regs_num::build_turns(*k, *lp.branch, lp.steps + lp.branch->cost) : nullptr;
  return k->words_only && k->words == nullptr ? nullptr : k;
}

}  // namespace zorv::Eval::machine_detail
