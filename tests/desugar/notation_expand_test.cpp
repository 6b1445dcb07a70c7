// Notation expansion (budget, spans, weights), patterns and types, and hygiene.
#include "desugar/notation_expand.h"

#include <gtest/gtest.h>

#include "desugar/fixity.h"
#include "desugar_fixture.h"
#include "parser/parse_options.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace Surface;
using desugar_test::body_of;
using desugar_test::program;

// The program after its own notations, from the empty environment (no fixity pass: the
// bodies below are applications only).
SurfaceProgram expanded(const std::string& text) { return Notation::expand_program(Notation::empty(), program(text)); }

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(NotationExpand, SelfReproducingNotationStopsAfterTheBudget) {
  // Each expansion wraps the first element in one more `f` without shrinking the weight.
  SurfaceProgram p = expanded("notation \"(\" a \",\" b \")\" => (f a, b)\nt = (1, 2)\n");
  const std::string body = body_of(p, "t");
  EXPECT_EQ(count(body, "EVar f"), 64u) << body;
  EXPECT_NE(body.find("ETuple"), std::string::npos);
}

TEST(NotationExpand, ShrinkingExpansionsCostNothing) {
  // 100 nested tuples, each expanded into an application: the weight falls every time.
  std::string text = "notation \"(\" a \",\" b \")\" => pair a b\nt = ";
  for (int i = 0; i < 100; ++i) text += "(" + std::to_string(i) + ", ";
  text += "0";
  for (int i = 0; i < 100; ++i) text += ")";
  const std::string body = body_of(expanded(text + "\n"), "t");
  EXPECT_EQ(body.find("ETuple"), std::string::npos);
  EXPECT_EQ(count(body, "EVar pair"), 100u);
}

TEST(NotationExpand, RestSplicesIntoLists) {
  struct Case {
    const char* body;
    const char* use;
    const char* want;
  } cases[] = {
      {"f [a, b]", "(1, 2, 3)", "(EApp (EVar f) (EList [(ELit (LInt 1)) (ELit (LInt 2)) (ELit (LInt 3))]))"},
      {"pair a (b)", "(1, 2)", "(EApp (EApp (EVar pair) (ELit (LInt 1))) (ELit (LInt 2)))"},
      {"pair a b", "(1, 2)", "(EApp (EApp (EVar pair) (ELit (LInt 1))) (ELit (LInt 2)))"},
  };
  for (const Case& c : cases) {
    SurfaceProgram p = expanded(std::string("notation \"(\" a \",\" b \")\" => ") + c.body + "\nt = " + c.use + "\n");
    EXPECT_EQ(body_of(p, "t"), c.want) << c.body;
  }
}

TEST(NotationExpand, CreatedNodesTakeTheUseSpanArgumentsKeepTheirs) {
  SurfaceProgram p = expanded("notation \"(\" a \",\" b \")\" => pair a b\nt = (10, 20)\n");
  const auto& eq = std::get<DEquation>(p.decls[1]->desc);
  const auto& outer = std::get<EApp>(eq.body->desc);
  const auto& inner = std::get<EApp>(outer.fn->desc);
  const Span use = eq.body->span;
  EXPECT_EQ(use.start.col, 4);
  EXPECT_EQ(inner.fn->span, use);             // `pair`, from the body
  EXPECT_EQ(inner.arg->span.start.col, 5);    // 10, as written
  EXPECT_EQ(outer.arg->span.start.col, 9);    // 20, as written
}

// Annotated lambdas and annotations whose types hold no use come out of a tuple's expansion
// as the very nodes written: each is walked once, not once per tail the tuple is peeled into.
TEST(NotationExpand, AnnotatedElementsWithoutUsesStayShared) {
  const std::string text = "notation \"(\" a \",\" b \")\" => pair a (b)\n"
                           "t = ((\\(u : Int) -> 1), ((2 : Int)), (\\(u : Int) -> 3))\n";
  SurfaceProgram before = program(text);
  SurfaceProgram after = Notation::expand_program(Notation::empty(), before);
  const auto& elems = std::get<ETuple>(std::get<DEquation>(before.decls[1]->desc).body->desc).elems;
  // pair e1 (pair e2 e3): the arguments, outermost first
  std::vector<const Located<ExprDesc>*> got;
  SurfaceExpr at = std::get<DEquation>(after.decls[1]->desc).body;
  for (int k = 0; k < 2; ++k) {
    const auto& app = std::get<EApp>(at->desc);
    got.push_back(std::get<EApp>(app.fn->desc).arg.get());
    at = app.arg;
    if (const auto* paren = std::get_if<EParen>(&at->desc)) at = paren->inner;
  }
  got.push_back(at.get());
  ASSERT_EQ(elems.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Located<ExprDesc>* written = elems[i].get();
    if (const auto* paren = std::get_if<EParen>(&elems[i]->desc)) written = paren->inner.get();
    const Located<ExprDesc>* out = got[i];
    if (const auto* paren = std::get_if<EParen>(&got[i]->desc)) out = paren->inner.get();
    EXPECT_EQ(out, written) << i;
  }
}

// The type of an annotation written inside a pattern is expanded wherever the annotation sits
// (alone, under a constructor, parentheses or an as-pattern), and a pattern that holds no
// annotation and no use comes back as the very node written.
TEST(NotationExpand, AnnotationTypesInsidePatterns) {
  const std::string notation = "notation \"(\" a \",\" b \")\" => Pair a b\n";
  for (const std::string eq : {"f (x : (Int, Int)) = 0", "f (Just (x : (Int, Int))) = 0",
                               "f (p@(x : (Int, Int))) = 0", "f (Just ((x : (Int, Int)))) = 0",
                               "f y (Just (Just (x : (Int, Int)))) = 0"}) {
    const std::string dump = Surface_dump::dump(expanded(notation + eq + "\n").decls.back());
    EXPECT_EQ(dump.find("TTuple"), std::string::npos) << eq << "\n" << dump;
    EXPECT_EQ(count(dump, "Pair"), 1u) << eq << "\n" << dump;
  }
  SurfaceProgram before = program(notation + "f (Just x) (p@(Just y)) = 0\n");
  SurfaceProgram after = Notation::expand_program(Notation::empty(), before);
  const auto& written = std::get<DEquation>(before.decls.back()->desc).params;
  const auto& out = std::get<DEquation>(after.decls.back()->desc).params;
  ASSERT_EQ(out.size(), written.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].get(), written[i].get()) << i;
}

TEST(NotationExpand, UnmatchedKeywordFormStays) {
  SurfaceProgram p = expanded("t = if a then b else c\n");
  EXPECT_NE(body_of(p, "t").find("EKeyword"), std::string::npos);
}

TEST(NotationExpand, DelimitedWeight) {
  SurfaceProgram p = program("t = (1, [2, 3], if a then (4, 5) else 6)\n");
  const auto& eq = std::get<DEquation>(p.decls[0]->desc);
  EXPECT_EQ(Notation::delim_weight(eq.body), 3 + 2 + 3 + 2);
}

TEST(NotationExpand, SelfReproducingPatternStops) {
  SurfaceProgram p = expanded("notation \"(\" a \",\" b \")\" => (a, b)\nf (x, y) = x\n");
  EXPECT_NE(desugar_test::body_of(p, "f"), "");  // terminates
}

TEST(NotationExpand, LongPatternsAndTypesExpandWholly) {
  // Each expansion peels one element off a site of 100 and shrinks the weight, so none
  // spends from the budget: no site may be left for the elaborator.
  std::string names, ints;
  for (int i = 0; i < 100; ++i) {
    names += (i ? ", x" : "x") + std::to_string(i);
    ints += (i ? ", Int" : "Int");
  }
  struct Case {
    std::string notation, decl, left, want;
    size_t count;
  } cases[] = {
      {"\"[\" x \"]\" => Cons x Nil\nnotation \"[\" x \",\" xs \"]\" => Cons x xs", "f [" + names + "] = 1", "PList", "Cons", 100},
      {"\"(\" a \",\" b \")\" => Pair a b", "f (" + names + ") = 1", "PTuple", "Pair", 99},
      {"\"(\" a \",\" b \")\" => Pair a b", "f : (" + ints + ") -> Int", "TTuple", "Pair", 99},
  };
  for (const Case& c : cases) {
    SurfaceProgram p = expanded("notation " + c.notation + "\n" + c.decl + "\n");
    const std::string decl = Surface_dump::dump(p.decls.back());
    EXPECT_EQ(decl.find(c.left), std::string::npos) << c.decl;
    EXPECT_EQ(count(decl, c.want), c.count) << c.decl;
  }
}

TEST(NotationExpand, DeepTypesAndPatternsExpandEachLevelOnce) {
  // Each level's expansion holds the levels inside it, already expanded: walking them again
  // at every level made a tuple nested n deep cost n * n (20,000 deep: minutes).
  const Uncapped_nesting uncapped;
  const int depth = 20000;
  std::string open, ty_close, pat_close;
  for (int i = 0; i < depth; ++i) {
    open += "(";
    ty_close += ", Int)";
    pat_close += ", y)";
  }
  for (const std::string& decl : {"f : " + open + "Int" + ty_close + " -> Int", "f " + open + "x" + pat_close + " = 1"}) {
    SurfaceProgram p = expanded("notation \"(\" a \",\" b \")\" => Pair a b\n" + decl + "\n");
    const std::string dump = Surface_dump::dump(p.decls.back());
    EXPECT_EQ(count(dump, "Pair"), static_cast<size_t>(depth));
    EXPECT_EQ(dump.find("Tuple"), std::string::npos);
  }
}

// Uses in patterns and types of a notation whose body is constructors, variables and
// applications are built in one walk: the trees, spans and names included, must be those of
// the general expansion, for fixed and rest parameters, nested uses, a parameter used twice
// or not at all, and bodies that fall back to the general expansion (a site in the body).
TEST(NotationExpand, DirectSiteUsesMatchTheGeneralExpansion) {
  const std::string prelude_like = "notation \"(\" a \",\" b \")\" => Pair a (b)\n"
                                   "notation \"[\" \"]\" => Nil\n"
                                   "notation \"[\" x \"]\" => (::) x Nil\n"
                                   "notation \"[\" x \",\" xs \"]\" => (::) x xs\n";
  struct Case {
    std::string notations, decls;
    bool runaway = false;  // the body builds the site again: the budget leaves one
  } cases[] = {
      {prelude_like,
       "f : Maybe Int -> (Int, Int) -> (Int, (Bool, Char), List (Int, Int)) -> Int\n"
       "f m (a, b) ((x, y), [], [p]) = 0\n"
       "g [(a, b), c, Just [d, e]] (u, v, w, z) = 1\n"
       "h : ((Int, Int), Int) -> (Int, Int, Int, Int)\n"},
      {"notation \"(\" a \",\" b \")\" => Two a a\n", "f : ((Int, Int), (Int, Int)) -> Int\nf ((a, b), c) = 0\n"},
      {"notation \"(\" a \",\" b \")\" => T 1 \"s\" b\n", "f (a, b, c) = 0\n"},
      {"notation \"(\" a \",\" b \")\" => Pair (a, b) b\n", "f : (Int, Int) -> Int\nf (a, b) = 0\n", true},
      {"notation \"[\" x \",\" xs \"]\" => Cons x [xs]\n", "f [a, b, c] = 0\n"},
      // A direct use around a runaway one: its argument is not expanded to the end, so the
      // direct use must expand its result again rather than give it back as it is.
      {"notation \"(\" a \",\" b \")\" => Pair (a, b) b\nnotation \"[\" x \"]\" => Wrap x\n",
       "f [(a, b)] = 0\ng [[(c, d)], e] = 1\n", true},
  };
  const Surface_dump::Options with_spans{.spans = true};
  for (const Case& c : cases) {
    const std::string text = c.notations + c.decls;
    const std::string direct = Surface_dump::dump(expanded(text), with_spans);
    const bool was = Notation::set_direct_sites(false);
    const std::string general = Surface_dump::dump(expanded(text), with_spans);
    Notation::set_direct_sites(was);
    EXPECT_EQ(direct, general) << text;
    if (!c.runaway) {
      EXPECT_EQ(direct.find("Tuple"), std::string::npos) << text;
    }
  }
}

// The work bits let the fixity and notation walks skip subtrees: they must be set
// wherever an operator chain, a section, a notation use, a pattern or a type lies below.
TEST(PassWork, BitsCoverWhatThePassesRewrite) {
  const uint8_t fix = Pass_work::fixity, nota = Pass_work::notation, loc = Pass_work::locals, all = Pass_work::all;
  struct Case {
    const char* expr;
    uint8_t want;
  } cases[] = {
      {"x", 0},
      {"f x (g 1) \"s\"", 0},
      {"[f x, [y]]", 0},
      {"\\x -> f (x)", 0},
      {"f (g (a + b))", fix},
      {"\\x -> [a, (* 2) 3]", fix},
      {"[1, 2 .. n + 1]", fix},
      {"f (if a then b else c)", nota},
      {"g [(a, b)]", nota},
      {"\\(x : Int) -> x", nota},
      {"(x : Int)", nota},
      {"f (if a then b + 1 else c)", fix | nota},
      {"f (let y = g 1 in y)", loc},
      {"let y = (1, 2) in y + 1", all},
      {"case x of\n    y -> y", nota},
      {"f (do\n    y <- g\n    pure y)", all},
      {"[y | y <- ys]", all},
      {"y\n  where\n    y = 1", all},
  };
  for (const Case& c : cases) {
    const SurfaceProgram p = program(std::string("t = ") + c.expr + "\n");
    ASSERT_FALSE(p.decls.empty()) << c.expr;
    const auto* eq = std::get_if<DEquation>(&p.decls.back()->desc);
    ASSERT_NE(eq, nullptr) << c.expr;
    EXPECT_EQ(int(eq->body->work), int(c.want)) << c.expr;
  }
}

TEST(NotationHygiene, FreeNamesBecomeKnownNames) {
  std::vector<SurfaceDecl> decls = program(
                                       "data L = Nil | Cons Int L\n"
                                       "notation \"if\" c \"then\" a \"else\" b => ifThenElse c a b\n"
                                       "notation \"pick\" c => \\x -> (let y = y in Cons x (not_ c))\n")
                                       .decls;
  // `not_` is not a known name: the Prelude notation message names it.
  try {
    Notation::prelude_hygiene(decls);
    FAIL() << "expected an internal failure";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "bug du compilateur : une notation du Prélude nomme `not_`, que Known_names ne connaît pas");
  }
  decls.pop_back();
  std::vector<SurfaceDecl> out = Notation::prelude_hygiene(decls);
  const auto& n = std::get<DNotation>(out[1]->desc);
  EXPECT_EQ(Surface_dump::dump(n.decl.rhs, {}),
            "(EApp (EApp (EApp (EKnown Prelude.ifThenElse) (EVar c)) (EVar a)) (EVar b))");
}

TEST(NotationHygiene, BindersHideAndHandlerHeadsMustStayNames) {
  const Notation::Designate designate = [](const std::string& name) -> std::optional<ExprDesc> {
    if (name == "op") return ExprDesc(EKnown{Known_names::pure});
    return ExprDesc(EVar{"M." + name});
  };
  SurfaceProgram p = program("t = \\x -> (let y = y in f x y)\n");
  SurfaceExpr body = std::get<DEquation>(p.decls[0]->desc).body;
  EXPECT_EQ(Surface_dump::dump(Notation::map_free_vars(designate, {}, body), {}),
            "(ELambda x #none (EParen (ELet y #none (EVar y) (EApp (EApp (EVar M.f) (EVar x)) (EVar y)))))");
  SurfaceProgram h = program("t = handle run () with\n  op k -> k\n");
  SurfaceExpr hb = std::get<DEquation>(h.decls[0]->desc).body;
  try {
    Notation::map_free_vars(designate, {}, hb);
    FAIL() << "expected an internal failure";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "Notation.hygienic : la tête de clause `op` ne peut désigner qu'une opération nommée");
  }
}

}  // namespace
}  // namespace zorv
