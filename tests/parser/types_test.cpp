// The type grammar: quantifiers, constraints (and the trace a failed attempt must not
// leave), arrows, effect clauses, application, atoms and their error reports.
#include "parse_fixture.h"

namespace zorv {
namespace {

using parse_test::run;

using TypeCase = parse_test::Case;

SurfaceType ty(ParserState& st) { return Parser::parse_ty_expr(st); }

TEST(TypeGrammar, Forms) {
  const TypeCase cases[] = {
      {"_", "TWild", ""},
      {"a", "(TVar a)", ""},
      {"A.B.C", "(TCon A.B.C)", ""},
      {"()", "(TCon Unit)", ""},
      {"(\n)", "(TCon Unit)", ""},
      {"Map k v", "(TApp (TApp (TCon Map) (TVar k)) (TVar v))", ""},
      {"a -> b -> c", "(TArrow (TVar a) (TArrow (TVar b) (TVar c)))", ""},
      {"(a -> b) -> c", "(TArrow (TParen (TArrow (TVar a) (TVar b))) (TVar c))", ""},
      {"(a, b, c)", "(TTuple [(TVar a) (TVar b) (TVar c)])", ""},
      {"(a : Type)", "(TKinded a (TCon Type))", ""},
      {"forall . Int", "(TForall [] (TCon Int))", ""},
      {"forall a b . a -> b", "(TForall [a b] (TArrow (TVar a) (TVar b)))", ""},
      {"Eq a => a -> Bool", "(TQual [(Constraint Eq [(CAVar a)])] (TArrow (TVar a) (TCon Bool)))", ""},
      {"(Eq a, Show a) => a", "(TQual [(Constraint Eq [(CAVar a)]) (Constraint Show [(CAVar a)])] (TVar a))", ""},
      {"(Eq a) => (Show a) => a", "(TQual [(Constraint Eq [(CAVar a)]) (Constraint Show [(CAVar a)])] (TVar a))",
       ""},
      {"Eq (T a b) => x", "(TQual [(Constraint Eq [(CAApp T [a b])])] (TVar x))", ""},
      {"Int with Stdout, Foo", "(TWith (TCon Int) [(TCon Stdout) (TCon Foo)])", ""},
      // Inside parentheses only system effects continue the list.
      {"(Int with Stdout, Foo)", "(TTuple [(TWith (TCon Int) [(TCon Stdout)]) (TCon Foo)])", ""},
      {"(Int with Stdout, Clock)", "(TParen (TWith (TCon Int) [(TCon Stdout) (TCon Clock)]))", ""},
      {"(Int with IO, Throw)", "(TParen (TWith (TCon Int) [(TCon IO) (TCon Throw)]))", ""},
      {"T with E | r", "(TWith (TCon T) [(TCon E) (TVar r)])", ""},
      // A row variable is a lower-case label standing alone or the tail after the bar.
      {"T with e", "(TWith (TCon T) [(TVar e)])", ""},
      {"(Unit -> T with e) -> T with Stdout | e",
       "(TArrow (TParen (TArrow (TCon Unit) (TWith (TCon T) [(TVar e)]))) (TWith (TCon T) [(TCon Stdout) (TVar e)]))",
       ""},
      {"a -> b with E", "(TArrow (TVar a) (TWith (TVar b) [(TCon E)]))", ""},
  };
  for (const auto& c : cases) {
    auto p = run(c.src, ty);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
    EXPECT_TRUE(p.at_end) << c.src;
  }
}

TEST(TypeGrammar, OnlyACapitalisedNameContinuesAnEffectList) {
  // A lower-case name after a comma is no effect: the type ends before the comma.
  for (const char* src : {"T with Stdout, e", "T with e, f"}) {
    auto p = run(src, ty);
    EXPECT_FALSE(p.at_end) << src;
    EXPECT_EQ(p.diags, "") << src;
  }
  EXPECT_EQ(run("T with e, f", ty).tree, "(TWith (TCon T) [(TVar e)])");
}

TEST(TypeGrammar, Spans) {
  auto p = run("Eq a => a -> b", ty, {}, true);
  EXPECT_EQ(p.tree,
            "(TQual@1:0-1:14 [(Constraint Eq@1:0-1:2 [(CAVar a)])] (TArrow@1:8-1:14 (TVar@1:8-1:9 a) "
            "(TVar@1:13-1:14 b)))");
  p = run("forall a . (a, b)", ty, {}, true);
  EXPECT_EQ(p.tree, "(TForall@1:0-1:17 [a] (TTuple@1:11-1:17 [(TVar@1:12-1:13 a) (TVar@1:15-1:16 b)]))");
}

TEST(TypeGrammar, DropForallKeepsTheBodyAlone) {
  auto p = run("forall a . forall b . a -> b", [](ParserState& st) { return Parser::parse_ty_expr(st, true); });
  EXPECT_EQ(p.tree, "(TArrow (TVar a) (TVar b))");
}

TEST(TypeGrammar, StopsWhereTheTypeEnds) {
  // A `[` never starts an argument; spaced dots are not part of a constructor name.
  ParserState st = parse_test::state("Maybe [Int]");
  EXPECT_EQ(parse_test::dump(Parser::parse_ty_expr(st)), "(TCon Maybe)");
  EXPECT_TRUE(Parser::is_delim(Parser::peek(st), "["));
  st = parse_test::state("A . B");
  EXPECT_EQ(parse_test::dump(Parser::parse_ty_expr(st)), "(TCon A)");
  EXPECT_TRUE(Parser::is_op(Parser::peek(st), "."));
}

TEST(TypeGrammar, Errors) {
  const TypeCase cases[] = {
      {"Ord (f a) => t", "(TVar t)", "E0020 constraint_on_concrete_type @1:0-1:9"},
      {"Int => Bool", "(TCon Bool)", "E0020 constraint_on_concrete_type @1:0-1:3"},
      {"(Int : Type)", "(TCon Int)",
       "E0020 expected_token @1:5-1:6 expected=')' got=Sym(:) got_kind=symbol got_value=:"},
      {"(a, b", "(TTuple [(TVar a) (TVar b)])",
       "E0020 expected_token @1:4-1:5 expected=')' got=Eof got_kind=eof got_value= [eof]"},
      {"(a -> b", "(TArrow (TVar a) (TVar b))",
       "E0020 expected_token @1:6-1:7 expected=')' got=Eof got_kind=eof got_value= [eof]"},
      {"forall a b c", "(TForall [a b c] (TCon _))",
       "E0020 expected_token @1:11-1:12 expected='.' after the `forall` variables got=Eof got_kind=eof "
       "got_value= [eof]\nE0020 expected_type @1:12-1:12 got=Eof got_kind=eof got_value="},
      {"[Int]", "(TApp (TCon _) (TCon Int))", "E0020 expected_type @1:0-1:1 got=Delim([) got_kind=delim got_value=["},
      {"Maybe ->", "(TArrow (TCon Maybe) (TCon _))",
       "E0020 expected_type @1:8-1:8 got=Eof got_kind=eof got_value="},
  };
  for (const auto& c : cases) {
    auto p = run(c.src, ty);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
  }
}

TEST(TypeGrammar, AFailedConstraintAttemptLeavesNoTrace) {
  // Maybe a reads as a constraint until `->` shows it is not one.
  ParserState st = parse_test::state("Maybe a -> b");
  EXPECT_FALSE(Parser::try_parse_constraints(st).has_value());
  EXPECT_EQ(st.pos, 0);
  EXPECT_TRUE(st.diags.empty());
  // A class needs an argument: nothing is consumed.
  st = parse_test::state("Eq => a");
  EXPECT_FALSE(Parser::try_parse_single_constraint(st).has_value());
  EXPECT_EQ(st.pos, 0);
  // An application head inside parentheses must be capitalised; the argument list ends there.
  st = parse_test::state("C a (f b) => t");
  auto c = Parser::try_parse_single_constraint(st);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(parse_test::dump(c->first), "(Constraint C [(CAVar a)])");
  EXPECT_EQ(parse_test::at(c->second), "@1:0-1:3");
  EXPECT_TRUE(Parser::is_delim(Parser::peek(st), "("));
}

TEST(TypeGrammar, ColonAfterAnIfLine) {
  // The colon was taken for an annotation; the line it ends starts with `if`.
  ParserState st = parse_test::state("if x > 0:\n");
  st.pos = 5;  // after the colon
  SurfaceType t = Parser::parse_ty_atom(st);
  EXPECT_EQ(parse_test::dump(t), "(TCon _)");
  EXPECT_EQ(parse_test::diags(st), "E0020 python_colon_after_if @1:8-1:9");
}

TEST(TypeGrammar, SpecSectionWordIsNotConsumed) {
  ParserState st = parse_test::state("f : Int\n  examples\n    f 1 --> 1\n");
  while (!Parser::is_spec_section_kw(Parser::peek(st))) Parser::advance(st);
  const int at = st.pos;
  Parser::parse_ty_atom(st);
  EXPECT_EQ(st.pos, at);
  EXPECT_NE(parse_test::diags(st).find("expected_type"), std::string::npos);
}

}  // namespace
}  // namespace zorv
