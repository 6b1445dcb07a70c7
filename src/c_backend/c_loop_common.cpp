/*
 * Helpers for planning native C loops: they build, compare and print small expression and
 * condition trees, recognise shapes of core terms, and tell whether a name occurs in a term.
 * Occurrence questions share one module-wide pointer to the innermost live index. While an index
 * lives, absent numbers a term's nodes once and answers later questions by binary search; with
 * none it walks the term. cell_localizable builds on this to decide whether a mutable cell is used
 * in such a restricted way that it can become a local, and opens its own index when none is live.
 * Indexes must end in the reverse order of their creation.
 */
#include "c_backend/c_loop_common.h"

#include <algorithm>
#include <cstdio>

#include "c_backend/c_ownership.h"
#include "optimiser/show_core.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::C_loop {

// ---- expressions -----------------------------------------------------------------------------

LoopExpr lx(LoopExprDesc d) { return LoopExpr(new LoopExprNode(std::move(d))); }

// Structural equality, with shared nodes answered at once. Nothing is normalised: Add(a, b)
// differs from Add(b, a), and constants are compared as digit text. Unequal trees may therefore
// still have equal values, so false means "not known equal".
bool lx_equal(const LoopExpr& a, const LoopExpr& b) {
  if (a == b) return true;
  // The std::get calls below rely on this test: past it, both nodes hold the same alternative.
  if (a->desc.index() != b->desc.index()) return false;
  return std::visit(
      overloaded{
          [&](const Lx::Counter& x) { return x.cell == std::get<Lx::Counter>(b->desc).cell; },
          [&](const Lx::Local& x) { return x.name == std::get<Lx::Local>(b->desc).name; },
          [&](const Lx::Leaf& x) { return x.local == std::get<Lx::Leaf>(b->desc).local; },
          [&](const Lx::Const& x) { return x.digits == std::get<Lx::Const>(b->desc).digits; },
          [&](const Lx::Add& x) {
            auto& y = std::get<Lx::Add>(b->desc);
            return lx_equal(x.a, y.a) && lx_equal(x.b, y.b);
          },
          [&](const Lx::Sub& x) {
            auto& y = std::get<Lx::Sub>(b->desc);
            return lx_equal(x.a, y.a) && lx_equal(x.b, y.b);
          },
          [&](const Lx::Mul& x) {
            auto& y = std::get<Lx::Mul>(b->desc);
            return lx_equal(x.a, y.a) && lx_equal(x.b, y.b);
          },
          [&](const Lx::Neg& x) { return lx_equal(x.a, std::get<Lx::Neg>(b->desc).a); },
          [&](const Lx::DivConst& x) {
            auto& y = std::get<Lx::DivConst>(b->desc);
            return x.divisor == y.divisor && lx_equal(x.a, y.a);
          },
      },
      a->desc);
}

// Tests a node before its operands and stops at the first hit. The visitor has no catch-all case,
// so a new kind of expression must be given its own line here before the code compiles.
bool lx_any(const LoopExpr& e, const std::function<bool(const LoopExprDesc&)>& p) {
  if (p(e->desc)) return true;
  return std::visit(overloaded{
                        [](const Lx::Counter&) { return false; },
                        [](const Lx::Local&) { return false; },
                        [](const Lx::Leaf&) { return false; },
                        [](const Lx::Const&) { return false; },
                        [&](const Lx::Add& x) { return lx_any(x.a, p) || lx_any(x.b, p); },
                        [&](const Lx::Sub& x) { return lx_any(x.a, p) || lx_any(x.b, p); },
                        [&](const Lx::Mul& x) { return lx_any(x.a, p) || lx_any(x.b, p); },
                        [&](const Lx::Neg& x) { return lx_any(x.a, p); },
                        [&](const Lx::DivConst& x) { return lx_any(x.a, p); },
                    },
                    e->desc);
}

bool lx_mentions_local(const LoopExpr& e) {
  return lx_any(e, [](const LoopExprDesc& d) { return std::holds_alternative<Lx::Local>(d); });
}

// With no cell given, a counter of whichever cell counts; with one given, other counters are
// ignored.
bool lx_mentions_counter(const LoopExpr& e, const std::optional<Sym>& cell) {
  return lx_any(e, [&](const LoopExprDesc& d) {
    auto* c = std::get_if<Lx::Counter>(&d);
    return c && (!cell || c->cell == *cell);
  });
}

// Prefix text of the tree, for instance Add(Counter(i), Const(1)) for the counter of cell i plus
// one.
std::string lx_text(const LoopExpr& e) {
  return std::visit(overloaded{
                        [](const Lx::Counter& x) { return "Counter(" + std::string(x.cell.view()) + ")"; },
                        [](const Lx::Local& x) { return "Local(" + std::string(x.name.view()) + ")"; },
                        [](const Lx::Leaf& x) { return "Leaf(" + x.local + ")"; },
                        [](const Lx::Const& x) { return "Const(" + x.digits + ")"; },
                        [](const Lx::Add& x) { return "Add(" + lx_text(x.a) + ", " + lx_text(x.b) + ")"; },
                        [](const Lx::Sub& x) { return "Sub(" + lx_text(x.a) + ", " + lx_text(x.b) + ")"; },
                        [](const Lx::Mul& x) { return "Mul(" + lx_text(x.a) + ", " + lx_text(x.b) + ")"; },
                        [](const Lx::Neg& x) { return "Neg(" + lx_text(x.a) + ")"; },
                        [](const Lx::DivConst& x) { return "DivConst(" + lx_text(x.a) + ", " + x.divisor + ")"; },
                    },
                    e->desc);
}

std::string_view flavour_name(ArrayFlavour f) {
  switch (f) {
    case ArrayFlavour::Af_plain: return "Af_plain";
    case ArrayFlavour::Af_dbl: return "Af_dbl";
    case ArrayFlavour::Af_imm: return "Af_imm";
  }
  // Reached when f holds a value outside the enumerators. The switch has no default, so a compiler
  // can warn about a flavour without a name.
  return "";
}

// The first entry for the name wins. The result points into the vector, so it must not be kept
// across a change to that vector; null means the name has no entry.
const ArrayLocals* find_array(const std::vector<std::pair<Sym, ArrayLocals>>& arrays, Sym a) {
  for (const auto& [x, l] : arrays)
    if (x == a) return &l;
  return nullptr;
}

BcExpr bx(BcExprDesc d) { return BcExpr(new BcExprNode(std::move(d))); }

std::string bx_text(const BcExpr& e) {
  auto two = [](const char* op, const BcExpr& a, const BcExpr& b) {
    return std::string(op) + "(" + bx_text(a) + ", " + bx_text(b) + ")";
  };
  return std::visit(overloaded{
                        [](const Bx::Leaf& x) { return "Leaf(" + x.c_name + ")"; },
                        [](const Bx::Lit& x) { return "Lit(" + x.digits + ")"; },
                        [&](const Bx::Add& x) { return two("Add", x.a, x.b); },
                        [&](const Bx::Sub& x) { return two("Sub", x.a, x.b); },
                        [&](const Bx::Mul& x) { return two("Mul", x.a, x.b); },
                        [](const Bx::Neg& x) { return "Neg(" + bx_text(x.a) + ")"; },
                        [&](const Bx::Div& x) { return two("Div", x.a, x.b); },
                        [&](const Bx::Mod& x) { return two("Mod", x.a, x.b); },
                    },
                    e->desc);
}

BcCond bc(BcCondDesc d) { return BcCond(new BcCondNode(std::move(d))); }

// Conditions print in prefix form except comparisons, which put the operator between the operands:
// Not(Cmp(Leaf(a) < Lit(3))).
std::string bc_text(const BcCond& c) {
  return std::visit(
      overloaded{
          [](const Bc::BoolCell& x) { return "BoolCell(" + x.c_name + ")"; },
          [](const Bc::Const& x) { return std::string(x.value ? "Const(true)" : "Const(false)"); },
          [](const Bc::Not& x) { return "Not(" + bc_text(x.c) + ")"; },
          [](const Bc::If& x) {
            return "If(" + bc_text(x.c) + ", " + bc_text(x.then_c) + ", " + bc_text(x.else_c) + ")";
          },
          [](const Bc::Cmp& x) { return "Cmp(" + bx_text(x.l) + " " + x.op + " " + bx_text(x.r) + ")"; },
      },
      c->desc);
}

// ---- term helpers ----------------------------------------------------------------------------

CoreTerm strip_ann_term(const CoreTerm& t) {
  // The pointer moves down through nested annotations inside the tree t keeps alive, so a
  // reference is taken just once, for the term returned.
  const CoreTerm* c = &t;
  while (auto* a = std::get_if<Kind::Annot>(&(*c)->kind)) c = &a->term;
  return *c;
}

// Removes annotations and one-argument toInt calls in whatever order they are nested:
// toInt(annotated toInt(x)) gives x. The result can have another type than t, so use it for
// looking at the shape of the value and not as a replacement with the same type.
CoreTerm strip_co(const CoreTerm& t) {
  CoreTerm c = strip_ann_term(t);
  for (;;) {
    auto* p = std::get_if<Kind::Prim>(&c->kind);
    if (!p || p->args.size() != 1 || !is_basic(p->prim, Prim::Op::toInt)) return c;
    c = strip_ann_term(p->args[0]);
  }
}

bool is_basic(const CorePrim& p, Prim::Op op) {
  auto* b = std::get_if<Prim::Basic>(&p);
  return b && b->op == op;
}

bool is_mut_op(const CorePrim& p, std::string_view op) {
  auto* f = std::get_if<Prim::Perform>(&p);
  return f && f->effect.view() == "Mut" && f->op.view() == op;
}

const Kind::Prim* as_prim(const CoreTerm& t) { return std::get_if<Kind::Prim>(&t->kind); }
const Kind::Var* as_var(const CoreTerm& t) { return std::get_if<Kind::Var>(&t->kind); }

bool is_con(const CoreTerm& t, std::string_view key) {
  auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && c->args.empty() && c->key.view() == key;
}

// The digits of an integer literal strictly between -2^62 and 2^62, otherwise nothing.
// 4611686018427387903 is accepted and 4611686018427387904 is refused, as is a literal that does
// not convert to int64.
std::optional<std::string> small_int_lit(const CoreTerm& t) {
  auto* lit = std::get_if<Kind::IntLit>(&t->kind);
  if (!lit) return std::nullopt;
  auto v = lit->value.to_int64();
  if (!v) return std::nullopt;
  constexpr int64_t limit = int64_t(1) << 62;
  if (*v >= limit || *v <= -limit) return std::nullopt;
  return lit->value.decimal();
}

// Replaces variables by name without regard to binders. The names in the map must not be bound
// again inside t, and no binder of t may capture a free variable of a replacement. The replacement
// is simultaneous: with x to y and y to z, x becomes y and is not looked up again. For a name
// listed twice the first entry counts.
CoreTerm subst_naive(const std::vector<std::pair<Sym, CoreTerm>>& map, const CoreTerm& t) {
  if (map.empty()) return t;
  Core::check_depth(t->span);
  if (auto* v = as_var(t)) {
    // The new node takes the kind of the replacement but keeps the span and type of the
    // occurrence, so positions and node types around it stay as they were.
    for (const auto& [name, term] : map)
      if (name == v->name) return make_rc<TermNode>(term->kind, t->span, std::optional<CoreType>(t->node_type));
    return t;
  }
  if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  // A node without subterms is returned as it is, which keeps it shared instead of rebuilding it.
  bool leaf = true;
  Core::iter_subterms([&](const CoreTerm&) { leaf = false; }, t);
  if (leaf) return t;
  return Core::map_children([&](const CoreTerm& c) { return subst_naive(map, c); }, t);
}

namespace {

// f on every node of t, a node before its subterms, until f answers false.
bool every_node(const CoreTerm& t, const std::function<bool(const CoreTerm&)>& f) {
  Core::check_depth(t->span);
  if (!f(t)) return false;
  // iter_subterms cannot be stopped by its callback, so after a refusal this flag makes the visits
  // to the remaining siblings do nothing.
  bool ok = true;
  Core::iter_subterms(
      [&](const CoreTerm& c) {
        if (ok) ok = every_node(c, f);
      },
      t);
  return ok;
}

}  // namespace

// Numbers nodes in preorder so that "does this name occur in this subtree" becomes "is one of its
// places inside this interval". A call with arguments x and y, added first, gets 0, x gets 1 and y
// gets 2; the call's range is [0, 3) and the places of x are [1].
struct Occurrence_index::Table {
  // A node's numbers: its own is lo, its subtree's run up to hi (excluded).
  struct Range {
    uint32_t lo, hi;
  };
  // Keyed by node address, which is sound only as long as the nodes live; held sees to that.
  std::unordered_map<const TermNode*, Range> ranges;
  // Numbers only grow and are appended as they are given, so each list is sorted without further
  // work. The binary searches depend on it.
  std::unordered_map<Sym, std::vector<uint32_t>> places;  // ascending
  // Roots that were added, kept alive so that a freed node's address cannot be reused by another
  // term and find the old range.
  std::vector<CoreTerm> held;
  uint32_t next = 0;
  // A block's statements with their ranges, keyed by the end of their list (the rest of a
  // block, asked about once per cell born in it, ends where the block does). `ordered`:
  // the ranges follow each other, so the statements naming a name are found from its places.
  struct Block {
    std::vector<CoreTerm> terms;
    std::vector<Range> ranges;
    bool ordered = true;
  };
  std::unordered_map<const CoreStmt*, Block> blocks;

  // Numbers t's subtree after every number given so far. A node met again (in a later tree,
  // or twice in one) takes its new range; the old one still covers the places it was given.
  Range add(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
    // The node takes its number before its subterms do, so lo is the smallest of the subtree. Once
    // the subterms are done, next is one past the largest, which is hi.
    const uint32_t lo = next++;
    if (auto* v = as_var(t)) places[v->name].push_back(lo);
    Core::iter_subterms([&](const CoreTerm& c) { add(c); }, t);
    return ranges[t.get()] = Range{lo, next};
  }
};

namespace {

// The module's state: the innermost live index, if any.
struct Loop_common_state {
  Occurrence_index::Table* index = nullptr;
};
Loop_common_state loop_common_state;

// The answer without an index. Binders are not considered: a variable of the same name counts as
// an occurrence even where it is bound again, as it does with the index.
bool absent_walk(Sym name, const CoreTerm& t) {
  return every_node(t, [&](const CoreTerm& n) {
    if (auto* k = std::get_if<Kind::Known>(&n->kind)) Core::ref_after_typing(k->name);
    auto* v = as_var(n);
    return !v || v->name != name;
  });
}

}  // namespace

// The new index starts empty and hides the outer one, whose numbering is not consulted until this
// one ends.
Occurrence_index::Occurrence_index() : table_(new Table), previous_(loop_common_state.index) {
  loop_common_state.index = table_;
}

// Puts the outer index back before freeing the table, so the shared pointer never points at a
// deleted one. This works because indexes end in reverse order of creation.
Occurrence_index::~Occurrence_index() {
  loop_common_state.index = previous_;
  delete table_;
}

bool Occurrence_index::live() { return loop_common_state.index != nullptr; }

namespace {

// A subterm of a term numbered earlier already has its range and costs one lookup. A new term is
// held before it is numbered. The range is returned by value, since later additions overwrite or
// move entries.
Occurrence_index::Table::Range range_of(Occurrence_index::Table& index, const CoreTerm& t) {
  if (auto it = index.ranges.find(t.get()); it != index.ranges.end()) return it->second;
  index.held.push_back(t);
  return index.add(t);
}

}  // namespace

// True when no variable node in t has this name. With the range [10, 20) and places 4, 12 and 31,
// the search from 10 finds 12, which is below 20, so the name is present; with places 4 and 31 it
// finds 31 and the name is absent.
bool absent(Sym name, const CoreTerm& t) {
  Occurrence_index::Table* index = loop_common_state.index;
  if (!index) return absent_walk(name, t);
  // This must come before the lookup in places: numbering t for the first time may record the very
  // places being asked about.
  const Occurrence_index::Table::Range r = range_of(*index, t);
  auto p = index->places.find(name);
  if (p == index->places.end()) return true;
  auto at = std::lower_bound(p->second.begin(), p->second.end(), r.lo);
  return at == p->second.end() || *at >= r.hi;
}

// Counts occurrences by walking the whole term on each call, with or without an index. Uses under
// a binder of the same name are counted too.
int count_var(Sym x, const CoreTerm& t) {
  int n = 0;
  every_node(t, [&](const CoreTerm& c) {
    if (auto* v = as_var(c); v && v->name == x) ++n;
    return true;
  });
  return n;
}

// Calls f once per occurrence, in preorder, so a name used twice is reported twice.
void each_var(const CoreTerm& t, const std::function<void(Sym)>& f) {
  every_node(t, [&](const CoreTerm& c) {
    if (auto* v = as_var(c)) f(v->name);
    return true;
  });
}

// The result refers into the statement and lives no longer than it. The explicit return types
// matter: without them the lambdas would return copies, and the reference would dangle.
const CoreTerm& stmt_term(const CoreStmt& s) {
  return std::visit(overloaded{
                        [](const Stmt::LetStmt& l) -> const CoreTerm& { return l.term; },
                        [](const Stmt::Bind& b) -> const CoreTerm& { return b.term; },
                        [](const Stmt::Line& l) -> const CoreTerm& { return l.term; },
                    },
                    s);
}

// The body of a lambda, possibly annotated, that ignores its argument; null for other terms and
// for a lambda that uses its binder. The pointer leads into the tree of t0, which must stay alive
// while it is used.
const CoreTerm* thunk_body(const CoreTerm& t0) {
  const CoreTerm& t = strip_ann_term(t0);
  auto* l = std::get_if<Kind::Lam>(&t->kind);
  if (!l || !absent(l->binder.name, l->body)) return nullptr;
  return &l->body;
}

namespace {

// Checks that the cell n is met only as the direct target of readRef or writeRef, in code reached
// through the constructs handled below. Other uses, such as passing the cell as an argument or
// naming it in a lambda of an unhandled construct, make the answer false.
struct Localizable {
  // When set, the bodies of runMut and of case arms are not entered, so a term of those kinds that
  // names n is refused.
  bool handlers;
  // Lets the check enter case arms, provided handlers is not set.
  bool run_case;
  Sym n;

  // Every case below holds of a term without n, so such a term is answered at once: a cell's
  // question then goes down only the terms that name it, not through every loop nested
  // around and inside its uses.
  bool head_ok(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (absent(n, t)) return true;
    if (auto* d = std::get_if<Kind::Delay>(&t->kind)) return head_ok(d->term);
    if (auto* a = std::get_if<Kind::Annot>(&t->kind)) return head_ok(a->term);
    if (auto* p = as_prim(t)) {
      const auto& args = p->args;
      if (is_mut_op(p->prim, "readRef") && args.size() == 1) {
        if (auto* v = as_var(args[0]); v && v->name == n) return true;
      }
      if (is_mut_op(p->prim, "writeRef") && !args.empty()) {
        if (auto* v = as_var(args[0]); v && v->name == n) {
          // The other arguments must not name the cell, not even to read it. Writing n with a
          // value that contains readRef(n) is refused; the read has to stand in a statement of its
          // own, with the write using its result.
          for (size_t i = 1; i < args.size(); ++i)
            if (!absent(n, args[i])) return false;
          return true;
        }
      }
      if (is_basic(p->prim, Prim::Op::runMut) && args.size() == 1 && !handlers) {
        CoreTerm a = strip_ann_term(args[0]);
        if (auto* l = std::get_if<Kind::Lam>(&a->kind)) return head_ok(l->body);
        return absent(n, a);
      }
      if (is_basic(p->prim, Prim::Op::loopWhile) && args.size() == 2) {
        // Both arguments must be thunks before either is entered, since the check then follows
        // their bodies as code of the loop. If one is not, the cell may occur in neither.
        const CoreTerm* c = thunk_body(args[0]);
        const CoreTerm* b = thunk_body(args[1]);
        if (c && b) return head_ok(*c) && head_ok(*b);
        return absent(n, args[0]) && absent(n, args[1]);
      }
      if (is_basic(p->prim, Prim::Op::forList) && args.size() == 2) {
        // The list must not name the cell, while the body of a literal lambda is checked like
        // other code. The lambda is matched without removing annotations, so an annotated one
        // falls to the absence test.
        if (!absent(n, args[0])) return false;
        if (auto* l = std::get_if<Kind::Lam>(&args[1]->kind)) return head_ok(l->body);
        return absent(n, args[1]);
      }
      // The test at the top already found n in t, so ending here means refusal.
      return absent(n, t);
    }
    if (run_case && !handlers) {
      if (auto* c = std::get_if<Kind::Case>(&t->kind)) {
        // The scrutinee may not even read the cell; the arm bodies may use it under the usual
        // rules, and one bad arm refuses the whole case.
        if (!absent(n, c->scrutinee)) return false;
        for (const auto& arm : c->arms)
          if (!head_ok(arm.body)) return false;
        return true;
      }
      if (auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
        for (const auto& s : c->scrutinees)
          if (!absent(n, s)) return false;
        for (const auto& row : c->rows)
          if (!head_ok(row.body)) return false;
        return true;
      }
    }
    if (auto* d = std::get_if<Kind::Do>(&t->kind)) return stmts_ok(d->stmts);
    return absent(n, t);
  }

  bool stmts_ok(std::span<const CoreStmt> stmts) {
    // Both routes give the same answer. The block table just avoids looking at statements that do
    // not name n.
    if (const Occurrence_index::Table::Block* b = block_of(stmts)) return naming_ok(stmts, *b);
    for (const auto& s : stmts)
      if (!head_ok(stmt_term(s))) return false;
    return true;
  }

  // The statements of a long list, with their ranges, once the index knows the list (the
  // statements themselves are compared: the key is only an address).
  static const Occurrence_index::Table::Block* block_of(std::span<const CoreStmt> stmts) {
    Occurrence_index::Table* index = loop_common_state.index;
    // Short lists are walked directly, as is everything when no index is live.
    if (!index || stmts.size() < 16) return nullptr;
    Occurrence_index::Table::Block& b = index->blocks[stmts.data() + stmts.size()];
    // A shorter list with the same end is a suffix of the stored one. With 40 statements stored
    // and the last 25 asked about, off is 15 and stmts[k] is compared with terms[15 + k]. A longer
    // list, or a different term at some place, rebuilds the entry.
    bool same = b.terms.size() >= stmts.size();
    const size_t off = same ? b.terms.size() - stmts.size() : 0;
    for (size_t k = 0; same && k < stmts.size(); ++k) same = b.terms[off + k].get() == stmt_term(stmts[k]).get();
    if (!same) {
      b = Occurrence_index::Table::Block{};
      for (const auto& s : stmts) {
        b.terms.push_back(stmt_term(s));
        b.ranges.push_back(range_of(*index, b.terms.back()));
        const size_t k = b.ranges.size();
        // A statement whose term was numbered earlier, within another tree for example, keeps its
        // old range, which may lie before its neighbour's. The search by place would then miss
        // statements, so the list is left to the plain walk.
        if (k > 1 && b.ranges[k - 2].hi > b.ranges[k - 1].lo) b.ordered = false;
      }
    }
    return b.ordered ? &b : nullptr;
  }

  // stmts_ok, visiting only the statements whose ranges hold a place of n. Places found
  // meanwhile are numbered after every range of the block, so they are never met here.
  bool naming_ok(std::span<const CoreStmt> stmts, const Occurrence_index::Table::Block& b) {
    Occurrence_index::Table* index = loop_common_state.index;
    const size_t off = b.terms.size() - stmts.size();
    const uint32_t lo = b.ranges[off].lo, hi = b.ranges.back().hi;
    auto p = index->places.find(n);
    if (p == index->places.end()) return true;
    // Starts at the first place of n in the queried suffix; places in earlier statements of the
    // stored block are passed over.
    size_t i = size_t(std::lower_bound(p->second.begin(), p->second.end(), lo) - p->second.begin());
    while (i < p->second.size() && p->second[i] < hi) {
      const uint32_t at = p->second[i];
      // Finds the first statement starting after the place, so the one before it is the candidate.
      // As the place is not below lo, that candidate is never before off.
      auto r = std::upper_bound(b.ranges.begin() + std::ptrdiff_t(off), b.ranges.end(), at,
                                [](uint32_t x, const Occurrence_index::Table::Range& g) { return x < g.lo; });
      const size_t k = size_t(r - b.ranges.begin()) - 1;
      // Ranges may have gaps, numbers given to other terms. With ranges [5, 9) and [12, 20) and
      // places 7, 10 and 14, place 7 checks the first statement, 10 lies in the gap and is
      // skipped, and 14 checks the second.
      if (at < b.ranges[k].hi) {
        const CoreTerm term = b.terms[k];
        const uint32_t end = b.ranges[k].hi;
        if (!head_ok(term)) return false;
        // One check covers the whole statement, so the search resumes at the first place past its
        // end.
        i = size_t(std::lower_bound(p->second.begin(), p->second.end(), end) - p->second.begin());
      } else {
        ++i;
      }
    }
    return true;
  }
};

}  // namespace

// True when every use of the cell in the statements fits the rules of Localizable; an empty list
// is accepted.
bool cell_localizable(bool handlers, bool run_case, Sym cell, std::span<const CoreStmt> stmts) {
  // The check asks about the same subterms many times, so it runs with an index even when the
  // caller has none. This one ends with the call, while a caller's index is reused and keeps its
  // numbering.
  std::optional<Occurrence_index> own;
  if (!Occurrence_index::live()) own.emplace();
  return Localizable{handlers, run_case, cell}.stmts_ok(stmts);
}

// Tells which primitives act on the world: the listed input, output and clock operations, all
// system primitives, and each Mut operation. A throw counts only when the context has no handlers;
// other effects do not count.
bool world_prim(const LoopPlanContext& ctx, const CorePrim& p) {
  if (auto* b = std::get_if<Prim::Basic>(&p)) {
    using Prim::Op;
    return b->op == Op::printLine || b->op == Op::putStr || b->op == Op::readLine || b->op == Op::getArgs ||
           b->op == Op::clockMillis;
  }
  if (std::holds_alternative<Prim::Sys>(p)) return true;
  if (auto* f = std::get_if<Prim::Perform>(&p)) {
    if (f->effect.view() == "Mut") return true;
    return f->effect.view() == "Throw" && f->op.view() == "throw" && !ctx.handlers;
  }
  return false;
}

namespace {

// The node type, or the result of a computation node type.
std::optional<CoreType> value_ty(const CoreTerm& t) {
  if (!t->node_type) return std::nullopt;
  CoreType ty = *t->node_type;
  if (auto* c = std::get_if<Ty::Comp>(&ty->desc)) return c->result;
  return ty;
}

}  // namespace

// Holds for an Array of Double, or a computation yielding one; other containers with Double
// elements are refused.
bool is_arrd_site(const CoreTerm& t) {
  auto ty = value_ty(t);
  if (!ty) return false;
  auto e = Core::array_elem(*ty);
  return e && e->first == ArrayContainer::Array && std::holds_alternative<Ty::Double>(e->second->desc);
}

// An annotation and the term under it may carry different node types, or one may have none, so
// either of them is enough.
bool arrd_operand(const CoreTerm& t) { return is_arrd_site(t) || is_arrd_site(strip_ann_term(t)); }

// Unlike the Double test, this one does not unwrap a computation type itself and does not check
// which container it is. Elements may be Int or the named type Nat.
bool is_arri_site(const CoreTerm& t) {
  if (!t->node_type) return false;
  auto e = Core::array_elem(*t->node_type);
  if (!e) return false;
  if (std::holds_alternative<Ty::Int>(e->second->desc)) return true;
  auto* n = std::get_if<Ty::Named>(&e->second->desc);
  return n && n->name.view() == "Nat";
}

// With int_array_lanes off no term qualifies, whatever its type.
bool arri_operand(const LoopPlanContext& ctx, const CoreTerm& t) {
  return ctx.int_array_lanes && (is_arri_site(t) || is_arri_site(strip_ann_term(t)));
}

bool is_dbl_node_ty(const CoreTerm& t) {
  auto ty = value_ty(t);
  return ty && std::holds_alternative<Ty::Double>((*ty)->desc);
}

// The name must have been registered in long_locals beforehand; a missing one is an internal error
// and not an expected case. The reference stays tied to the context's table.
const std::string& long_local_name(const LoopPlanContext& ctx, Sym name) {
  auto it = ctx.long_locals.find(name);
  if (it == ctx.long_locals.end())
    throw InternalError("raw name of an unregistered long local " + std::string(name.view()));
  return it->second;
}

// Takes printf-style arguments. With debug off it returns before formatting, but the caller has
// still evaluated the arguments.
void dbg(const LoopPlanContext& ctx, const char* fmt, ...) {
  if (!ctx.debug) return;
  va_list args;
  va_start(args, fmt);
  std::string text = vstrf(fmt, args);
  va_end(args);
  std::fprintf(stderr, "[boucles] %s\n", text.c_str());
}

// At most n bytes of the printed term on one line. A line break and the indentation after it
// shrink to one space, so "let x =", a break and "    1" give "let x = 1". Line breaks at the very
// start are dropped.
std::string excerpt(const CoreTerm& t, size_t n) {
  std::string s = Show_core::to_string(t);
  std::string out;
  for (char c : s) {
    if (out.size() >= n) break;
    if (c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (c != ' ' || out.empty() || out.back() != ' ') {
      out += c;
    }
  }
  return out;
}

}  // namespace zorv::C_loop
