// The shared traversal of the surface tree: which children each kind has and in what order,
// the rebuild that shares unchanged nodes, and the stack check.
#include "surface/surface_children.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/big_stack.h"
#include "surface/surface_dump.h"
#include "tree_builders.h"

namespace zorv {
namespace {

using namespace tb;

// Leaves, one per sum, each a distinct node so that the order of a visit can be read back.
SurfaceExpr ex(const std::string& n) { return evar(n); }
SurfacePattern pa(const std::string& n) { return pvar(n); }
SurfaceType ty(const std::string& n) { return tvar(n); }
// A declaration leaf is a signature, and its type T is a child of that signature. each_child goes
// one level down, so a parent's row lists the leaf's name and not T.
SurfaceDecl de(const std::string& n) { return mk_decl(DSig{ln_syn(n), tcon("T")}, Span::none); }

// The names of a node's children, in visit order: a leaf's name, or "<kind>" for another node.
struct Names {
  std::vector<std::string> out;
  // The static type of the child picks the overload, so one visitor records all four sums in one
  // list and their relative order survives. A node that is not the leaf kind still leaves an
  // entry, so an unexpected child shows up as an extra word instead of vanishing.
  void operator()(const SurfaceExpr& e) {
    const auto* v = std::get_if<EVar>(&e->desc);
    out.push_back(v ? v->name : "<expr>");
  }
  void operator()(const SurfacePattern& p) {
    const auto* v = std::get_if<PVar>(&p->desc);
    out.push_back(v ? v->name : "<pat>");
  }
  void operator()(const SurfaceType& t) {
    const auto* v = std::get_if<TVar>(&t->desc);
    out.push_back(v ? v->name : "<type>");
  }
  void operator()(const SurfaceDecl& d) {
    const auto* v = std::get_if<DSig>(&d->desc);
    out.push_back(v ? v->name.text : "<decl>");
  }
};

template <typename Node>
std::vector<std::string> children(const Node& n) {
  // The visitor is a named object that is read after the call, so each_child must work on this
  // very object. With a copy, out would stay empty and the rows that expect children would fail.
  Names names;
  Surface::each_child(n, names);
  return names.out;
}

using Words = std::vector<std::string>;

template <typename Node>
struct Row {
  Node node;
  Words expected;
};

// A constraint holds names and variables but no tree nodes, so it adds nothing to a visit: TQual
// with con("Eq") over b yields just b.
Constraint con(const std::string& c) { return Constraint{ln_syn(c), {CAVar{"a"}}}; }

// Binder names are plain strings, not children. TKinded{"a", k} therefore yields k alone and
// TForall yields its body alone, while TWith yields its first type and then its list: t, e1, r.
std::vector<Row<SurfaceType>> type_rows() {
  return {
      {mk_type(TWild{}, Span::none), {}},
      {tcon("Int"), {}},
      {ty("a"), {}},
      {tapp(ty("f"), ty("x")), {"f", "x"}},
      {tarrow(ty("a"), ty("b")), {"a", "b"}},
      {mk_type(TTuple{{ty("a"), ty("b"), ty("c")}}, Span::none), {"a", "b", "c"}},
      {tparen(ty("a")), {"a"}},
      {mk_type(TKinded{"a", ty("k")}, Span::none), {"k"}},
      {mk_type(TQual{{con("Eq")}, ty("b")}, Span::none), {"b"}},
      {mk_type(TForall{{"a"}, ty("b")}, Span::none), {"b"}},
      {mk_type(TWith{ty("t"), {ty("e1"), ty("r")}}, Span::none), {"t", "e1", "r"}},
  };
}

std::vector<Row<SurfacePattern>> pattern_rows() {
  return {
      {pwild(), {}},
      {pint(1), {}},
      {mk_pat(PFloat{1.5}, Span::none), {}},
      {pa("x"), {}},
      {pcon("C", {pa("p"), pa("q")}), {"p", "q"}},
      {ptuple({pa("p"), pa("q")}), {"p", "q"}},
      {mk_pat(PList{{pa("p"), pa("q")}}, Span::none), {"p", "q"}},
      {pparen(pa("p")), {"p"}},
      {mk_pat(PString{"s"}, Span::none), {}},
      {mk_pat(PChar{'c'}, Span::none), {}},
      {pas("x", pa("p")), {"p"}},
      {mk_pat(PAnnot{pa("p"), ty("t")}, Span::none), {"p", "t"}},
      {mk_pat(PRecord{{{"f", pa("p")}, {"g", pa("q")}}}, Span::none), {"p", "q"}},
  };
}

// Nested parts are flattened in place: ECase gives the scrutinee, then pattern and body branch by
// branch, hence s, p, a, q, b. EEqualsOp and ERange have two rows each, one with their optional
// parts filled in and one with them empty, because an empty option must add no child.
std::vector<Row<SurfaceExpr>> expr_rows() {
  Span s = Span::none;
  return {
      {eint(1), {}},
      {ex("x"), {}},
      {mk_expr(EKnown{Known_names::pure}, s), {}},
      {mk_expr(ECon{"C"}, s), {}},
      {mk_expr(EQualVar{{"M"}, "x"}, s), {}},
      {eapp(ex("f"), ex("x")), {"f", "x"}},
      {mk_expr(ELambda{ln_syn("x"), ty("t"), ex("b")}, s), {"t", "b"}},
      {mk_expr(ELet{ln_syn("x"), ty("t"), ex("e"), ex("b")}, s), {"t", "e", "b"}},
      {mk_expr(EOpChain{{COperand{ex("a")}, COperator{OpRef{"+", s}}, COperand{ex("b")}}}, s), {"a", "b"}},
      {eparen(ex("e")), {"e"}},
      {eneg(ex("e")), {"e"}},
      {mk_expr(ECase{ex("s"), {Branch{pa("p"), ex("a")}, Branch{pa("q"), ex("b")}}, Case_origin::Kind::Written}, s),
       {"s", "p", "a", "q", "b"}},
      {mk_expr(EAnnot{ex("e"), ty("t")}, s), {"e", "t"}},
      {mk_expr(EKeyword{"if", {ex("c"), ex("t"), ex("e")}}, s), {"c", "t", "e"}},
      {mk_expr(ETuple{{ex("a"), ex("b")}}, s), {"a", "b"}},
      {mk_expr(ESection{SectionSide::OperandRight, OpRef{"+", s}, ex("e")}, s), {"e"}},
      {mk_expr(EEqualsOp{EqualsOp{s, ex("l"), ex("r")}}, s), {"l", "r"}},
      {mk_expr(EEqualsOp{EqualsOp{s, std::nullopt, std::nullopt}}, s), {}},
      {mk_expr(EList{{ex("a"), ex("b")}}, s), {"a", "b"}},
      {mk_expr(ERange{Range{ex("a"), ex("b"), std::pair{ex("c"), false}, s}}, s), {"a", "b", "c"}},
      {mk_expr(ERange{Range{ex("a"), std::nullopt, std::nullopt, s}}, s), {"a"}},
      {mk_expr(EMarked{NotationMark{Notation_mark::guard}, ex("e")}, s), {"e"}},
      {mk_expr(EHole{"h"}, s), {}},
      {mk_expr(EGuarded{{{ex("c1"), ex("b1")}, {ex("c2"), ex("b2")}}, s}, s), {"c1", "b1", "c2", "b2"}},
      {mk_expr(EForeign{"sym"}, s), {}},
      {mk_expr(ERecord{{{"f", ex("a")}, {"g", ex("b")}}}, s), {"a", "b"}},
      {mk_expr(ERecordUpdate{ex("t"), {{"f", ex("a")}}}, s), {"t", "a"}},
      {mk_expr(EBlock{{SDefs{{de("d")}}, SBind{pa("p"), ex("m")}, SExpr{ex("e")}, SVar{ln_syn("v"), ex("i")},
                       SAssign{ln_syn("v"), ex("w")}}},
               s),
       {"d", "p", "m", "e", "i", "w"}},
      {mk_expr(EDo{{SBind{pa("p"), ex("m")}, SExpr{ex("e")}}}, s), {"p", "m", "e"}},
      // The head of a comprehension is stored, and visited, after its qualifiers.
      {mk_expr(EComprehension{{SBind{pa("p"), ex("xs")}, SExpr{ex("g")}, SExpr{ex("head")}}}, s),
       {"p", "xs", "g", "head"}},
      {mk_expr(EWhere{ex("b"), {de("d1"), de("d2")}}, s), {"b", "d1", "d2"}},
      {mk_expr(EHandle{ex("b"), {HOp{"op", {pa("x")}, ln_syn("resume"), ex("h")}, HReturn{pa("r"), ex("k")}}}, s),
       {"b", "x", "h", "r", "k"}},
      {mk_expr(EWhile{ex("c"), ex("b")}, s), {"c", "b"}},
      {mk_expr(EFor{ln_syn("x"), ex("xs"), ex("b")}, s), {"xs", "b"}},
  };
}

// DData goes constructor by constructor, arguments first and then the optional result type. A(x,
// y) followed by B(z) with result r gives x, y, z, r; the constraint on B and the type parameters
// are not nodes and add nothing.
std::vector<Row<SurfaceDecl>> decl_rows() {
  Span s = Span::none;
  return {
      {mk_decl(DSig{ln_syn("f"), ty("t")}, s), {"t"}},
      {dequation("f", {pa("p"), pa("q")}, ex("b")), {"p", "q", "b"}},
      {mk_decl(DVariant{std::nullopt}, s), {}},
      {mk_decl(DData{ln_syn("D"), {"a"},
                     {ConDef{ln_syn("A"), {ty("x"), ty("y")}, {}, {}, std::nullopt},
                      ConDef{ln_syn("B"), {ty("z")}, {con("Eq")}, {"a"}, ty("r")}},
                     {},
                     false,
                     {}},
               s),
       {"x", "y", "z", "r"}},
      {mk_decl(DDerive{{"D"}, {"Eq"}}, s), {}},
      {mk_decl(DFixity{Assoc::AssocLeft, 6, {"+"}}, s), {}},
      {mk_decl(DRecord{RecordDecl{ln_syn("R"), {}, {{"f", ty("a")}, {"g", ty("b")}}, {}}}, s), {"a", "b"}},
      {mk_decl(DTypeAlias{ln_syn("A"), {"a"}, ty("t")}, s), {"t"}},
      {mk_decl(DNotation{NotationDecl{{NWord{"if"}, NSlot{"c"}}, ex("rhs")}}, s), {"rhs"}},
      {mk_decl(DAssocType{AssocTypeDecl{"T", {ty("a")}, ty("d")}}, s), {"a", "d"}},
      {mk_decl(DAssocEffect{AssocEffectDecl{"E", {ty("a")}, std::vector<SurfaceType>{ty("d1"), ty("d2")}}}, s),
       {"a", "d1", "d2"}},
      {mk_decl(DInterface{InterfaceDecl{ln_syn("I"), {"a"}, {con("Eq")}, {de("m1"), de("m2")}, ""}}, s),
       {"m1", "m2"}},
      {mk_decl(DEffect{EffectDecl{ln_syn("E"), {}, {}, {{"op1", ty("a")}, {"op2", ty("b")}}}}, s), {"a", "b"}},
      {mk_decl(DImpl{ImplDecl{ln_syn("I"), {ty("t")}, {con("Eq")}, {de("m")}, ""}}, s), {"t", "m"}},
      {mk_decl(DModule{{"M"}}, s), {}},
      {mk_decl(DNamespace{{"N.x"}}, s), {}},
      {mk_decl(DImport{ImportDecl{{"M"}, std::nullopt, std::nullopt, std::nullopt, s}}, s), {}},
      {mk_decl(DPub{de("inner")}, s), {"inner"}},
      {mk_decl(DOnce{de("inner")}, s), {"inner"}},
      {mk_decl(DExport{{"x"}}, s), {}},
  };
}

// The tables cover every kind of every sum, so a kind added later must come with its row.
template <typename Node>
void expect_every_kind(const std::vector<Row<Node>>& rows) {
  using Base = typename std::remove_cvref_t<decltype(rows[0].node->desc)>::Base;
  // The set keeps one entry per variant index, so its size equals the number of alternatives
  // exactly when each of them has a row. Repeated kinds do no harm: the expression table has 34
  // rows for 32 kinds, since EEqualsOp and ERange appear twice.
  std::set<size_t> kinds;
  for (const auto& r : rows) kinds.insert(r.node->desc.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<Base>) << "a node kind has no row in this test";
}

// Replaces every child by a fresh leaf of its sum ("r0", "r1", ... in visit order).
struct Fresh {
  // One counter serves all four sums, so the numbers follow the overall visit order and n ends up
  // as the number of children replaced.
  int n = 0;
  std::string next() { return "r" + std::to_string(n++); }
  SurfaceExpr operator()(const SurfaceExpr&) { return ex(next()); }
  SurfacePattern operator()(const SurfacePattern&) { return pa(next()); }
  SurfaceType operator()(const SurfaceType&) { return ty(next()); }
  SurfaceDecl operator()(const SurfaceDecl&) { return de(next()); }
};

// Puts back, in visit order, the children a walk collected.
struct Restore {
  // Each sum has its own list and its own position, because a call can only return a node of the
  // type it was given. The children must have been collected in the order map_children asks for
  // them. at() throws if more children are requested than were collected, so a surplus call fails
  // the test.
  std::vector<SurfaceExpr> es;
  std::vector<SurfacePattern> ps;
  std::vector<SurfaceType> ts;
  std::vector<SurfaceDecl> ds;
  size_t ie = 0, ip = 0, it = 0, id = 0;
  SurfaceExpr operator()(const SurfaceExpr&) { return es.at(ie++); }
  SurfacePattern operator()(const SurfacePattern&) { return ps.at(ip++); }
  SurfaceType operator()(const SurfaceType&) { return ts.at(it++); }
  SurfaceDecl operator()(const SurfaceDecl&) { return ds.at(id++); }
};

template <typename Node>
void check_rows(const std::vector<Row<Node>>& rows) {
  expect_every_kind(rows);
  for (const auto& r : rows) {
    const std::string shown = Surface_dump::dump(r.node);
    EXPECT_EQ(children(r.node), r.expected) << shown;

    // Giving back every child: the very node.
    Node same = Surface::map_children(r.node, [](const auto& c) { return c; });
    // The comparison is on node addresses, not on content: an equal copy would fail here. This is
    // the sharing that lets an unchanged subtree pass through a rebuild without new nodes.
    EXPECT_EQ(same.get(), r.node.get()) << shown;

    // Replacing every child: a new node holding the replacements in order, at the same span.
    Fresh fresh;
    // fresh is read after the call, so map_children must use the caller's object. For the ECase
    // row it makes five replacements, n becomes 5, and the new node must list r0 to r4. Comparing
    // n with the expected count also catches a child that is visited but not rebuilt.
    Node changed = Surface::map_children(r.node, fresh);
    Words renamed;
    for (int i = 0; i < fresh.n; ++i) renamed.push_back("r" + std::to_string(i));
    EXPECT_EQ(fresh.n, static_cast<int>(r.expected.size())) << shown;
    EXPECT_EQ(children(changed), renamed) << shown;
    if (fresh.n > 0) {
      EXPECT_NE(changed.get(), r.node.get()) << shown;
    }

    // Putting the old children back gives a tree equal to the original: every other field
    // was carried over.
    Restore restore;
    // The originals are sorted into one list per sum, each in visit order, ready for Restore to
    // hand back to the changed node.
    Surface::each_child(r.node, overloaded{
                                    [&](const SurfaceExpr& e) { restore.es.push_back(e); },
                                    [&](const SurfacePattern& p) { restore.ps.push_back(p); },
                                    [&](const SurfaceType& t) { restore.ts.push_back(t); },
                                    [&](const SurfaceDecl& d) { restore.ds.push_back(d); },
                                });
    Node back = Surface::map_children(changed, restore);
    EXPECT_EQ(Surface_dump::dump(back), shown);
    // The dump above is taken without spans, so the node's own span needs a separate check.
    EXPECT_EQ(back->span, r.node->span);
  }
}

TEST(SurfaceChildren, TypesInWrittenOrderRebuiltAndShared) { check_rows(type_rows()); }
TEST(SurfaceChildren, PatternsInWrittenOrderRebuiltAndShared) { check_rows(pattern_rows()); }
TEST(SurfaceChildren, ExpressionsInWrittenOrderRebuiltAndShared) { check_rows(expr_rows()); }
TEST(SurfaceChildren, DeclarationsInWrittenOrderRebuiltAndShared) { check_rows(decl_rows()); }

// Only the replaced children change: the rebuilt node shares every other child.
TEST(SurfaceChildren, RebuildSharesTheChildrenNotReplaced) {
  SurfaceExpr a = ex("a"), b = ex("b"), c = ex("c");
  SurfaceExpr list = mk_expr(EList{{a, b, c}}, sp(1, 0, 9));
  SurfaceExpr b2 = ex("b2");
  // The generic overload is needed because the callback must accept the other three sums as well,
  // even though this list holds expressions alone.
  SurfaceExpr out = Surface::map_children(list, overloaded{
                                                     [&](const SurfaceExpr& e) { return e == b ? b2 : e; },
                                                     [](const auto& other) { return other; },
                                                 });
  const auto& elems = std::get<EList>(out->desc).elems;
  ASSERT_EQ(elems.size(), 3u);
  EXPECT_EQ(elems[0].get(), a.get());
  EXPECT_EQ(elems[1].get(), b2.get());
  EXPECT_EQ(elems[2].get(), c.get());
  EXPECT_EQ(out->span, sp(1, 0, 9));
}

// Statements and handler clauses, which are not located, have the same traversal.
TEST(SurfaceChildren, StatementsAndHandlerClauses) {
  // The variable is declared as SurfaceStmt, not as SBind, so that the templates are instantiated
  // for the whole sum.
  SurfaceStmt bind = SBind{pa("p"), ex("m")};
  EXPECT_EQ(children(bind), (Words{"p", "m"}));
  Fresh fresh;
  EXPECT_EQ(children(Surface::map_children(bind, fresh)), (Words{"r0", "r1"}));
  SurfaceHandlerClause op = HOp{"get", {pa("x"), pa("y")}, ln_syn("resume"), ex("b")};
  EXPECT_EQ(children(op), (Words{"x", "y", "b"}));
}

// A recursive visit and a recursive rebuild of the expressions, through the traversal only.
struct Deep_visit {
  size_t seen = 0;
  // each_child calls back into this same object for every child, which makes the walk recursive
  // and keeps one count for the whole tree. For an expression this overload is preferred to the
  // generic one below, so patterns, types and declarations are accepted but not entered.
  void operator()(const SurfaceExpr& x) {
    ++seen;
    Surface::each_child(x, *this);
  }
  void operator()(const auto&) {}
};
struct Deep_map {
  SurfaceExpr operator()(const SurfaceExpr& x) { return Surface::map_children(x, *this); }
  template <typename N>
  N operator()(const N& n) {
    return n;
  }
};

// Over a tree deeper than the stack, both give up with Walk_too_deep at a node of the tree
// instead of crashing.
TEST(SurfaceChildren, DeepTreeThrowsWalkTooDeep) {
  // The body reports by number, checked after the run: 1 and 3 mean that the visit or the rebuild
  // finished without throwing, 2 and 4 that the exception carried another span, 0 that both
  // behaved.
  int outcome = Big_stack::run(
      [] {
        // 8 MiB shared among 300000 levels leaves about 28 bytes per level, too little for a
        // recursive call, so neither walk can reach the leaf. Each parenthesis has the same span,
        // so the check holds at whatever depth the walk gives up. The tree is also destroyed
        // inside this body, so freeing it has to fit the same stack.
        SurfaceExpr e = ex("x");
        for (int i = 0; i < 300000; ++i) e = eparen(e, sp(1, 0, 1));
        try {
          Deep_visit visit;
          visit(e);
          return 1;
        } catch (const Surface::Walk_too_deep& deep) {
          if (deep.span != sp(1, 0, 1)) return 2;
        }
        try {
          Deep_map map;
          (void)map(e);
          return 3;
        } catch (const Surface::Walk_too_deep& deep) {
          if (deep.span != sp(1, 0, 1)) return 4;
        }
        return 0;
      },
      size_t(8) << 20);
  EXPECT_EQ(outcome, 0);
}

}  // namespace
}  // namespace zorv
