// Expression, pattern, grouping and definition elaboration on hand-built inputs: the forms
// a desugaring pass removes, internal failures, dictionary numbering, grouping rules.
#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "def_fixture.h"
#include "elab_fixture.h"
#include "elaborator/equation_shapes.h"
#include "elaborator/expr_elab.h"
#include "elaborator/pattern_shapes.h"
#include "errors/render.h"

namespace zorv {
namespace {

using namespace Surface;
using elab_test::show_spans;
using elab_test::show_term;

// Runs elaboration, pattern checks, equation checks and grouping on small inputs, mostly syntax
// trees built by hand, and compares the printed result or diagnostic with an expected string. The
// builders give each node a chosen span, so an expected position shows which node a diagnostic
// points at. Spans use the column as the offset too, so they are meaningful within one line only.
// Tests on the ElabParts fixture start from fresh state, and their expected dictionary numbers
// count on from 0 through the successive elaborations of one test.
Span sp(int line, int c0, int c1) {
  Span s;
  s.file = Sym("t.zorv");
  s.start = Position{int32_t(c0), line, c0};
  s.stop = Position{int32_t(c1), line, c1};
  return s;
}
SurfaceExpr var(const std::string& n, Span s = sp(1, 0, 1)) { return mk_expr(EVar{n}, s); }
// The binder is marked as written, which the dumps print without a suffix, as in (PVar x);
// dictionary binders print with {evidence}.
SurfacePattern pvar(const std::string& n, Span s = sp(1, 0, 1)) {
  return mk_pat(PVar{n, Binder_origin::written()}, s);
}
// The constructor name and the whole pattern share one span, so a diagnostic cannot show which of
// the two it was taken from.
SurfacePattern pcon(const std::string& n, std::vector<SurfacePattern> args, Span s = sp(1, 0, 1)) {
  return mk_pat(PCon{ln(n, s), std::move(args)}, s);
}

Elab<CoreTerm> elab(const SurfaceExpr& e, const DataEnv& data) {
  return Elaborator::elaborate(elab_test::prims(), data, e);
}

// The framework builds a new fixture object for each test, so constructors that a test adds to
// data do not reach the next one. The member is initialised before SetUp runs, so data_of is
// called ahead of fresh_state.
class ElabParts : public ::testing::Test {
 protected:
  void SetUp() override { elab_test::fresh_state({}); }
  DataEnv data = elab_test::data_of({});
};

TEST_F(ElabParts, RefusedKindsGiveTheirKeyAtTheirSpan) {
  const Span s = sp(2, 3, 9);
  // The span of the equals sign lies inside s, so the expected 2:5-2:6 shows that this error
  // points at the sign and not at the whole expression. In the case row it is the tuple pattern
  // that carries s while the case itself spans 1:0-1:20, so 2:3-2:9 there means the pattern is
  // blamed.
  const Span eq = sp(2, 5, 6);
  struct Row {
    SurfaceExpr e;
    const char* want;
  } rows[] = {
      {mk_expr(EOpChain{{COperand{var("a")}, COperator{OpRef{"+", s}}, COperand{var("b")}}}, s),
       "E0099 unresolved_op_chain @2:3-2:9"},
      {mk_expr(ESection{SectionSide::OperandLeft, OpRef{"+", s}, var("a")}, s), "E0099 unresolved_op_chain @2:3-2:9"},
      {mk_expr(EEqualsOp{EqualsOp{eq, var("a"), var("b")}}, s), "E0099 equals_not_an_operator @2:5-2:6"},
      {mk_expr(EKeyword{"if", {var("a"), var("b"), var("c")}}, s), "E0099 unexpanded_notation @2:3-2:9"},
      {mk_expr(ETuple{{var("a"), var("b")}}, s), "E0099 unexpanded_notation @2:3-2:9"},
      {mk_expr(ERecord{{{"f", var("a")}}}, s), "E0099 unexpanded_notation @2:3-2:9"},
      {mk_expr(ERecordUpdate{var("r"), {{"f", var("a")}}}, s), "E0099 unexpanded_notation @2:3-2:9"},
      {mk_expr(EGuarded{{{var("c"), var("a")}}, s}, s), "E0099 unexpanded_notation @2:3-2:9"},
      {mk_expr(EDo{{}}, s), "E0099 do_empty @2:3-2:9"},
      {mk_expr(ECase{var("x"), {Branch{mk_pat(PTuple{{pvar("a"), pvar("b")}}, s), var("a")}}, Case_origin::Kind::Written},
               sp(1, 0, 20)),
       "E0099 unexpanded_notation @2:3-2:9"},
  };
  for (const Row& r : rows) EXPECT_EQ(show_term(elab(r.e, data)), r.want);
  // A guarded expression without branches is not refused, unlike the one with a branch above: it
  // elaborates to a hole.
  EXPECT_EQ(show_term(elab(mk_expr(EGuarded{{}, s}, s), data)), "(Hole fall)");
}

TEST_F(ElabParts, ComprehensionsAndImperativeStatementsAreInternalFailures) {
  // These forms throw InternalError and do not return diagnostics, so the lambda turns the
  // exception into its text. If nothing is thrown, "no failure" makes the comparison fail with a
  // readable value.
  auto message = [&](const SurfaceExpr& e) -> std::string {
    try {
      (void)elab(e, data);
    } catch (const InternalError& err) {
      return err.what();
    }
    return "no failure";
  };
  const Span s = sp(1, 0, 5);
  EXPECT_EQ(message(mk_expr(EComprehension{{SExpr{var("x")}}}, s)),
            "elaborator: a comprehension must be removed by Monadic.desugar_program");
  const std::string imperative = "elaborator: var/:= must be removed by Imperative_desugar";
  // The declaring statement is tried in a plain block and the assigning one in a do block; both
  // must give the same message.
  EXPECT_EQ(message(mk_expr(EBlock{{SVar{ln("v", s), var("a")}, SExpr{var("v")}}}, s)), imperative);
  EXPECT_EQ(message(mk_expr(EDo{{SAssign{ln("v", s), var("a")}, SExpr{var("v")}}}, s)), imperative);
}

TEST_F(ElabParts, StatementBlockEndingWithDefinitionsWrapsAnEmptyBlock) {
  const Span s = sp(1, 0, 9);
  // An equation without patterns, so k is bound directly to IntLit 1 with no lambda around it.
  auto decl = mk_decl(DEquation{ln("k", s), {}, mk_expr(ELit{LInt{Big_int(1)}}, s)}, s);
  SurfaceExpr block = mk_expr(EBlock{{SExpr{var("a")}, SDefs{{decl}}}}, s);
  // The definitions come last and leave no expression for the LetRec to end in, so an empty Do
  // stands as its body.
  EXPECT_EQ(show_term(elab(block, data)), "(Do [(Line (Var a)) (Line (LetRec [(k #none (IntLit 1))] (Do [])))])");
}

TEST_F(ElabParts, ConstrainedConstructorsCarryTheSameDictionariesAsValueAndPattern) {
  // MkT : Show a => T a, a constructor without fields but with one dictionary.
  ConstructorInfo mkt;
  mkt.type_name = Sym("T");
  mkt.key = Sym("MkT");
  mkt.constraints = {Core::ty(Ty::Dict{Sym("Show"), {Core::ty_var(Sym("a"))}})};
  // The constructor is entered by name and then also listed under its type, so that data knows
  // both MkT and the constructors of T.
  Core::add_constructor_by_name(data, mkt);
  data.type_constructors.set(Sym("T"), {Sym("MkT")});
  // Value and pattern draw numbers from one counter, so the order of these two lines matters: the
  // value takes 0 (DictHole 0) and the pattern takes 1 ($dict_MkT_1). Swapping them would change
  // both expected dumps.
  auto value = elab(mk_expr(ECon{"MkT"}, sp(1, 0, 3)), data);
  auto pattern = Elaborator::elaborate_pattern(pcon("MkT", {}), &data);
  // Stops the test before value() is read from a failed result below.
  ASSERT_TRUE(value.ok() && pattern.ok());
  const auto& con = std::get<Kind::Con>(value.value()->kind);
  const auto& pcon_ = std::get<Pat::Con>(pattern.value()->desc);
  // The dictionary counts as an ordinary argument on both sides. If the sizes differed, a pattern
  // would not line up with the value it matches.
  EXPECT_EQ(con.args.size(), pcon_.args.size());
  EXPECT_EQ(show_term(value), "(Con MkT (DictHole 0))");
  EXPECT_EQ(Core_dump::dump(pattern.value()), "(PCon MkT (PVar $dict_MkT_1{evidence}))");
}

TEST_F(ElabParts, DictionaryBindersOfNestedPatternsComeFirst) {
  ConstructorInfo c;
  c.type_name = Sym("Box");
  c.key = Sym("Box");
  c.fields = {Core::ty_var(Sym("a"))};
  // Two constraints on one field make the order visible: in each Box the Show dictionary comes
  // first, then Eq, then the field.
  c.constraints = {Core::ty(Ty::Dict{Sym("Show"), {Core::ty_var(Sym("a"))}}),
                   Core::ty(Ty::Dict{Sym("Eq"), {Core::ty_var(Sym("a"))}})};
  Core::add_constructor_by_name(data, c);
  // The inner Box is finished first and takes 0 and 1, then the outer takes 2 and 3. In the dump
  // the outer binders are still printed first, because dictionaries precede the field pattern that
  // holds the inner Box.
  auto p = Elaborator::elaborate_pattern(pcon("Box", {pcon("Box", {pvar("x")})}), &data);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(Core_dump::dump(p.value(), Core_dump::Options{false, 1000}),
            "(PCon Box (PVar $dict_Box_2{evidence}) (PVar $dict_Box_3{evidence}) (PCon Box (PVar "
            "$dict_Box_0{evidence}) (PVar $dict_Box_1{evidence}) (PVar x)))");
  // Without a data environment no binder is added.
  EXPECT_EQ(Core_dump::dump(Elaborator::elaborate_pattern(pcon("Box", {pvar("x")})).value()), "(PCon Box (PVar x))");
  // A saturated application numbers its holes after those of its arguments.
  SurfaceExpr inner = mk_expr(EApp{mk_expr(ECon{"Box"}, sp(1, 0, 1)), var("x")}, sp(1, 0, 3));
  // The counter goes on from the patterns above, which used 0 to 3; the pattern elaborated without
  // data used none. The inner application therefore gets 4 and 5 and the outer 6 and 7.
  SurfaceExpr outer = mk_expr(EApp{mk_expr(ECon{"Box"}, sp(1, 0, 1)), inner}, sp(1, 0, 5));
  EXPECT_EQ(show_term(elab(outer, data)), "(Con Box (DictHole 6) (DictHole 7) (Con Box (DictHole 4) (DictHole 5) (Var x)))");
}

TEST_F(ElabParts, IrrefutablePatterns) {
  // Just can meet a Nothing and so may fail to match, while Unit has a single value. Tuples and
  // records of variables cannot fail; list, integer and string patterns can. The last row shows
  // that an as-pattern and parentheses take the answer of the pattern inside them.
  SurfacePattern just = pcon("Just", {pvar("x")});
  SurfacePattern unit = pcon("Unit", {});
  struct Row {
    SurfacePattern p;
    bool irrefutable;
  } rows[] = {
      {mk_pat(PWild{}, sp(1, 0, 1)), true},
      {mk_pat(PTuple{{pvar("a"), pvar("b")}}, sp(1, 0, 1)), true},
      {mk_pat(PRecord{{{"f", pvar("a")}}}, sp(1, 0, 1)), true},
      {mk_pat(Surface::PList{{}}, sp(1, 0, 1)), false},
      {mk_pat(PInt{Big_int(1)}, sp(1, 0, 1)), false},
      {mk_pat(PString{"s"}, sp(1, 0, 1)), false},
      {just, false},
      {unit, true},
      {mk_pat(PAs{"u", mk_pat(PParen{unit}, sp(1, 0, 1))}, sp(1, 0, 1)), true},
  };
  for (const Row& r : rows) EXPECT_EQ(Elaborator::pat_is_irrefutable(data, r.p), r.irrefutable) << pp_pattern(r.p);
  // The do-bind check refuses the same Just pattern and reports it at the pattern's own span, here
  // the default 1:0-1:1.
  EXPECT_EQ(show_spans(Elaborator::check_do_bind_irrefutable(data, just).error()), "E0099 do_bind_refutable @1:0-1:1");
}

TEST_F(ElabParts, PatternLinearityReportsTheLaterBinder) {
  // The as-name spans 1:0-1:9 and the inner x sits at 1:8. The error names 1:8, so the as-name
  // counts as bound before the pattern it covers.
  auto as = mk_pat(PAs{"x", pcon("Just", {pvar("x", sp(1, 8, 9))})}, sp(1, 0, 9));
  EXPECT_EQ(show_spans(Elaborator::check_pattern_linearity({as}).error()), "E0099 nonlinear_pattern @1:8-1:9 name=x");

  // A repeat is found wherever a name is bound: under parentheses, in tuples, lists, records,
  // annotations, as-patterns, and across the patterns of one equation.
  auto at = [](int c) { return sp(2, c, c + 1); };
  // Parentheses get column 0, which matters in the third row: the repeated x sits at column 5
  // under two pairs, yet the error is expected at 2:0-2:1, the span of the parentheses.
  auto paren = [&](SurfacePattern q) { return mk_pat(PParen{std::move(q)}, at(0)); };
  SurfaceType int_ty = mk_type(TCon{"Int"}, at(0));
  struct Row {
    std::vector<SurfacePattern> ps;
    const char* want;  // empty: linear
  } rows[] = {
      {{pvar("x", at(1)), pvar("y", at(3))}, ""},
      {{pvar("x", at(1)), pvar("x", at(3))}, "E0099 nonlinear_pattern @2:3-2:4 name=x"},
      {{paren(pcon("Just", {pvar("x", at(1))})), paren(paren(pvar("x", at(5))))}, "E0099 nonlinear_pattern @2:0-2:1 name=x"},
      {{mk_pat(PTuple{{pvar("a", at(1)), pvar("b", at(3))}}, at(0)), pvar("c", at(5))}, ""},
      {{mk_pat(PTuple{{pvar("a", at(1)), pvar("a", at(3))}}, at(0))}, "E0099 nonlinear_pattern @2:3-2:4 name=a"},
      {{mk_pat(Surface::PList{{pvar("a", at(1)), pvar("b", at(3)), pvar("a", at(5))}}, at(0))},
       "E0099 nonlinear_pattern @2:5-2:6 name=a"},
      {{mk_pat(PRecord{{{"f", pvar("r", at(1))}, {"g", pvar("r", at(3))}}}, at(0))}, "E0099 nonlinear_pattern @2:3-2:4 name=r"},
      {{mk_pat(PAnnot{pvar("n", at(1)), int_ty}, at(0)), pvar("n", at(4))}, "E0099 nonlinear_pattern @2:4-2:5 name=n"},
      {{mk_pat(PAs{"w", pvar("v", at(3))}, at(1)), pvar("w", at(6))}, "E0099 nonlinear_pattern @2:6-2:7 name=w"},
      {{mk_pat(PAs{"w", pvar("v", at(3))}, at(1)), pcon("Nothing", {}), mk_pat(PWild{}, at(8))}, ""},
  };
  for (const Row& r : rows) {
    auto checked = Elaborator::check_pattern_linearity(r.ps);
    // A passing check is turned into "", so linear and nonlinear rows share one comparison.
    EXPECT_EQ(checked.ok() ? std::string() : show_spans(checked.error()), r.want) << r.want;
  }
}

TEST(EquationShapes, TieRuleAndReference) {
  // Equations with the given pattern counts; equation i sits on line i + 1.
  auto eqs = [](std::vector<int> counts) {
    std::vector<Equation> out;
    int line = 1;
    for (int c : counts) {
      std::vector<SurfacePattern> ps;
      // Pattern i covers column 2i, so one pattern spans columns 0 to 1 and two span 0 to 3. The
      // right side sits out at column 20, which shows that the expected spans cover the patterns
      // only.
      for (int i = 0; i < c; ++i) ps.push_back(pvar("p", sp(line, 2 * i, 2 * i + 1)));
      out.emplace_back(ps, var("r", sp(line, 20, 21)));
      ++line;
    }
    return out;
  };
  struct Row {
    std::optional<int> arity;
    std::vector<int> counts;
    const char* want;
  } rows[] = {
      {std::nullopt, {2, 1, 1}, "E0099 arity_mismatch @1:0-1:3 name=f n=2 m=1 [label arity_reference @2:0-2:1 name=f m=1]"},
      {std::nullopt, {1, 2, 3, 3, 2}, "E0099 arity_mismatch @2:0-2:3 name=f n=2 m=1 [label arity_reference @1:0-1:1 name=f m=1]"},
      {std::nullopt, {2, 1}, "E0099 arity_mismatch @2:0-2:1 name=f n=1 m=2 [label arity_reference @1:0-1:3 name=f m=2]"},
      {2, {1, 2}, "E0099 arity_mismatch @1:0-1:1 name=f n=1 m=2 [label arity_reference @2:0-2:3 name=f m=2]"},
      {1, {1, 2}, "E0099 too_many_patterns @2:0-2:3 name=f npats=2 nsig=1"},
      {2, {1}, ""},
      {std::nullopt, {}, ""},
  };
  for (const Row& r : rows) {
    auto res = Equation_shapes::check("f", r.arity, eqs(r.counts));
    EXPECT_EQ(res.ok() ? "" : show_spans(res.error()), r.want);
  }
}

TEST(PatternShapes, EditsAreOneFixOnOneLineAndOnePerParenthesisAcrossLines) {
  // The joined fix quotes text between its two ends, so the source has to be registered first.
  // Offsets count from the start of the whole text: "Cons x" covers 2 to 8, and 13 falls on the
  // second line. The column stays 0, leaving offset and line to tell positions apart.
  errors::Render::register_source("e.zorv", "f Cons x\n  xs = 1");
  auto at = [](int64_t off, int line) {
    return Pattern_shapes::ParenInsertion{Sym("e.zorv"), Position{int32_t(off), line, 0}, ""};
  };
  auto open = at(2, 1), close_same = at(8, 1), close_next = at(13, 2);
  open.text = "(";
  close_same.text = ")";
  close_next.text = ")";
  // The closing parenthesis is passed first, yet the result is "(Cons x)", so the edits are put in
  // source order before they are joined.
  auto one = Pattern_shapes::edits_of({close_same, open});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].replacement, "(Cons x)");
  // A fix joined across the line break would have to replace the text of both lines, so each
  // parenthesis stays an insertion of its own.
  auto two = Pattern_shapes::edits_of({open, close_next});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].replacement, "(");
  EXPECT_EQ(two[1].replacement, ")");
}

TEST(Grouping, SignaturesEquationsOnceAndForeign) {
  // Each group prints as name/equation count, then /sig and /once where they apply, then its span.
  // A refused input gives its diagnostics in place of the whole list.
  auto groups = [](const std::string& text) {
    auto r = Elaborator::group_declarations(elab_test::decls(text));
    if (!r.ok()) return show_spans(r.error());
    std::string out;
    for (const DefinitionGroup& g : r.value())
      out += g.name + "/" + std::to_string(g.equations.size()) + (g.signature ? "/sig" : "") + (g.once ? "/once" : "") +
             " " + elab_test::at_span(g.span) + "\n";
    return out;
  };
  // The signature of f comes after its equation and still joins the group, whose span is that of
  // the equation. A signature alone makes a group with no equations.
  EXPECT_EQ(groups("f x = x\nf : Int -> Int\ng : Int\n"), "f/1/sig @1:0-1:7\ng/0/sig @3:0-3:7\n");
  EXPECT_EQ(groups("f : Int\nf = 1\nf : Int\n"), "E0099 duplicate_type_sig @3:0-3:7 name=f");
  // The line "x add y = 1" is an equation of x with two patterns. It is refused only when add has
  // a signature, since it then looks like an infix use of add; without one, the next check accepts
  // it as x/1.
  EXPECT_EQ(groups("add : Int -> Int -> Int\nx add y = 1\n"),
            "E0099 operator_reads_as_clause @2:0-2:11 op=x fn=add");
  EXPECT_EQ(groups("x add y = 1\n"), "x/1 @1:0-1:11\n");
  EXPECT_EQ(groups("once f : Int\nf = 1\npub once g = 2\npub h : Int\nh = 3\n"),
            "f/1/sig/once @1:5-1:12\ng/1/once @3:0-3:14\nh/1 @5:0-5:5\n");
  // Runs of adjacent equations: apart, refused at the later run; a `variant` marker or a
  // wrapper between equations of one name keeps them together.
  EXPECT_EQ(groups("f 0 = 1\ng = 2\nf n = n\n"), "E0099 clauses_not_contiguous @3:0-3:1 name=f other=g [label first_clause_here @1:0-1:1 name=f] "
            "[label separating_declaration @2:0-2:5 name=f other=g]");
  EXPECT_EQ(groups("f 0 = 1\nvariant\nf n = n\npub f 2 = 3\ng = f 1\n"), "f/3 @1:0-1:7\ng/1 @5:0-5:7\n");
  EXPECT_EQ(groups("f : Int\nf 0 = 1\ng = 2\nvariant\nf n = n\n"),
            "E0099 clauses_not_contiguous @5:0-5:1 name=f other=g [label first_clause_here @2:0-2:1 name=f] "
            "[label separating_declaration @3:0-3:5 name=f other=g]");
  // A foreign import written as an annotated foreign expression gives its signature.
  const Span s = sp(1, 0, 9);
  auto int_ty = mk_type(TCon{"Int"}, s);
  auto foreign_eq = [&](std::vector<SurfacePattern> ps, SurfaceExpr inner) {
    return mk_decl(DEquation{ln("puts", s), std::move(ps), mk_expr(EAnnot{inner, int_ty}, s)}, s);
  };
  auto r = Elaborator::group_declarations({foreign_eq({}, mk_expr(EForeign{"puts"}, s))});
  ASSERT_TRUE(r.ok());
  // The signature is taken only when both conditions hold: no patterns, and a foreign expression
  // directly under the annotation. The two cases after this one break one condition each.
  EXPECT_TRUE(r.value()[0].signature.has_value());
  r = Elaborator::group_declarations({foreign_eq({pvar("x")}, mk_expr(EForeign{"puts"}, s))});
  EXPECT_FALSE(r.value()[0].signature.has_value());
  r = Elaborator::group_declarations({foreign_eq({}, var("y"))});
  EXPECT_FALSE(r.value()[0].signature.has_value());
}

}  // namespace
}  // namespace zorv
