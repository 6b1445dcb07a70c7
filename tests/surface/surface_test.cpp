// The shared operations of the module Surface and the fixed shape of the tree.
#include "surface/surface.h"

#include <gtest/gtest.h>

#include <set>

#include "surface/surface_dump.h"
#include "tree_builders.h"

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;

// Other phases rely on the declared order of the cases (index() is the declared number).
TEST(SurfaceShape, CaseCountsAndOrder) {
  // The counts and the indices below work together. EFor at index 31 of 32 must be the last
  // expression case, and likewise index 19 of 20, 12 of 13 and 10 of 11. Adding a case stops the
  // build here until the numbers are updated.
  static_assert(std::variant_size_v<ExprDesc::Base> == 32);
  static_assert(std::variant_size_v<DeclDesc::Base> == 20);
  static_assert(std::variant_size_v<PatternDesc::Base> == 13);
  static_assert(std::variant_size_v<TypeDesc::Base> == 11);
  // ELit must stay the first expression case; a case inserted before it would shift every later
  // index.
  EXPECT_EQ(ExprDesc(ELit{LInt{}}).index(), 0u);
  EXPECT_EQ(ExprDesc(EFor{ln_syn("i"), evar("xs"), evar("b")}).index(), 31u);
  EXPECT_EQ(DeclDesc(DExport{{"A"}}).index(), 19u);
  EXPECT_EQ(PatternDesc(PRecord{}).index(), 12u);
  EXPECT_EQ(TypeDesc(TWith{tcon("T"), {}}).index(), 10u);
}

template <typename V, size_t... I>
void add_tags(std::multiset<std::string_view>& out, std::index_sequence<I...>) {
  (out.insert(std::variant_alternative_t<I, V>::tag), ...);
}
template <typename... Vs>
std::multiset<std::string_view> all_tags() {
  // A multiset keeps repeated tags, which is what the test looks for; a plain set would merge them
  // silently. The fold runs add_tags once per sum, with one index for each of its alternatives.
  std::multiset<std::string_view> out;
  (add_tags<Vs>(out, std::make_index_sequence<std::variant_size_v<Vs>>{}), ...);
  return out;
}

// The dump names cases by their tags: a tag copied without renaming would make two cases
// print alike.
TEST(SurfaceShape, CaseTagsAreDistinct) {
  auto tags = all_tags<TypeDesc::Base, PatternDesc::Base, ExprDesc::Base, DeclDesc::Base,
                       Literal, ConstraintArg, SurfaceStmt, SurfaceHandlerClause, ChainItem,
                       NotationPiece, TeachingMark, ClaimSegment, BinderRange, SpecEntry,
                       TestForm, SpecItem>();
  // The tags of all the sums sit in one collection, so a tag shared by a pattern and an expression
  // fails just as two equal tags within one sum do.
  for (auto t : tags) EXPECT_EQ(tags.count(t), 1u) << t;
}

TEST(SurfaceNames, Constructors) {
  LocatedName w = ln("x", sp(1, 0, 1));
  EXPECT_EQ(w.text, "x");
  ASSERT_TRUE(w.span.has_value());
  EXPECT_EQ(*w.span, sp(1, 0, 1));
  EXPECT_TRUE(Binder_origin::is_written(w.origin));

  // A name without a span still counts as written. Span and origin are independent, so the lack of
  // a position must not be used to detect a fabricated name.
  LocatedName s = ln_syn("$x");
  EXPECT_FALSE(s.span.has_value());
  EXPECT_TRUE(Binder_origin::is_written(s.origin));

  Binder_origin fab{Binder_origin::Kind::Fabricated, 0};
  LocatedName f = ln_fab(fab, "resume");
  EXPECT_FALSE(f.span.has_value());
  EXPECT_EQ(f.origin, fab);
}

TEST(SurfaceNames, SameNameIgnoresSpanAndOrigin) {
  EXPECT_TRUE(ln_eq(ln("x", sp(1, 0, 1)), ln_fab({Binder_origin::Kind::Evidence, 0}, "x")));
  // The text is compared exactly: case matters, and so does a trailing space.
  EXPECT_FALSE(ln_eq(ln_syn("x"), ln_syn("X")));
  EXPECT_FALSE(ln_eq(ln_syn("x"), ln_syn("x ")));
}

TEST(SurfaceNames, QualString) {
  EXPECT_EQ(qual_string({}, "x"), "x");
  EXPECT_EQ(qual_string({"A", "B"}, "f"), "A.B.f");
  // An operator may contain a dot itself, so the qualifier cannot be recovered by cutting the
  // result at its last dot.
  EXPECT_EQ(qual_string({"Prelude"}, "<.>"), "Prelude.<.>");
}

TEST(SurfaceUngroup, PatternTakesOuterSpan) {
  SurfacePattern x = pvar("x", sp(1, 2, 3));
  // The variable spans columns 2 to 3 and the parentheses 1 to 4 and 0 to 5. Both layers are
  // removed, and the result takes the variable's content with the outermost span, 0 to 5.
  SurfacePattern p = pparen(pparen(x, sp(1, 1, 4)), sp(1, 0, 5));
  SurfacePattern u = ungroup_pat(p);
  ASSERT_TRUE(std::holds_alternative<PVar>(u->desc));
  EXPECT_EQ(std::get<PVar>(u->desc).name, "x");
  EXPECT_EQ(u->span, sp(1, 0, 5));
  // A node that is not a parenthesis is handed back unchanged, not copied.
  EXPECT_TRUE(ungroup_pat(x) == x);
}

TEST(SurfaceUngroup, TypeTakesOuterSpan) {
  SurfaceType t = tparen(tparen(tcon("Int", sp(2, 2, 5)), sp(2, 1, 6)), sp(2, 0, 7));
  SurfaceType u = ungroup_ty(t);
  ASSERT_TRUE(std::holds_alternative<TCon>(u->desc));
  EXPECT_EQ(u->span, sp(2, 0, 7));
  // The parenthesis around F is an operand of the application, not its outer node, so it has to
  // survive.
  SurfaceType app = tapp(tparen(tcon("F")), tvar("a"));
  EXPECT_TRUE(ungroup_ty(app) == app);  // only the outer node is looked through
}

TEST(SurfaceConstraints, VariablesAndText) {
  ConstraintArg v = CAVar{"a"};
  ConstraintArg app = CAApp{ln("T", sp(1, 4, 5)), {"a", "b"}, sp(1, 3, 10)};
  Constraint c{ln_syn("C"), {v, app, CAVar{"a"}}};
  EXPECT_EQ(con_arg_vars(v), std::vector<std::string>{"a"});
  // Variables come in argument order with repetitions kept: a from the first argument, a and b
  // from the application, a from the last. A caller that needs distinct variables has to remove
  // duplicates itself.
  EXPECT_EQ(constraint_vars(c), (std::vector<std::string>{"a", "a", "b", "a"}));
  EXPECT_EQ(con_arg_text(v), "a");
  EXPECT_EQ(con_arg_text(app), "(T a b)");
  // An application prints its parentheses even with no variables, so it stays distinct from a
  // plain variable argument.
  EXPECT_EQ(con_arg_text(CAApp{ln_syn("T"), {}, std::nullopt}), "(T)");

  // Despite its name, this function appends an apostrophe. It applies to the variables alone: the
  // head T keeps its text, and both spans are carried over.
  auto upper = [](const std::string& s) { return s + "'"; };
  ConstraintArg m = map_con_arg_vars(upper, app);
  const auto& ma = std::get<CAApp>(m);
  EXPECT_EQ(ma.vars, (std::vector<std::string>{"a'", "b'"}));
  EXPECT_EQ(ma.head.text, "T");
  EXPECT_EQ(ma.head.span, std::optional<Span>(sp(1, 4, 5)));
  EXPECT_EQ(ma.paren_span, std::optional<Span>(sp(1, 3, 10)));
  EXPECT_EQ(std::get<CAVar>(map_con_arg_vars(upper, v)).var, "a'");
}

TEST(SurfacePatternVars, OrderAndSpans) {
  // x@(y, _): the as-name carries the whole as-pattern's span.
  SurfacePattern asp = pas("x", ptuple({pvar("y", sp(1, 3, 4)), pwild()}), sp(1, 0, 8));
  auto vs = pat_var_spans(asp);
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[0], std::make_pair(std::string("x"), sp(1, 0, 8)));
  EXPECT_EQ(vs[1], std::make_pair(std::string("y"), sp(1, 3, 4)));
  EXPECT_EQ(pat_vars(asp), (std::vector<std::string>{"x", "y"}));

  // { a = p, b = q } gives the variables of p then of q, in field order.
  SurfacePattern rec = mk_pat(
      PRecord{{{"b", pcon("P", {pvar("u"), pvar("v")})}, {"a", pvar("w")}}}, Span::none);
  EXPECT_EQ(pat_vars(rec), (std::vector<std::string>{"u", "v", "w"}));

  // A variable alone in parentheses takes the outermost parenthesis' span.
  SurfacePattern grouped = pparen(pparen(pvar("z", sp(2, 2, 3)), sp(2, 1, 4)), sp(2, 0, 5));
  EXPECT_EQ(pat_var_spans(grouped)[0].second, sp(2, 0, 5));

  // The type of an annotation and the literals bind nothing, so the first pattern gives k alone
  // and the second gives an empty list.
  SurfacePattern annotated = mk_pat(PAnnot{pvar("k"), tcon("Int")}, Span::none);
  SurfacePattern lits = ptuple({pint(1), mk_pat(PString{"s"}, Span::none),
                                mk_pat(PChar{'c'}, Span::none), mk_pat(PFloat{1.5}, Span::none)});
  EXPECT_EQ(pat_vars(annotated), std::vector<std::string>{"k"});
  EXPECT_TRUE(pat_vars(lits).empty());
  EXPECT_EQ(pat_vars(mk_pat(PList{{pvar("h"), pvar("t")}}, Span::none)),
            (std::vector<std::string>{"h", "t"}));
}

TEST(SurfacePatternVars, FirstNonlinearBinder) {
  // [(x, y); x]: the repetition is reported at the second x.
  std::vector<SurfacePattern> pats{ptuple({pvar("x", sp(1, 1, 2)), pvar("y", sp(1, 4, 5))}),
                                   pvar("x", sp(1, 8, 9))};
  auto r = first_nonlinear_binder(pats);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, "x");
  EXPECT_EQ(r->second, sp(1, 8, 9));

  // Wildcards bind no name, so two of them are not a repetition.
  EXPECT_FALSE(first_nonlinear_binder({pvar("a"), pvar("b"), pwild(), pwild()}).has_value());
  EXPECT_FALSE(first_nonlinear_binder({}).has_value());
  // Within one pattern, and the first repetition wins over a later one.
  auto inner = first_nonlinear_binder(
      {ptuple({pvar("b", sp(1, 0, 1)), pvar("a"), pvar("b", sp(1, 6, 7)), pvar("a")})});
  // The variables come as b, a, b, a. The scan meets the second b before the second a, so b is
  // reported, at the place of its repetition and not of its first use.
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->first, "b");
  EXPECT_EQ(inner->second, sp(1, 6, 7));
}

TEST(SurfacePpPattern, Forms) {
  // Infix form needs exactly two arguments. With three, the operator is printed in front like an
  // ordinary constructor, inside parentheses.
  SurfacePattern cons3 = pcon("::", {pvar("a"), pvar("b"), pvar("c")});
  // Some forms lose detail: a record prints the same fixed text with or without fields, an
  // annotation drops its type, the character 0xE9 becomes a question mark, and a quote inside a
  // string is not escaped. The text is for display and cannot be parsed back. Parentheses around a
  // constructor that already prints its own do not double them.
  struct Case {
    SurfacePattern p;
    std::string text;
  } cases[] = {
      {pcon("Cons", {pvar("x"), pcon("Cons", {pvar("y"), pcon("Nil")})}),
       "(Cons x (Cons y Nil))"},
      {pcon("::", {pvar("x"), pvar("xs")}), "x :: xs"},
      {pcon("::", {pvar("x"), pcon("::", {pvar("y"), pvar("ys")})}), "x :: y :: ys"},
      {cons3, "(:: a b c)"},
      {pcon("Unit"), "Unit"},
      {pwild(), "_"},
      {pint(-3), "-3"},
      {mk_pat(PFloat{2.5}, Span::none), "2.5"},
      {mk_pat(PFloat{100.0}, Span::none), "100.0"},
      {mk_pat(PString{"a\"b"}, Span::none), "\"a\"b\""},
      {mk_pat(PChar{'c'}, Span::none), "'c'"},
      {mk_pat(PChar{0xE9}, Span::none), "'?'"},
      {mk_pat(PRecord{{{"a", pvar("x")}}}, Span::none), "\xE2\x80\xA6"},
      {mk_pat(PRecord{}, Span::none), "\xE2\x80\xA6"},
      {ptuple({pvar("a"), pwild()}), "(a, _)"},
      {mk_pat(PList{{pint(1), pint(2)}}, Span::none), "[1, 2]"},
      {mk_pat(PList{}, Span::none), "[]"},
      {pparen(pcon("Just", {pvar("x")})), "(Just x)"},
      {mk_pat(PAnnot{pvar("n"), tcon("Int")}, Span::none), "n"},
      {pas("all", pcon("Just", {pvar("x")})), "all@(Just x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pp_pattern(c.p), c.text) << c.text;
}

TEST(SurfacePpPattern, DisplayAppliesToConstructorNamesOnly) {
  // The as-name v comes out without the angle brackets, which shows that display is not applied to
  // variables.
  auto show = [](const std::string& n) { return n == "Cons" ? std::string("::") : "<" + n + ">"; };
  // After display the name is an operator, so two arguments print infix.
  EXPECT_EQ(pp_pattern(pcon("Cons", {pvar("x"), pcon("Nil")}), show), "x :: <Nil>");
  EXPECT_EQ(pp_pattern(pas("v", pcon("Leaf")), show), "v@<Leaf>");
}

TEST(SurfaceLet, SingleParameterlessEquationIsLet) {
  SurfaceExpr rhs = eint(1, sp(1, 8, 9));
  SurfaceExpr body = evar("x", sp(1, 13, 14));
  // The span passed in starts at column 4 and the body ends at column 14. The result runs from one
  // to the other, so it covers the whole expression and not just the place given.
  SurfaceExpr e = let_expr(sp(1, 4, 5), {dequation("x", {}, rhs)}, body);
  ASSERT_TRUE(std::holds_alternative<ELet>(e->desc));
  const auto& l = std::get<ELet>(e->desc);
  EXPECT_EQ(l.binder.text, "x");
  EXPECT_FALSE(l.annot.has_value());
  EXPECT_TRUE(l.bound == rhs);
  EXPECT_TRUE(l.body == body);
  EXPECT_EQ(e->span.start.col, 4);
  EXPECT_EQ(e->span.stop.col, 14);
}

TEST(SurfaceLet, OtherDefinitionsGiveWhere) {
  SurfaceExpr body = evar("f");
  SurfaceDecl with_param = dequation("f", {pvar("y")}, evar("y"));
  SurfaceDecl a = dequation("a", {}, eint(1));
  SurfaceDecl b = dequation("b", {}, eint(2));
  SurfaceDecl pub_a = mk_decl(DPub{a}, Span::none);
  // Each list breaks one condition for ELet: the equation has a parameter, there are two
  // equations, or the equation is wrapped in DPub. All of them keep their declarations unchanged
  // under EWhere, one, two and one of them.
  for (const auto& decls : std::vector<std::vector<SurfaceDecl>>{{with_param}, {a, b}, {pub_a}}) {
    SurfaceExpr e = let_expr(Span::none, decls, body);
    ASSERT_TRUE(std::holds_alternative<EWhere>(e->desc));
    EXPECT_EQ(std::get<EWhere>(e->desc).decls.size(), decls.size());
    EXPECT_TRUE(std::get<EWhere>(e->desc).body == body);
  }
}

TEST(SurfaceDefsOverRest, BodyShape) {
  SurfaceDecl d = dequation("a", {}, eint(1));
  SurfaceExpr e = evar("a");
  // A single remaining expression becomes the body itself, as the same node and without a block
  // around it. The given span goes to the EWhere.
  SurfaceExpr one = defs_over_rest(sp(3, 0, 9), {d}, {SExpr{e}});
  ASSERT_TRUE(std::holds_alternative<EWhere>(one->desc));
  EXPECT_TRUE(std::get<EWhere>(one->desc).body == e);
  EXPECT_EQ(one->span, sp(3, 0, 9));

  SurfaceExpr two = defs_over_rest(sp(3, 0, 9), {d}, {SExpr{e}, SExpr{e}});
  const auto& w = std::get<EWhere>(two->desc);
  ASSERT_TRUE(std::holds_alternative<EBlock>(w.body->desc));
  EXPECT_EQ(std::get<EBlock>(w.body->desc).stmts.size(), 2u);
  EXPECT_EQ(w.body->span, sp(3, 0, 9));

  // A lone statement that is not an expression stays a block.
  SurfaceExpr bind = defs_over_rest(Span::none, {d}, {SBind{pvar("x"), e}});
  EXPECT_TRUE(std::holds_alternative<EBlock>(std::get<EWhere>(bind->desc).body->desc));
}

TEST(SurfaceRange, TermsAndMap) {
  SurfaceExpr a = eint(1), b = eint(3), c = eint(9);
  Range full{a, b, std::make_pair(c, true), sp(1, 0, 1)};
  Range from_only{a, std::nullopt, std::nullopt, sp(1, 0, 1)};
  Range bounded{a, std::nullopt, std::make_pair(c, false), sp(1, 0, 1)};
  EXPECT_EQ(range_terms(full).size(), 3u);
  EXPECT_TRUE(range_terms(full)[1] == b);
  EXPECT_EQ(range_terms(from_only).size(), 1u);
  // Absent parts are skipped, not kept as gaps, so a position has no fixed meaning: index 1 is the
  // step in the full range but the bound here.
  ASSERT_EQ(range_terms(bounded).size(), 2u);
  EXPECT_TRUE(range_terms(bounded)[1] == c);

  // The callback keeps a record, so the order of calls is observable, and each term is passed
  // exactly once. The flag beside the bound and the opening span are copied through without a
  // call.
  std::vector<SurfaceExpr> seen;
  Range m = map_range(
      [&](const SurfaceExpr& e) {
        seen.push_back(e);
        return eneg(e);
      },
      full);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0] == a && seen[1] == b && seen[2] == c);  // from, then_, bound
  EXPECT_TRUE(std::holds_alternative<ENeg>(m.from->desc));
  EXPECT_TRUE(std::holds_alternative<ENeg>((*m.then_)->desc));
  EXPECT_TRUE(m.upto->second);
  EXPECT_EQ(m.open_span, sp(1, 0, 1));
  Range m2 = map_range([](const SurfaceExpr& e) { return e; }, bounded);
  EXPECT_FALSE(m2.then_.has_value());
  EXPECT_FALSE(m2.upto->second);
}

TEST(SurfaceGuards, ClosingCondition) {
  // The closing condition is recognised by its exact form: a bare variable with this spelling. A
  // parenthesis, a qualifier or the constructor True makes it an ordinary condition, even where a
  // reader would expect the same meaning.
  EXPECT_TRUE(closes_guard_chain(evar("otherwise")));
  EXPECT_FALSE(closes_guard_chain(evar("Otherwise")));
  EXPECT_FALSE(closes_guard_chain(eparen(evar("otherwise"))));
  EXPECT_FALSE(closes_guard_chain(mk_expr(EQualVar{{"Prelude"}, "otherwise"}, Span::none)));
  EXPECT_FALSE(closes_guard_chain(mk_expr(ECon{"True"}, Span::none)));
}

TEST(SurfaceGuards, Fall) {
  SurfaceExpr c = evar("c"), o = evar("otherwise"), a = eint(1), b = eint(2);
  // The last guard alone decides: (o, b) followed by (c, a) still falls through, although its
  // first condition is the closing one. An empty list has no last guard and falls through too.
  EXPECT_TRUE(guards_fall({}));
  EXPECT_FALSE(guards_fall({{c, a}, {o, b}}));
  EXPECT_TRUE(guards_fall({{o, b}, {c, a}}));
  EXPECT_TRUE(guards_fall({{c, a}}));
  EXPECT_FALSE(guards_fall({{o, b}}));
}

// Reads an if-chain back as (condition, then) pairs and the final else.
std::pair<std::vector<Guard>, SurfaceExpr> unchain(SurfaceExpr e) {
  std::vector<Guard> gs;
  while (const auto* k = std::get_if<EKeyword>(&e->desc)) {
    EXPECT_EQ(k->keyword, "if");
    EXPECT_EQ(k->args.size(), 3u);
    // k points into the node held by e, so condition and result are copied out before e moves on
    // to the else branch. The loop ends at the first node that is not a keyword form.
    gs.emplace_back(k->args[0], k->args[1]);
    e = k->args[2];
  }
  return {gs, e};
}

TEST(SurfaceGuards, Chain) {
  Span fall = sp(5, 0, 3);
  SurfaceExpr c = evar("c", sp(4, 2, 3)), a = eint(1, sp(4, 6, 7));
  SurfaceExpr o = evar("otherwise", sp(5, 2, 11)), b = eint(2, sp(5, 14, 15));

  SurfaceExpr none = guard_chain({}, fall);
  ASSERT_TRUE(std::holds_alternative<EGuarded>(none->desc));
  EXPECT_TRUE(std::get<EGuarded>(none->desc).guards.empty());
  EXPECT_EQ(std::get<EGuarded>(none->desc).fall, fall);
  EXPECT_EQ(none->span, fall);

  // A lone closing guard needs no test, so the chain is its result itself, with no if around it
  // and no use of the fall span.
  EXPECT_TRUE(guard_chain({{o, b}}, fall) == b);

  // [(c, a)]: if c then a else the empty EGuarded at the fall span.
  SurfaceExpr one = guard_chain({{c, a}}, fall);
  auto [g1, end1] = unchain(one);
  ASSERT_EQ(g1.size(), 1u);
  EXPECT_TRUE(g1[0].first == c && g1[0].second == a);
  ASSERT_TRUE(std::holds_alternative<EGuarded>(end1->desc));
  EXPECT_EQ(end1->span, fall);
  // The span starts at the condition and reaches the fall position, because the final else is the
  // empty node placed there.
  EXPECT_EQ(one->span, Span::merge(c->span, fall));

  // The closing guard at the end turns into the else branch, so one if remains for two guards and
  // no empty EGuarded is added.
  auto [g2, end2] = unchain(guard_chain({{c, a}, {o, b}}, fall));
  EXPECT_EQ(g2.size(), 1u);
  EXPECT_TRUE(end2 == b);

  // otherwise before the last guard is an ordinary condition.
  auto [g3, end3] = unchain(guard_chain({{o, b}, {c, a}}, fall));
  ASSERT_EQ(g3.size(), 2u);
  EXPECT_TRUE(g3[0].first == o);
  EXPECT_TRUE(std::holds_alternative<EGuarded>(end3->desc));
}

TEST(SurfaceGuards, GuardedSpanCoversTheChain) {
  Span fall = sp(7, 0, 1);
  SurfaceExpr c1 = evar("p", sp(5, 4, 5)), a1 = eint(1, sp(5, 8, 9));
  SurfaceExpr c2 = evar("otherwise", sp(6, 4, 13)), a2 = eint(2, sp(6, 16, 30));
  SurfaceExpr c3 = evar("q", sp(6, 4, 5));
  // The lists cover a chain that falls through, one that is closed, one with the closing condition
  // first, and a single guard on another line. The expected span is worked out from guard_chain,
  // so the two functions must keep agreeing when either is changed.
  for (const auto& gs : std::vector<std::vector<Guard>>{
           {{c1, a1}}, {{c1, a1}, {c2, a2}}, {{c2, a2}, {c1, a1}}, {{c3, a2}}}) {
    SurfaceExpr g = guarded(gs, fall);
    ASSERT_TRUE(std::holds_alternative<EGuarded>(g->desc));
    EXPECT_EQ(std::get<EGuarded>(g->desc).guards.size(), gs.size());
    EXPECT_EQ(g->span, Span::merge(gs[0].first->span, guard_chain(gs, fall)->span));
  }
  // The empty list is tested apart because it has no first condition to take a span from; the fall
  // span is used instead.
  SurfaceExpr empty = guarded({}, fall);
  EXPECT_EQ(empty->span, fall);
  EXPECT_TRUE(std::get<EGuarded>(empty->desc).guards.empty());
}

TEST(SurfaceSpec, SegmentSpan) {
  EXPECT_EQ(spec_seg_span(SegText{sp(2, 3, 9)}), sp(2, 3, 9));
  EXPECT_EQ(spec_seg_span(SegExpr{evar("x", sp(2, 4, 5))}), sp(2, 4, 5));
}

TEST(SurfaceSpec, TestStop) {
  // With no items, the test ends where its name ends.
  SpecTest t{sp(1, 0, 4), "t", sp(1, 5, 8), {}};
  EXPECT_EQ(spec_test_stop(t), sp(1, 5, 8));

  t.items.push_back(TestItem{sp(2, 2, 10), FormExpr{}, std::nullopt});
  t.items.push_back(TestItem{sp(3, 2, 6), FormOther{}, std::nullopt});
  EXPECT_EQ(spec_test_stop(t), sp(3, 2, 6));

  // Equal stop offsets: the earlier one wins, the name span first.
  Span same_stop = sp(1, 2, 8);
  SpecTest tie{sp(1, 0, 4), "t", sp(1, 5, 8), {TestItem{same_stop, FormBind{}, std::nullopt}}};
  EXPECT_EQ(spec_test_stop(tie), sp(1, 5, 8));
  SpecTest tie2{sp(1, 0, 4), "t", sp(0, 0, 1),
                {TestItem{sp(2, 0, 9), FormBind{}, std::nullopt},
                 TestItem{sp(2, 5, 9), FormDefs{}, std::nullopt}}};
  EXPECT_EQ(spec_test_stop(tie2), sp(2, 0, 9));
}

}  // namespace
}  // namespace zorv
