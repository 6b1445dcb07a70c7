// The expression grammar: lambdas (parameters, pattern parameters, the lambda-case form),
// `if` with the repairs of a missing `then` and the misspelt-else hints, `case` with
// branches and guards, `handle` with its clauses, comprehensions, and the keyword-led
// operands of chains. These forms reach into the statement and declaration grammar, which
// the module initialiser binds.
#include "parse_fixture.h"

namespace zorv {
namespace {

using parse_test::run;

using ExprCase = parse_test::Case;

using parse_test::expr;

class ExprGrammar : public ::testing::Test {
 protected:
  void SetUp() override {
    Parser::init();
    Binders::reset();
  }
  void check(std::initializer_list<ExprCase> cases, ParseOptions options = {}, bool spans = false) {
    for (const ExprCase& c : cases) {
      auto p = run(c.src, expr, options, spans);
      EXPECT_EQ(p.tree, c.tree) << c.src;
      EXPECT_EQ(p.diags, c.diags) << c.src;
    }
  }
};

TEST_F(ExprGrammar, Lambdas) {
  check({
      {"\\x y -> e", "(ELambda x #none (ELambda y #none (EVar e)))", ""},
      {"\\x, y -> e", "(ELambda x #none (ELambda y #none (EVar e)))", ""},
      {"\\(x : Int) -> x", "(ELambda x (TCon Int) (EVar x))", ""},
      {"\\_ -> 0", "(ELambda _ #none (ELit (LInt 0)))", ""},
      {"\\(x) -> x", "(ELambda x #none (EVar x))", ""},
      {"\\(x, y) -> e",
       "(ELambda $lam$1{fabricated} #none (ECase (EVar $lam$1) [(Branch (PTuple [(PVar x) (PVar y)]) (EVar e))] "
       "fabricated))",
       ""},
      {"\\Just x -> x",
       "(ELambda $lam$1{fabricated} #none (ECase (EVar $lam$1) [(Branch (PCon Just []) (ELambda x #none (EVar "
       "x)))] fabricated))",
       ""},
      {"\\x ->\n  f x\n  g y",
       "(ELambda x #none (EBlock [(SExpr (EApp (EVar f) (EVar x))) (SExpr (EApp (EVar g) (EVar y)))]))", ""},
      {"\\case\n  Just y -> y\n  Nothing -> 0",
       "(ELambda $lc{fabricated} #none (ECase (EVar $lc) [(Branch (PCon Just [(PVar y)]) (EVar y)) (Branch (PCon "
       "Nothing []) (ELit (LInt 0)))] written))",
       ""},
  });
}

TEST_F(ExprGrammar, LambdaSpansAndBinders) {
  check({{"\\x y -> e", "(ELambda@1:0-1:9 x@1:1-1:2 #none (ELambda@1:0-1:9 y@1:3-1:4 #none (EVar@1:8-1:9 e)))", ""},
         {"\\(x, y) -> e",
          "(ELambda@1:0-1:12 $lam$1{fabricated} #none (ECase@1:0-1:12 (EVar@1:1-1:7 $lam$1) [(Branch "
          "(PTuple@1:1-1:7 [(PVar@1:2-1:3 x) (PVar@1:5-1:6 y)]) (EVar@1:11-1:12 e))] fabricated))",
          ""},
         {"\\(x) -> x", "(ELambda@1:0-1:9 x@1:1-1:4 #none (EVar@1:8-1:9 x))", ""}},
        {}, true);
  // Written variable parameters are filed under (lambda span, name).
  ParserState st = parse_test::state("\\x (y) -> x");
  SurfaceExpr e = Parser::parse_expr(st);
  auto x = Binders::find(e->span, "x");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(parse_test::at(*x), "@1:1-1:2");
  auto y = Binders::find(e->span, "y");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(parse_test::at(*y), "@1:3-1:6");
}

TEST_F(ExprGrammar, LambdaErrors) {
  check({
      {"\\ -> e", "(ELit (LInt 0))",
       "E0020 expected_param_after_lambda @1:2-1:4 got=Sym(->) got_kind=symbol got_value=->"},
      {"\\x => x", "(ELit (LInt 0))",
       "E0020 expected_arrow_in_lambda @1:3-1:5 got=Sym(=>) got_kind=symbol got_value==>"},
      {"\\(x : Int -> x", "(ELit (LInt 0))",
       "E0020 expected_rparen_after_param_type @1:13-1:14 got=Eof got_kind=eof got_value= [eof]"},
      // No newline is skipped before `case`: no lambda-case form.
      {"\\\ncase x", "(ELit (LInt 0))",
       "E0020 expected_param_after_lambda @2:0-2:4 got=Kw(case) got_kind=keyword got_value=case"},
  });
  ParseOptions fat;
  fat.fat_arrow = true;
  check({{"\\x => x", "(ELambda x #none (EVar x))", ""}}, fat);
  // The token after a parameterless backslash is consumed.
  ParserState st = parse_test::state("\\ -> e");
  Parser::parse_expr(st);
  EXPECT_TRUE(Parser::is_ident(Parser::peek(st)));
}

TEST_F(ExprGrammar, If) {
  check({
      {"if c then a else b", "(EKeyword if [(EVar c) (EVar a) (EVar b)])", ""},
      {"if c\n  then a\n  else b", "(EKeyword if [(EVar c) (EVar a) (EVar b)])", ""},
      {"if c then a", "(EKeyword if [(EVar c) (EVar a) (ECon Unit)])", ""},
      {"if c then a\nelif d then b\nelse e",
       "(EKeyword if [(EVar c) (EVar a) (EKeyword if [(EVar d) (EVar b) (EVar e)])])",
       "E0020 false_friend_elif @2:0-2:4"},
      {"a + if c then 1 else 2 + 3",
       "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (EKeyword if [(EVar c) (ELit (LInt 1)) (EOpChain "
       "[(COperand (ELit (LInt 2))) (COperator +) (COperand (ELit (LInt 3)))])]))])",
       ""},
  });
  // Without else the following line is left alone.
  ParserState st = parse_test::state("if c then a\nb");
  Parser::parse_expr(st);
  EXPECT_EQ(Parser::text_of(Parser::peek(st)), "b");
  auto p = run("if c then a else b", expr, {}, true);
  EXPECT_EQ(p.tree, "(EKeyword@1:0-1:18 if [(EVar@1:3-1:4 c) (EVar@1:10-1:11 a) (EVar@1:17-1:18 b)])");
  p = run("if c then a", expr, {}, true);
  EXPECT_EQ(p.tree, "(EKeyword@1:0-1:11 if [(EVar@1:3-1:4 c) (EVar@1:10-1:11 a) (ECon@1:10-1:11 Unit)])");
}

TEST_F(ExprGrammar, MissingThen) {
  check({
      {"if c", "(ELit (LInt 0))", "E0020 expected_then_in_if @1:3-1:4 got=Eof got_kind=eof got_value= [eof]"},
      // The typo gets exactly one report, on the typo.
      {"if x > 0 thn 1 else 2", "(ELit (LInt 0))", "E0020 keyword_typo_expected @1:9-1:12 found=thn keyword=then"},
      {"if x > 0\n  Then 1\n  else 2", "(ELit (LInt 0))",
       "E0020 expected_then_in_if @2:2-2:6 got=Upper(Then) got_kind=name got_value=Then"},
      {"if x > 0\n  thne 1\n  else 2", "(ELit (LInt 0))",
       "E0020 keyword_typo_expected @2:2-2:6 found=thne keyword=then"},
      // A colon that ends the if line: only the colon is reported.
      {"if x > 0:\n", "(ELit (LInt 0))", "E0020 python_colon_after_if @1:8-1:9"},
      // A string between `if` and the position: the report points at it too.
      {"if \"big\" x", "(ELit (LInt 0))",
       "E0020 expected_then_in_if @1:9-1:10 got=Eof got_kind=eof got_value= +then_probably_here@1:3-1:8 [eof]"},
  });
  // The placeholder spans the `if`; the tokens after the condition stay for the caller.
  ParserState st = parse_test::state("if x > 0 thn 1 else 2");
  SurfaceExpr e = Parser::parse_expr(st);
  EXPECT_EQ(parse_test::at(e->span), "@1:0-1:2");
  EXPECT_TRUE(Parser::is_kw(Parser::peek(st), "else"));
}

TEST_F(ExprGrammar, AFailedTypoTrialLeavesNothingBehind) {
  // With thn read as then the if still does not parse: the trial is undone and the report
  // stays the plain one, exactly as if no candidate had been tried.
  auto tried = run("if c thn (1 else 2", expr);
  auto plain = run("if c xyz (1 else 2", expr);
  EXPECT_EQ(tried.diags,
            "E0020 expected_token @1:12-1:16 expected=')' got=Kw(else) got_kind=keyword got_value=else\n"
            "E0020 expected_then_in_if @1:12-1:16 got=Kw(else) got_kind=keyword got_value=else");
  EXPECT_EQ(tried.diags, plain.diags);
  ParserState st = parse_test::state("if c thn (1 else 2");
  Parser::parse_expr(st);
  EXPECT_TRUE(st.keyword_hints.empty());
  EXPECT_EQ(st.tokens.to_vector(), parse_test::tokens("if c thn (1 else 2"));
}

TEST_F(ExprGrammar, NestedRepairsDoNotMultiply) {
  // The repairs of inner ifs run again inside the trials of outer ones only where their
  // effect is kept: deeply nested broken ifs still parse at once, with one report per if.
  std::string conds, hints;
  for (int i = 0; i < 30; ++i) conds += "if c thn (";
  conds += "x";
  for (int i = 0; i < 30; ++i) conds += ")";
  ParserState st = parse_test::state(conds);
  Parser::parse_expr(st);
  EXPECT_EQ(st.diags.size(), 30u);
  std::string elses = "x";
  for (int i = 0; i < 30; ++i) elses = "if c then f esle (" + elses + ")";
  st = parse_test::state(elses);
  Parser::parse_expr(st);
  EXPECT_TRUE(st.diags.empty());
  EXPECT_EQ(st.keyword_hints.size(), 30u);
}

TEST_F(ExprGrammar, RepairsSurviveADeclarationTrial) {
  // The misaligned line is first read by the declaration test, then for real: the hint and
  // the reworded report of the real reading are kept.
  auto [prog, diags] = Parser::parse_program(
      parse_test::tokens("mutual\n  f = 1\n      h x = if x then f x esle y\n  k = 2\n"));
  ASSERT_EQ(prog.keyword_hints.size(), 1u);
  EXPECT_EQ(parse_test::at(prog.keyword_hints[0].first), "@3:26-3:30");
  std::tie(prog, diags) = Parser::parse_program(parse_test::tokens("mutual\n  f = 1\n  h x = if x thn 1 else 2\n"));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(parse_test::diag_line(diags[0]), "E0020 keyword_typo_expected @3:13-3:16 found=thn keyword=then");
}

TEST_F(ExprGrammar, MisspeltElseIsAHintNotAReport) {
  ParserState st = parse_test::state("if c then f x esle y");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(EKeyword if [(EVar c) (EApp (EApp (EApp (EVar f) (EVar x)) (EVar esle)) (EVar y)) (ECon Unit)])");
  EXPECT_TRUE(st.diags.empty());
  ASSERT_EQ(st.keyword_hints.size(), 1u);
  EXPECT_EQ(st.keyword_hints.head().second, "else");
  EXPECT_EQ(parse_test::at(st.keyword_hints.head().first), "@1:14-1:18");
  // A word that is no typo of else gives no hint.
  st = parse_test::state("if c then f x y z");
  Parser::parse_expr(st);
  EXPECT_TRUE(st.keyword_hints.empty());
}

TEST_F(ExprGrammar, Case) {
  check({
      {"case x of\n  Just y -> y\n  Nothing -> 0",
       "(ECase (EVar x) [(Branch (PCon Just [(PVar y)]) (EVar y)) (Branch (PCon Nothing []) (ELit (LInt 0)))] "
       "written)",
       ""},
      {"case x of\n  Just y | y > 0 -> 1\n         | otherwise -> 2\n  Nothing -> 0",
       "(ECase (EVar x) [(Branch (PCon Just [(PVar y)]) (EGuarded [((EOpChain [(COperand (EVar y)) (COperator >) "
       "(COperand (ELit (LInt 0)))]) . (ELit (LInt 1))) ((EVar otherwise) . (ELit (LInt 2)))])) (Branch (PCon "
       "Nothing []) (ELit (LInt 0)))] written)",
       ""},
      {"case x of { 1 -> a; 2 -> b }",
       "(ECase (EVar x) [(Branch (PInt 1) (EVar a)) (Branch (PInt 2) (EVar b))] written)", ""},
      {"case x of {}", "(ELit (LInt 0))", "E0021 empty_case @1:0-1:6"},
      // The chain consumed the line break: the report is placed on it.
      {"case x\n", "(ELit (LInt 0))", "E0020 expected_of_in_case @1:6-2:0 got=Eof got_kind=eof got_value= [eof]"},
      {"case x of { 1 -> a", "(ECase (EVar x) [(Branch (PInt 1) (EVar a))] written)",
       "E0020 expected_token @1:17-1:18 expected='}' got=Eof got_kind=eof got_value= [eof]"},
      {"case x of { 1 a }", "(ECase (EVar x) [(Branch (PInt 1) (ELit (LInt 0)))] written)",
       // The failed branch ends the list; the `}` further on is found without a report.
       "E0020 expected_arrow_in_case_branch @1:14-1:15 got=Ident(a) got_kind=name got_value=a"},
  });
  auto p = run("case x of { 1 -> a }", expr, {}, true);
  EXPECT_EQ(p.tree, "(ECase@1:0-1:20 (EVar@1:5-1:6 x) [(Branch (PInt@1:12-1:13 1) (EVar@1:17-1:18 a))] written)");
}

TEST_F(ExprGrammar, BranchesWithoutTheirBrace) {
  // Without the layout pass nothing opens the branches.
  ParserState st = parse_test::raw_state("case x of 1 -> a");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(ELit (LInt 0))");
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_lbrace_in_case @1:10-1:11 got=Int(1) got_kind=number got_value=1");
  // The lambda-case form reads its branches anyway.
  st = parse_test::raw_state("\\case 1 -> a }");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(ELambda $lc{fabricated} #none (ECase (EVar $lc) [(Branch (PInt 1) (EVar a))] written))");
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_lbrace_in_case @1:6-1:7 got=Int(1) got_kind=number got_value=1");
}

TEST_F(ExprGrammar, GuardsEndAtTheirColumn) {
  // A `|` further right than the pattern continues the guards, one at or left of it ends them.
  ParserState st = parse_test::state("case x of { y | a -> 1\n              | b -> 2 }");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(ECase (EVar x) [(Branch (PVar y) (EGuarded [((EVar a) . (ELit (LInt 1))) ((EVar b) . (ELit (LInt 2)))]))] "
            "written)");
  st = parse_test::state("case x of { y | a -> 1\n | b -> 2 }");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(ECase (EVar x) [(Branch (PVar y) (EGuarded [((EVar a) . (ELit (LInt 1)))]))] written)");
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_token @2:1-2:2 expected='}' got=Sym(|) got_kind=symbol got_value=|");
  // In a guard `_` is a wildcard report and `=` ends the condition.
  check({{"case x of { 1 | _ -> a }",
          "(ECase (EVar x) [(Branch (PInt 1) (EGuarded [((ELit (LInt 0)) . (EVar a))]))] written)",
          "E0099 wildcard_in_guard @1:16-1:17"}});
}

TEST_F(ExprGrammar, ADeclarationInsideBranchesIsReportedOnceAndDropped) {
  check({{"case x of\n  1 -> a\n    f y = 2\n    g z = 3\n  2 -> b",
          "(ECase (EVar x) [(Branch (PInt 1) (EVar a)) (Branch (PInt 2) (EVar b))] written)",
          "E0020 decl_off_margin @3:4-3:5 col=4"}});
  ParserState st = parse_test::state("case x of\n  1 -> a\n    f y = 2\n  2 -> b");
  st.block_col = 2;
  Parser::parse_expr(st);
  EXPECT_EQ(parse_test::diags(st), "E0020 decl_misaligned @3:4-3:5 col=4 base=2");
}

TEST_F(ExprGrammar, Handle) {
  check({
      {"handle f x with\n  State.get k -> k 1\n  value v -> v",
       "(EHandle (EApp (EVar f) (EVar x)) [(HOp State.get [(PVar k)] resume{fabricated} (EApp (EVar k) (ELit "
       "(LInt 1)))) (HReturn (PVar v) (EVar v))])",
       ""},
      // The clauses stand in one column; a clause further left ends the list.
      {"handle e with\n    get -> 1\n  put -> 2", "(EHandle (EVar e) [(HOp get [] resume{fabricated} (ELit (LInt 1)))])",
       ""},
      {"handle f x with\n  State -> 1",
       "(EHandle (EApp (EVar f) (EVar x)) [(HOp State [] resume{fabricated} (ELit (LInt 1)))])",
       "E0020 expected_op_name_after_dot @2:8-2:10 got=Sym(->) got_kind=symbol got_value=->"},
      {"handle e\n", "(ELit (LInt 0))",
       "E0020 expected_with_in_handle @1:8-2:0 got=Eof got_kind=eof got_value= [eof]"},
  });
  // value.x is an operation head, not the value clause.
  ParserState st = parse_test::state("handle e with\n  value.x -> 1");
  SurfaceExpr e = Parser::parse_expr(st);
  const auto& h = std::get<Surface::EHandle>(e->desc);
  ASSERT_EQ(h.clauses.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Surface::HOp>(h.clauses[0]));
  // A clause that starts with something else.
  st = parse_test::state("x");
  auto c = Parser::parse_handle_clause(st);
  st = parse_test::state("(");
  c = Parser::parse_handle_clause(st);
  EXPECT_EQ(parse_test::dump(c), "(HReturn PWild (ELit (LInt 0)))");
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_handle_clause @1:0-1:1 got=Delim(() got_kind=delim got_value=(");
  EXPECT_EQ(st.pos, 1);
}

TEST_F(ExprGrammar, Comprehensions) {
  check({
      {"[x | x <- xs, x > 0]",
       "(EComprehension [(SBind (PVar x) (EVar xs)) (SExpr (EOpChain [(COperand (EVar x)) (COperator >) (COperand "
       "(ELit (LInt 0)))])) (SExpr (EVar x))])",
       ""},
      {"[x | y = 2, x <- f y]",
       "(EComprehension [(SDefs [(DEquation y [] (ELit (LInt 2)))]) (SBind (PVar x) (EApp (EVar f) (EVar y))) "
       "(SExpr (EVar x))])",
       ""},
      {"[x | let y = 2, x <- f y]",
       "(EComprehension [(SDefs [(DEquation y [] (ELit (LInt 2)))]) (SBind (PVar x) (EApp (EVar f) (EVar y))) "
       "(SExpr (EVar x))])",
       "E0020 let_without_in @1:5-1:8"},
      {"[x | let y = 2 in x <- f y]",
       "(EComprehension [(SDefs [(DEquation y [] (ELit (LInt 2)))]) (SBind (PVar x) (EApp (EVar f) (EVar y))) "
       "(SExpr (EVar x))])",
       "E0020 let_in_comprehension @1:15-1:17"},
      {"[x | let , x <- xs]",
       "(EComprehension [(SDefs []) (SBind (PVar x) (EVar xs)) (SExpr (EVar x))])",
       "E0020 expected_ident_after_let @1:9-1:10 got=Delim(,) got_kind=delim got_value=,"},
      {"[x | x <- xs", "(EComprehension [(SBind (PVar x) (EVar xs)) (SExpr (EVar x))])",
       "E0020 expected_token @1:10-1:12 expected=']' got=Eof got_kind=eof got_value= [eof]"},
  });
}

TEST_F(ExprGrammar, KeywordLedOperandsAndParenthesisedAssignment) {
  check({
      {"f x + case y of { _ -> 1 }",
       "(EOpChain [(COperand (EApp (EVar f) (EVar x))) (COperator +) (COperand (ECase (EVar y) [(Branch PWild "
       "(ELit (LInt 1)))] written))])",
       ""},
      {"(x := 1)", "(EBlock [(SAssign x (ELit (LInt 1)))])", ""},
      {"x : Int", "(EAnnot (EVar x) (TCon Int))", ""},
      {"let x = 1 in x + 1",
       "(ELet x #none (ELit (LInt 1)) (EOpChain [(COperand (EVar x)) (COperator +) (COperand (ELit (LInt 1)))]))",
       ""},
  });
  auto p = run("(x := 1)", expr, {}, true);
  EXPECT_EQ(p.tree, "(EBlock@1:0-1:8 [(SAssign x@1:1-1:2 (ELit@1:6-1:7 (LInt 1)))])");
}

TEST_F(ExprGrammar, ApplicationContinuesInABlockUnlessTheLineIsADeclaration) {
  ParserState st = parse_test::state("f x\n    y\n");
  st.stmt_col = 2;
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EApp (EApp (EVar f) (EVar x)) (EVar y))");
  st = parse_test::state("f x\n    y = 2\n");
  st.stmt_col = 2;
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EApp (EVar f) (EVar x))");
  // Inside brackets the declaration test is not asked.
  st = parse_test::state("f x\n    y = 2\n");
  st.stmt_col = 2;
  st.bracket_depth = 1;
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EApp (EApp (EVar f) (EVar x)) (EVar y))");
}

}  // namespace
}  // namespace zorv
