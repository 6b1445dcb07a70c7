// The test dump of surface trees and structural equality modulo positions.
#include "surface/surface_dump.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/big_stack.h"
#include "surface/walk_depth.h"
#include "tree_builders.h"

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;
using Surface_dump::dump;

Surface_dump::Options with_spans() {
  Surface_dump::Options o;
  o.spans = true;
  return o;
}

TEST(SurfaceDump, Nodes) {
  // The same tree is dumped twice. Without spans the text depends on structure alone; with them
  // each node's tag gains its position, as in EApp@1:0-1:3, while the literal inside ELit gains
  // nothing because it has no span of its own.
  SurfaceExpr app = eapp(evar("f", sp(1, 0, 1)), eint(1, sp(1, 2, 3)), sp(1, 0, 3));
  EXPECT_EQ(dump(app), "(EApp (EVar f) (ELit (LInt 1)))");
  EXPECT_EQ(dump(app, with_spans()), "(EApp@1:0-1:3 (EVar@1:0-1:1 f) (ELit@1:2-1:3 (LInt 1)))");
  EXPECT_EQ(dump(pwild(sp(2, 0, 1)), with_spans()), "PWild@2:0-2:1");
  EXPECT_EQ(dump(pcon("Nil")), "(PCon Nil [])");
  EXPECT_EQ(dump(pint(-3)), "(PInt -3)");
  // An origin other than written is part of the dump even with spans off, as a suffix in braces.
  // Two trees that differ in a binder's origin therefore print differently.
  EXPECT_EQ(dump(mk_pat(PVar{"x", {Binder_origin::Kind::Fabricated, 0}}, Span::none)),
            "(PVar x{fabricated})");
  EXPECT_EQ(dump(tarrow(tvar("a"), tcon("Int"))), "(TArrow (TVar a) (TCon Int))");
  EXPECT_EQ(dump(mk_expr(EKnown{Known_names::op_bind}, Span::none)), "(EKnown Prelude.>>=)");
  EXPECT_EQ(dump(mk_expr(EMarked{NotationMark{Notation_mark::comprehension_head}, evar("x")}, Span::none)),
            "(EMarked (NotationMark comprehension-head) (EVar x))");
  EXPECT_EQ(dump(mk_expr(EHole{}, Span::none)), "(EHole #none)");
  // The three parts of a range keep their places: the absent step prints as #none, and the bound
  // prints as a dotted pair with its flag. The opening span is left out because spans are off.
  EXPECT_EQ(dump(mk_expr(ERange{Range{eint(1), std::nullopt, std::make_pair(eint(9), true),
                                      sp(1, 0, 1)}},
                         Span::none)),
            "(ERange (Range (ELit (LInt 1)) #none ((ELit (LInt 9)) . true)))");
  // The fraction is kept on a whole number, so 2.0 cannot be taken for an integer, and 0.1 prints
  // in its short form without the digits of its binary approximation.
  EXPECT_EQ(dump(mk_expr(ELit{LFloat{2.0}}, Span::none)), "(ELit (LFloat 2.0))");
  EXPECT_EQ(dump(mk_expr(ELit{LFloat{0.1}}, Span::none)), "(ELit (LFloat 0.1))");
  EXPECT_EQ(dump(SurfaceStmt{SBind{pvar("x"), evar("xs")}}), "(SBind (PVar x) (EVar xs))");
}

TEST(SurfaceDump, SpansOfEveryKind) {
  EXPECT_EQ(Surface_dump::span_text(sp(3, 4, 9)), "@3:4-3:9");
  EXPECT_EQ(Surface_dump::span_text(Span::fabricated_at(sp(3, 4, 9))), "@~3:4-3:9");
  EXPECT_EQ(Surface_dump::span_text(Span::none), "@none");
  EXPECT_EQ(Surface_dump::span_text(Span::fresh_in(Sym("t.zorv"))), "@synthetic");

  // Span fields appear only with spans on; names show their own span.
  LocatedName resume = ln_fab({Binder_origin::Kind::Fabricated, 0}, "resume");
  SurfaceHandlerClause op = HOp{"get", {}, resume, evar("x")};
  EXPECT_EQ(dump(op), "(HOp get [] resume{fabricated} (EVar x))");
  EXPECT_EQ(dump(ln("f", sp(1, 0, 1)), with_spans()), "f@1:0-1:1");
  SurfaceExpr g = mk_expr(EGuarded{{}, sp(4, 0, 1)}, sp(4, 0, 1));
  EXPECT_EQ(dump(g), "(EGuarded [])");
  EXPECT_EQ(dump(g, with_spans()), "(EGuarded@4:0-4:1 [] @4:0-4:1)");
  // The span is the one field of MarkGiven. With spans off nothing is left to print, so the tag
  // stands bare, without parentheses.
  EXPECT_EQ(dump(TeachingMark{MarkGiven{sp(1, 0, 5)}}), "MarkGiven");
  EXPECT_EQ(dump(TeachingMark{MarkGiven{sp(1, 0, 5)}}, with_spans()), "(MarkGiven @1:0-1:5)");
}

TEST(SurfaceDump, QuotesTextsThatCouldBeMisread) {
  EXPECT_EQ(dump(evar("")), "(EVar \"\")");
  EXPECT_EQ(dump(evar("+")), "(EVar +)");
  EXPECT_EQ(dump(evar("-")), "(EVar -)");
  // #none is how an absent option prints, so a variable of that name has to be quoted to stay
  // distinct. The empty name and the opening parenthesis are quoted for the same reason: bare,
  // they would vanish or be read as structure. Operators such as + stay bare.
  EXPECT_EQ(dump(evar("#none")), "(EVar \"#none\")");
  EXPECT_EQ(dump(estr("a \"b\"\n\x01")), "(ELit (LString \"a \\\"b\\\"\\n\\x01\"))");
  EXPECT_EQ(dump(mk_expr(EKeyword{"(", {evar("x")}}, Span::none)), "(EKeyword \"(\" [(EVar x)])");
}

TEST(SurfaceDump, BreaksWideForms) {
  Surface_dump::Options narrow;
  // On one line the inner application takes 38 columns, over the limit of 30, so both applications
  // put each argument on its own line, two columns deeper. The leaves fit and stay whole.
  narrow.width = 30;
  SurfaceExpr e = eapp(eapp(evar("function"), evar("argument")), evar("other"));
  EXPECT_EQ(dump(e, narrow),
            "(EApp\n"
            "  (EApp\n"
            "    (EVar function)\n"
            "    (EVar argument))\n"
            "  (EVar other))");
  // Elements of a list line up one column after the bracket, not at the two-column step used for
  // the fields of a node.
  SurfaceExpr list = mk_expr(EList{{evar("aaaaaaaaaa"), evar("bbbbbbbbbb")}}, Span::none);
  EXPECT_EQ(dump(list, narrow),
            "(EList\n"
            "  [(EVar aaaaaaaaaa)\n"
            "   (EVar bbbbbbbbbb)])");
}

TEST(SurfaceDump, Program) {
  SurfaceProgram p;
  p.decls.push_back(mk_decl(DSig{ln_syn("main"), tcon("Int")}, Span::none));
  p.decls.push_back(dequation("main", {}, eint(1)));
  p.entry = evar("main");
  // Parts of the program that are empty get no heading at all, so a small program has a small
  // dump.
  EXPECT_EQ(dump(p),
            "decls:\n"
            "  (DSig main (TCon Int))\n"
            "  (DEquation main [] (ELit (LInt 1)))\n"
            "entry: (EVar main)\n");

  // The parts are filled in a different order from the one printed: entry_head is set before specs
  // but comes after it in the text. The headings follow a fixed order, whatever the order of
  // assignment.
  p.marks.push_back(MarkExercise{sp(1, 0, 8)});
  p.entry_head = std::make_pair(std::string("main"), sp(3, 0, 4));
  p.keyword_hints.emplace_back(sp(2, 0, 3), "def");
  p.sections.push_back(SectionSite{sp(1, 0, 5), sp(1, 1, 2), sp(1, 3, 4), false});
  p.specs.push_back(SpecOracleItem{sp(5, 0, 6), "Ref.Impl", sp(5, 7, 15)});
  EXPECT_EQ(dump(p),
            "decls:\n"
            "  (DSig main (TCon Int))\n"
            "  (DEquation main [] (ELit (LInt 1)))\n"
            "entry: (EVar main)\n"
            "marks:\n"
            "  MarkExercise\n"
            "specs:\n"
            "  (SpecOracleItem Ref.Impl)\n"
            "entry_head: main\n"
            "keyword_hints:\n"
            "  def\n"
            "sections:\n"
            "  (SectionSite false)\n");
  // Pairs show both halves once spans are on, in their stored order: entry_head is name then span,
  // a keyword hint is span then word. With spans off only the text half remains.
  EXPECT_EQ(dump(p, with_spans()),
            "decls:\n"
            "  (DSig@none main (TCon@none Int))\n"
            "  (DEquation@none main [] (ELit@none (LInt 1)))\n"
            "entry: (EVar@none main)\n"
            "marks:\n"
            "  (MarkExercise @1:0-1:8)\n"
            "specs:\n"
            "  (SpecOracleItem @5:0-5:6 Ref.Impl @5:7-5:15)\n"
            "entry_head: (main . @3:0-3:4)\n"
            "keyword_hints:\n"
            "  (@2:0-2:3 . def)\n"
            "sections:\n"
            "  (SectionSite @1:0-1:5 @1:1-1:2 @1:3-1:4 false)\n");
}

TEST(SurfaceDump, Declarations) {
  ConDef just{ln_syn("Just"), {tvar("a")}, {}, {}, std::nullopt};
  SurfaceDecl data = mk_decl(
      DData{ln_syn("Maybe"), {"a"}, {ConDef{ln_syn("Nothing"), {}, {}, {}, {}}, just},
            {ln_syn("Eq")}, false, {}},
      Span::none);
  Surface_dump::Options wide;
  // The expected text is 102 characters long. The wide limit keeps it on one line, so this test
  // depends on the fields and not on line breaking.
  wide.width = 200;
  EXPECT_EQ(dump(data, wide),
            "(DData Maybe [a] [(ConDef Nothing [] [] [] #none) (ConDef Just [(TVar a)] [] [] "
            "#none)] [Eq] false [])");
  SurfaceDecl imp = mk_decl(
      DImport{ImportDecl{{"Data", "List"}, std::nullopt, std::vector<std::string>{"map"},
                         std::nullopt, sp(1, 0, 1)}},
      Span::none);
  EXPECT_EQ(dump(imp), "(DImport (ImportDecl [Data List] #none [map] #none))");
  SurfaceDecl fix = mk_decl(DFixity{Assoc::AssocRight, 5, {"++", "::"}}, Span::none);
  EXPECT_EQ(dump(mk_decl(DPub{fix}, Span::none)), "(DPub (DFixity AssocRight 5 [++ ::]))");
}

class SurfaceEqual : public ::testing::Test {
 protected:
  // \x -> case x of Just y | y > 0 -> y; _ -> 0, built at a given line.
  static SurfaceExpr sample(int line, bool fabricated = false) {
    // Every span in the sample goes through this helper, so the line and the kind of span can
    // change while the structure stays identical. The binder origins are not touched by the flag,
    // because those do count in a comparison.
    auto s = [&](int a, int b) { return fabricated ? Span::fabricated_at(sp(line, a, b)) : sp(line, a, b); };
    SurfaceExpr x = evar("x", s(15, 16));
    SurfaceExpr cond = mk_expr(
        EOpChain{{COperand{evar("y", s(27, 28))}, COperator{OpRef{">", s(29, 30)}},
                  COperand{eint(0, s(31, 32))}}},
        s(27, 32));
    SurfaceExpr body = mk_expr(EGuarded{{{cond, evar("y", s(36, 37))}}, s(38, 38)}, s(27, 37));
    Branch b1{pcon("Just", {pvar("y", s(24, 25))}, s(19, 25)), body};
    Branch b2{pwild(s(39, 40)), eint(0, s(44, 45))};
    SurfaceExpr c = mk_expr(ECase{x, {b1, b2}, Case_origin::Kind::Written}, s(10, 45));
    return mk_expr(ELambda{ln("x", s(1, 2)), std::nullopt, c}, s(0, 45));
  }
};

TEST_F(SurfaceEqual, IgnoresEveryPosition) {
  EXPECT_TRUE(equal_modulo_spans(sample(1), sample(7)));
  EXPECT_TRUE(equal_modulo_spans(sample(1), sample(1, true)));
  SurfaceExpr same = sample(2);
  EXPECT_TRUE(equal_modulo_spans(same, same));
}

TEST_F(SurfaceEqual, SeesEverythingElse) {
  // Most pairs are built around this one shared node, which keeps the difference between the two
  // sides down to the feature named in the row.
  SurfaceExpr x = evar("x");
  struct Case {
    const char* what;
    SurfaceExpr a, b;
  } cases[] = {
      {"parenthesis", x, eparen(x)},
      {"name", x, evar("y")},
      {"case", x, mk_expr(ECon{"x"}, Span::none)},
      {"literal kind", eint(1), efloat(1.0)},
      {"integer", eint(1), eint(2)},
      {"signed zero", efloat(0.0), efloat(-0.0)},
      {"list length", mk_expr(ETuple{{x, x}}, Span::none), mk_expr(ETuple{{x, x, x}}, Span::none)},
      {"option", mk_expr(EHole{}, Span::none), mk_expr(EHole{"h"}, Span::none)},
      {"binder origin", mk_expr(ELambda{ln_syn("x"), std::nullopt, x}, Span::none),
       mk_expr(ELambda{ln_fab({Binder_origin::Kind::Fabricated, 0}, "x"), std::nullopt, x},
               Span::none)},
      {"case origin", mk_expr(ECase{x, {}, Case_origin::Kind::Written}, Span::none),
       mk_expr(ECase{x, {}, Case_origin::Kind::Fabricated}, Span::none)},
      {"known name", mk_expr(EKnown{Known_names::pure}, Span::none),
       mk_expr(EKnown{Known_names::empty}, Span::none)},
      {"annotation type", mk_expr(EAnnot{x, tcon("Int")}, Span::none),
       mk_expr(EAnnot{x, tparen(tcon("Int"))}, Span::none)},
      {"pattern", mk_expr(ECase{x, {Branch{pvar("a"), x}}, Case_origin::Kind::Written}, Span::none),
       mk_expr(ECase{x, {Branch{pparen(pvar("a")), x}}, Case_origin::Kind::Written}, Span::none)},
      {"section side", mk_expr(ESection{SectionSide::OperandLeft, OpRef{"+", {}}, x}, Span::none),
       mk_expr(ESection{SectionSide::OperandRight, OpRef{"+", {}}, x}, Span::none)},
      {"exclusive bound",
       mk_expr(ERange{Range{x, std::nullopt, std::make_pair(x, true), {}}}, Span::none),
       mk_expr(ERange{Range{x, std::nullopt, std::make_pair(x, false), {}}}, Span::none)},
      {"statement", mk_expr(EDo{{SExpr{x}}}, Span::none), mk_expr(EDo{{SBind{pwild(), x}}}, Span::none)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(equal_modulo_spans(c.a, c.b)) << c.what;
    // Comparing a tree with itself rules out a comparison that passes the line above by answering
    // false to everything.
    EXPECT_TRUE(equal_modulo_spans(c.a, c.a)) << c.what;
  }
  // Floats cannot be compared with plain ==. It would call 0.0 and -0.0 equal, which the signed
  // zero row forbids, and would call NaN different from itself, which would make a tree unequal to
  // itself.
  double nan = std::nan("");
  EXPECT_TRUE(equal_modulo_spans(Literal{LFloat{nan}}, Literal{LFloat{nan}}));
}

TEST_F(SurfaceEqual, Programs) {
  SurfaceProgram a;
  a.decls.push_back(dequation("f", {pvar("x", sp(1, 2, 3))}, evar("x", sp(1, 6, 7)), sp(1, 0, 7)));
  a.entry = evar("f", sp(2, 0, 1));
  SurfaceProgram b;
  b.decls.push_back(dequation("f", {pvar("x", sp(4, 2, 3))}, evar("x", sp(4, 6, 7)), sp(4, 0, 7)));
  b.entry = evar("f", sp(5, 0, 1));
  EXPECT_TRUE(equal_modulo_spans(a, b));
  b.modifier_words.emplace_back(sp(1, 0, 3), "pub");
  EXPECT_FALSE(equal_modulo_spans(a, b));
  // The extra word is removed before the entry changes, so the next inequality can come from the
  // entry alone.
  b.modifier_words.clear();
  b.entry = evar("g");
  EXPECT_FALSE(equal_modulo_spans(a, b));
  EXPECT_TRUE(equal_modulo_spans(a.decls[0], b.decls[0]));
}

// Trees deeper than the stack: the walks give up with Walk_too_deep (the node's span),
// and freeing such a tree does not recurse once per node.
TEST(SurfaceDumpDepth, DeepTreesFailCleanlyAndFreeWithoutRecursion) {
  // The result is 0 when both walks throw as expected. 1 and 3 mean that the dump or the
  // comparison ran to its end, and 2 that the dump's exception had another span.
  int outcome = Big_stack::run(
      [] {
        SurfaceExpr e = evar("x"), f = evar("x");
        for (int i = 0; i < 300000; ++i) {
          // Each step puts the old tree on the function side, which makes a chain 300000
          // applications deep. The two chains are built separately and differ in their spans
          // alone, so the comparison finds no difference that would let it stop early.
          e = eapp(e, evar("y"), sp(1, 0, 1));
          f = eapp(f, evar("y"), sp(2, 0, 1));
        }
        try {
          Surface_dump::dump(e);
          return 1;
        } catch (const Surface::Walk_too_deep& deep) {
          if (deep.span != sp(1, 0, 1)) return 2;
        }
        try {
          (void)Surface::equal_modulo_spans(e, f);
          return 3;
        } catch (const Surface::Walk_too_deep&) {
        }
        return 0;  // both chains are freed here, on the 8 MiB stack
      },
      size_t(8) << 20);
  EXPECT_EQ(outcome, 0);
}

// The dump indents no deeper than its width, so its size follows the tree's, not the square
// of its depth.
TEST(SurfaceDumpDepth, TextIsLinearInTheDepth) {
  auto nested = [](int depth) {
    SurfaceExpr e = evar("x");
    for (int i = 0; i < depth; ++i) e = eparen(e);
    return Surface_dump::dump(e);
  };
  // With two more columns per level, the indentation alone would come to about 1000 × 1000
  // characters for the small tree and 2000 × 2000 for the big one, a ratio of four. The limit of
  // twice the size plus 10000 rejects that growth and still leaves room for a constant part.
  const std::string small = nested(1000), big = nested(2000);
  EXPECT_LT(big.size(), 2 * small.size() + 10000);
  size_t deepest = 0;
  // Each pass measures the leading spaces of one line. If the last line has no newline, its end is
  // taken as the end of the text, which moves at past the size and stops the loop.
  for (size_t at = 0, nl; at < big.size(); at = nl + 1) {
    nl = big.find('\n', at);
    if (nl == std::string::npos) nl = big.size();
    deepest = std::max(deepest, big.find_first_not_of(' ', at) - at);
  }
  EXPECT_LE(deepest, size_t(100));
}

}  // namespace
}  // namespace zorv
