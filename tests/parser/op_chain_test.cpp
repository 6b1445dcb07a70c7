// Operator chains (kept flat), prefix forms, application and its line continuation, `the`,
// field access, indexing and the update braces.
#include "parse_fixture.h"

namespace zorv {
namespace {

using parse_test::run;

using ExprCase = parse_test::Case;

using parse_test::expr;

// Each case must match in both its tree and its reports, so an empty third field demands a parse
// without any report. EXPECT_EQ lets the loop go on after a mismatch, and the source appended to
// the message tells which case failed. With `spans` left false the expected trees carry no
// positions.
void check_chains(const ExprCase* begin, const ExprCase* end, bool spans = false) {
  for (const ExprCase* c = begin; c != end; ++c) {
    auto p = run(c->src, expr, {}, spans);
    EXPECT_EQ(p.tree, c->tree) << c->src;
    EXPECT_EQ(p.diags, c->diags) << c->src;
  }
}

TEST(OpChains, StayFlat) {
  const ExprCase cases[] = {
      {"a + b * c",
       "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (EVar b)) (COperator *) (COperand (EVar c))])", ""},
      {"x `div` y", "(EOpChain [(COperand (EVar x)) (COperator div) (COperand (EVar y))])", ""},
      {"a * -b", "(EOpChain [(COperand (EVar a)) (COperator *) (COperand (ENeg (EVar b)))])", ""},
      {"- f x", "(ENeg (EApp (EVar f) (EVar x)))", ""},
      {"f x :: g y", "(EOpChain [(COperand (EApp (EVar f) (EVar x))) (COperator ::) (COperand (EApp (EVar g) (EVar y)))])",
       ""},
      // An operator at the start of an indented line continues the chain.
      {"a\n  + b", "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (EVar b))])", ""},
      {"a +\n  b", "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (EVar b))])", ""},
  };
  check_chains(std::begin(cases), std::end(cases));
  // Lines count from 1, columns from 0, and the end column is exclusive: the five characters of `a
  // + b` give 1:0-1:5. The chain runs from the start of its first operand to the end of its last.
  auto p = run("a + b", expr, {}, true);
  EXPECT_EQ(p.tree, "(EOpChain@1:0-1:5 [(COperand (EVar@1:0-1:1 a)) (COperator +@1:2-1:3) (COperand (EVar@1:4-1:5 b))])");
}

// The literal 0 fills in for the missing operand, so operands and operators still alternate in the
// chain. The report points at the token on the margin when there is one (2:0-2:1), and at the
// operator itself when only the end of input follows (1:2-1:3).
TEST(OpChains, MissingOperandAtTheMargin) {
  const ExprCase cases[] = {
      {"a +\nb", "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (ELit (LInt 0)))])",
       "E0020 margin_operand @2:0-2:1 op=+"},
      {"a `div`\nb", "(EOpChain [(COperand (EVar a)) (COperator div) (COperand (ELit (LInt 0)))])",
       "E0020 margin_operand @2:0-2:1 op=`div`"},
      // Only the end of input follows: marked so that the REPL asks for more.
      {"a +\n", "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (ELit (LInt 0)))])",
       "E0020 margin_operand @1:2-1:3 op=+ [eof]"},
  };
  check_chains(std::begin(cases), std::end(cases));
  // The position stays before the new line.
  ParserState st = parse_test::state("a +\nb");
  // Tokens 0 and 1 are `a` and `+`, so parse_unary starts on the line break with an operator just
  // before it.
  st.pos = 2;
  Parser::parse_unary(st);
  EXPECT_EQ(st.pos, 2);
  // Without an operator before the line break the report is an expected expression.
  st = parse_test::state("f\nb");
  // Here the token before the line break is the name `f`. The report still looks past the break
  // and names `b` as what was found.
  st.pos = 1;
  Parser::parse_unary(st);
  EXPECT_EQ(parse_test::diags(st),
            "E0020 expected_expression @2:0-2:1 expected=an expression got=Ident(b) got_kind=name got_value=b");
  // A line at the margin ends the chain; without the margin rule it does not.
  st = parse_test::state("a\n+ b");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EVar a)");
  // The last argument switches the margin rule off, so the `+` at column 0 is read as a
  // continuation.
  st = parse_test::state("a\n+ b", {}, false);
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EOpChain [(COperand (EVar a)) (COperator +) (COperand (EVar b))])");
}

TEST(OpChains, GuardsAndDirectivesEndAChain) {
  ParserState st = parse_test::state("x == 1 = y");
  // In a guard `=` ends the expression while `==` stays an operator. The `=` must be left unread,
  // as the check after the parse confirms; without the flag it joins the chain like any other
  // operator, as the next case shows.
  st.in_guard = true;
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(EOpChain [(COperand (EVar x)) (COperator ==) (COperand (ELit (LInt 1)))])");
  EXPECT_TRUE(Parser::is_op(Parser::peek(st), "="));
  st = parse_test::state("x = y");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EOpChain [(COperand (EVar x)) (COperator =) (COperand (EVar y))])");
  ParseOptions idris;
  idris.idris_directives = true;
  // With directives enabled, a line that starts with `%` ends the chain even though it is
  // indented, where an indented `+` would continue it.
  st = parse_test::state("x\n  % y", idris);
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EVar x)");
}

// `try` takes the whole application `f x`, not just `f`, and becomes Prelude.result applied to
// Prelude.throw, an identity lambda and that application. The nodes made up for this carry the
// span of the entire form, 1:0-1:7, while the operand keeps its own, 1:4-1:7.
TEST(OpChains, TryWrapsTheApplication) {
  auto p = run("try f x", expr, {}, true);
  EXPECT_EQ(p.tree,
            "(EApp@1:0-1:7 (EApp@1:0-1:7 (EApp@1:0-1:7 (EKnown@1:0-1:7 Prelude.result) (EKnown@1:0-1:7 "
            "Prelude.throw)) (ELambda@1:0-1:7 $try{fabricated} #none (EVar@1:0-1:7 $try))) (EApp@1:4-1:7 "
            "(EVar@1:4-1:5 f) (EVar@1:6-1:7 x)))");
}

// Spacing decides several of these: `x.y` binds tighter than application, but `e .y` is an
// operator chain; `xs[0]` is indexing, but `e [i]` passes a list. In braces, `:=` after a field
// name gives an update and `=` a record argument. Indexed entries nest from left to right, so the
// `set` for index 1 wraps the one for index 0.
TEST(Application, PostfixForms) {
  const ExprCase cases[] = {
      {"f x.y", "(EApp (EVar f) (EApp (EVar y) (EVar x)))", ""},
      {"r.a.b", "(EApp (EVar b) (EApp (EVar a) (EVar r)))", ""},
      {"e .y", "(EOpChain [(COperand (EVar e)) (COperator .) (COperand (EVar y))])", ""},
      {"xs[0]", "(EApp (EApp (EVar index) (EVar xs)) (ELit (LInt 0)))", ""},
      {"xs[0]?", "(EApp (EApp (EVar !) (EVar xs)) (ELit (LInt 0)))", ""},
      {"e [i]", "(EApp (EVar e) (EList [(EVar i)]))", ""},
      {"r { n := 1 }", "(ERecordUpdate (EVar r) [(n . (ELit (LInt 1)))])", ""},
      {"r { n = 1 }", "(EApp (EVar r) (ERecord [(n . (ELit (LInt 1)))]))", ""},
      {"a { [0] = x, [1] = y }",
       "(EApp (EApp (EApp (EVar set) (EApp (EApp (EApp (EVar set) (EVar a)) (ELit (LInt 0))) (EVar x))) (ELit "
       "(LInt 1))) (EVar y))",
       ""},
      {"the Int 3", "(EAnnot (ELit (LInt 3)) (TCon Int))", ""},
      {"the (List a) xs", "(EAnnot (EVar xs) (TParen (TApp (TCon List) (TVar a))))", ""},
  };
  check_chains(std::begin(cases), std::end(cases));
  // The `!` function has no single token of its own and takes the span of the whole form, whereas
  // `xs` and `0` keep theirs.
  auto p = run("xs[0]?", expr, {}, true);
  EXPECT_EQ(p.tree,
            "(EApp@1:0-1:6 (EApp@1:0-1:6 (EVar@1:0-1:6 !) (EVar@1:0-1:2 xs)) (ELit@1:3-1:4 (LInt 0)))");
  p = run("r { n := 1 }", expr, {}, true);
  EXPECT_EQ(p.tree, "(ERecordUpdate@1:0-1:12 (EVar@1:0-1:1 r) [(n . (ELit@1:9-1:10 (LInt 1)))])");
}

// Recovery keeps what was read: a value after a missing `:=` is still used, and a stray `2` after
// the comma ends up as an argument of the update built so far. Two cases are legal and must stay
// silent: `{ x }` is short for a field x holding the variable x, and `1 x` is one application used
// as the value.
TEST(Application, UpdateErrors) {
  const ExprCase cases[] = {
      {"r { n := 1, 2 }", "(EApp (ERecordUpdate (EVar r) [(n . (ELit (LInt 1)))]) (ELit (LInt 2)))",
       "E0020 expected_record_field @1:12-1:13 got=Int(2) got_kind=number got_value=2"},
      {"a { [0] 1 }", "(EApp (EApp (EApp (EVar set) (EVar a)) (ELit (LInt 0))) (ELit (LInt 1)))",
       "E0020 expected_token @1:8-1:9 expected=':=' got=Int(1) got_kind=number got_value=1"},
      {"a { x }", "(EApp (EVar a) (ERecord [(x . (EVar x))]))", ""},
      {"a { [0] := 1 x }", "(EApp (EApp (EApp (EVar set) (EVar a)) (ELit (LInt 0))) (EApp (ELit (LInt 1)) (EVar x)))", ""},
      {"a { [0] := 1, 2 }", "(EApp (EApp (EApp (EApp (EVar set) (EVar a)) (ELit (LInt 0))) (ELit (LInt 1))) (ELit (LInt 2)))",
       "E0020 expected_token @1:14-1:15 expected='[' or '}' got=Int(2) got_kind=number got_value=2"},
      {"xs[0", "(EApp (EApp (EVar index) (EVar xs)) (ELit (LInt 0)))",
       "E0020 expected_token @1:3-1:4 expected=']' got=Eof got_kind=eof got_value= [eof]"},
  };
  check_chains(std::begin(cases), std::end(cases));
}

TEST(Application, TheWithoutAType) {
  // The first use reports the missing type; once the reserved name has been refused the
  // placeholder stands for the whole form.
  ParserState st = parse_test::state("the 3");
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EAnnot (ELit (LInt 0)) (TCon _))");
  // Only the first report is checked here.
  EXPECT_EQ(parse_test::diag_list(st).front().key, "expected_type");
  st = parse_test::state("the 3");
  Parser::refuse_reserved_name(st, Span::none);
  EXPECT_EQ(parse_test::dump(Parser::parse_the(st)), "(ELit (LInt 0))");
  // Only `the` has been consumed; the `3` is left for the caller.
  EXPECT_EQ(st.pos, 1);
}

TEST(Application, ContinuesOverALineOnlyRightOfTheBlock) {
  ParserState st = parse_test::state("f x\n    y\n  z");
  // A continuation line must start to the right of this column: `y` at column 4 joins the
  // application, while `z` at column 2 does not.
  st.stmt_col = 2;
  st.bracket_depth = 1;  // inside brackets the declaration test is not asked
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EApp (EApp (EVar f) (EVar x)) (EVar y))");
  // The line break before `z` has to stay unread, so that the enclosing block can still see where
  // its next line starts.
  EXPECT_TRUE(Parser::is_newline(Parser::peek(st)));
  // Outside any block nothing continues.
  st = parse_test::state("f x\n    y");
  EXPECT_EQ(parse_test::dump(Parser::parse_app_expr(st)), "(EApp (EVar f) (EVar x))");
}

}  // namespace
}  // namespace zorv
