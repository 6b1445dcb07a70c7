// Atoms and literals: names and paths, holes, brackets (unit, tuples, operator values,
// sections), lists and ranges, records and standalone updates, interpolated strings, and the
// reports made where no atom can start.
#include "parse_fixture.h"

namespace zorv {
namespace {

using parse_test::run;

using ExprCase = parse_test::Case;

using parse_test::expr;

// Parses each source as an expression and compares the dumped tree and the diagnostics, with
// positions in the tree when spans is set. It also requires that the whole input was consumed, so
// sources on which the parser stops early need a loop of their own.
void check(const ExprCase* begin, const ExprCase* end, bool spans = false) {
  for (const ExprCase* c = begin; c != end; ++c) {
    auto p = run(c->src, expr, {}, spans);
    EXPECT_EQ(p.tree, c->tree) << c->src;
    EXPECT_EQ(p.diags, c->diags) << c->src;
    EXPECT_TRUE(p.at_end) << c->src;
  }
}

TEST(Atoms, LiteralsNamesAndHoles) {
  // A lower-case name before a dot is normally a value: other.plus applies plus to other, while
  // prim.plus is a qualified name. Spacing matters after a question mark, since ?x is a hole named
  // x and ? x applies an unnamed hole to x.
  const ExprCase cases[] = {
      {"42", "(ELit (LInt 42))", ""},
      {"1_000_000", "(ELit (LInt 1000000))", ""},
      {"0x1F", "(ELit (LInt 31))", ""},
      {"2.5", "(ELit (LFloat 2.5))", ""},
      {"'a'", "(ELit (LChar 97))", ""},
      {"\"hi\"", "(ELit (LString hi))", ""},
      {"x", "(EVar x)", ""},
      {"Just", "(ECon Just)", ""},
      {"A.B", "(ECon A.B)", ""},
      {"A.B.f", "(EQualVar [A B] f)", ""},
      {"A.(+)", "(EQualVar [A] +)", ""},
      {"prim.plus", "(EQualVar [prim] plus)", ""},
      {"other.plus", "(EApp (EVar plus) (EVar other))", ""},
      {"?", "(EHole #none)", ""},
      {"?x", "(EHole x)", ""},
      {"? x", "(EApp (EHole #none) (EVar x))", ""},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Atoms, Parentheses) {
  // A trailing operator takes everything before it as its operand, so (x + y *) sections * over
  // the chain x + y. Minus is the exception among leading operators: (- 1) is a negation, although
  // (-) alone is the operator. Commas alone build nested lambdas with one parameter more than
  // there are commas, so (,,) takes three.
  const ExprCase cases[] = {
      {"()", "(ECon Unit)", ""},
      {"(x)", "(EParen (EVar x))", ""},
      {"(x, y)", "(ETuple [(EVar x) (EVar y)])", ""},
      {"(x + y)", "(EParen (EOpChain [(COperand (EVar x)) (COperator +) (COperand (EVar y))]))", ""},
      {"(x +)", "(ESection OperandLeft + (EVar x))", ""},
      {"(x + y *)",
       "(ESection OperandLeft * (EOpChain [(COperand (EVar x)) (COperator +) (COperand (EVar y))]))", ""},
      {"(+)", "(EVar +)", ""},
      {"(::)", "(ECon ::)", ""},
      {"(=)", "(EEqualsOp (EqualsOp #none #none))", ""},
      {"(+ 1)", "(ESection OperandRight + (ELit (LInt 1)))", ""},
      {"(* 2)", "(ESection OperandRight * (ELit (LInt 2)))", ""},
      {"(- 1)", "(EParen (ENeg (ELit (LInt 1))))", ""},
      {"(-)", "(EVar -)", ""},
      {"(,)", "(ELambda $tup0{fabricated} #none (ELambda $tup1{fabricated} #none (ETuple [(EVar $tup0) (EVar $tup1)])))",
       ""},
      {"(,,)",
       "(ELambda $tup0{fabricated} #none (ELambda $tup1{fabricated} #none (ELambda $tup2{fabricated} #none "
       "(ETuple [(EVar $tup0) (EVar $tup1) (EVar $tup2)]))))",
       ""},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Atoms, ParenthesisSpans) {
  // Lines count from 1 and columns from 0, with the end exclusive. A section spans its brackets,
  // 1:0-1:9 in the last case, while the chain inside covers only x + y, 1:1-1:6.
  const ExprCase cases[] = {
      {"(x +)", "(ESection@1:0-1:5 OperandLeft +@1:3-1:4 (EVar@1:1-1:2 x))", ""},
      {"(=)", "(EEqualsOp@1:0-1:3 (EqualsOp @1:1-1:2 #none #none))", ""},
      {"(x + y *)",
       "(ESection@1:0-1:9 OperandLeft *@1:7-1:8 (EOpChain@1:1-1:6 [(COperand (EVar@1:1-1:2 x)) "
       "(COperator +@1:3-1:4) (COperand (EVar@1:5-1:6 y))]))",
       ""},
  };
  check(std::begin(cases), std::end(cases), true);
}

TEST(Atoms, QueryBangRecordsATeachingMark) {
  // The state is kept so that its marks can be read after the parse; the tree itself shows no
  // trace of the ?! and looks like plain parentheses.
  ParserState st = parse_test::state("f (?! x)");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EApp (EVar f) (EParen (EVar x)))");
  ASSERT_EQ(st.marks.size(), 1u);
  // The mark runs from the opening parenthesis at column 2 to just past the closing one at column
  // 7.
  EXPECT_EQ(parse_test::dump(st.marks.head(), true), "(MarkQueryBang @1:2-1:8)");
}

TEST(Atoms, ListsAndRanges) {
  // The flag beside the upper bound is true when the bound is excluded, which a closing ) or [
  // means. Equal first and second elements give a step of zero, also when one is in parentheses;
  // the report covers the whole range and the tree is still built.
  const ExprCase cases[] = {
      {"[]", "(EList [])", ""},
      {"[1, 2, 3]", "(EList [(ELit (LInt 1)) (ELit (LInt 2)) (ELit (LInt 3))])", ""},
      {"[1, 2 .. 10]", "(ERange (Range (ELit (LInt 1)) (ELit (LInt 2)) ((ELit (LInt 10)) . false)))", ""},
      {"[1, 1 .. 5]", "(ERange (Range (ELit (LInt 1)) (ELit (LInt 1)) ((ELit (LInt 5)) . false)))",
       "E0099 range_step_zero @1:0-1:11"},
      {"[1, (1) ..]", "(ERange (Range (ELit (LInt 1)) (EParen (ELit (LInt 1))) #none))", "E0099 range_step_zero @1:0-1:11"},
      {"[0 .. n)", "(ERange (Range (ELit (LInt 0)) #none ((EVar n) . true)))", ""},
      {"[0 .. n[", "(ERange (Range (ELit (LInt 0)) #none ((EVar n) . true)))", ""},
      {"[0 .. n]", "(ERange (Range (ELit (LInt 0)) #none ((EVar n) . false)))", ""},
      {"[0 ..]", "(ERange (Range (ELit (LInt 0)) #none #none))", ""},
      // An index inside the bound is read normally; a touching `[` that does not close
      // cleanly closes the range.
      {"[0 .. xs[i]]",
       "(ERange (Range (ELit (LInt 0)) #none ((EApp (EApp (EVar index) (EVar xs)) (EVar i)) . false)))", ""},
      {"[0 .. f n[", "(ERange (Range (ELit (LInt 0)) #none ((EApp (EVar f) (EVar n)) . true)))", ""},
  };
  check(std::begin(cases), std::end(cases));
  // The inner Range carries only the span of the opening bracket, while ERange covers all twelve
  // columns.
  auto p = run("[1, 2 .. 10]", expr, {}, true);
  EXPECT_EQ(p.tree,
            "(ERange@1:0-1:12 (Range (ELit@1:1-1:2 (LInt 1)) (ELit@1:4-1:5 (LInt 2)) ((ELit@1:9-1:11 (LInt 10)) . "
            "false) @1:0-1:1))");
}

TEST(Atoms, AListReadsItsSecondElementOnce) {
  // [a, b, c] is read up to b as a possible stepped range; the list goes on from b, so the
  // mark inside b is recorded once.
  ParserState st = parse_test::state("[1, (?! x), 3]");
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)), "(EList [(ELit (LInt 1)) (EParen (EVar x)) (ELit (LInt 3))])");
  EXPECT_EQ(st.marks.size(), 1u);
  EXPECT_TRUE(st.diags.empty());
}

TEST(Atoms, ListsNestedInSecondPlace) {
  // Each level reads its second element once: deep nesting stays cheap.
  std::string src;
  // Reading the second element twice at each level would double the work every time, which for 60
  // levels means about 2^60 reads of the innermost one.
  for (int i = 0; i < 60; ++i) src += "[x, ";
  src += "x";
  for (int i = 0; i < 60; ++i) src += "]";
  ParserState st = parse_test::state(src);
  SurfaceExpr e = Parser::parse_expr(st);
  EXPECT_TRUE(st.diags.empty());
  int depth = 0;
  // Follows the last element down from list to list. The innermost list is [x, x], whose last
  // element is a variable, so get_if gives null and the walk stops at 60.
  for (const Surface::EList* l = std::get_if<Surface::EList>(&e->desc); l;
       l = std::get_if<Surface::EList>(&l->elems.back()->desc))
    ++depth;
  EXPECT_EQ(depth, 60);
}

TEST(Atoms, Records) {
  // A field without a value takes the variable of the same name, and := turns the braces into a
  // function that updates its argument. A missing = is reported but the field is kept, whereas { 1
  // } ends the record at once and leaves 1 to be read as an argument.
  const ExprCase cases[] = {
      {"{ x = 1, y }", "(ERecord [(x . (ELit (LInt 1))) (y . (EVar y))])", ""},
      {"{}", "(ERecord [])", ""},
      {"{ x := 1 }",
       "(ELambda $updatee{fabricated} #none (ERecordUpdate (EVar $updatee) [(x . (ELit (LInt 1)))]))", ""},
      {"{ x 1 }", "(ERecord [(x . (ELit (LInt 1)))])",
       "E0020 expected_token @1:4-1:5 expected='=' got=Int(1) got_kind=number got_value=1"},
      {"{ 1 }", "(EApp (ERecord []) (ELit (LInt 1)))", "E0020 expected_record_field @1:2-1:3 got=Int(1) got_kind=number got_value=1"},
  };
  // Unlike check, this loop does not ask whether the input was used up, because recovery can end a
  // record before its closing brace.
  for (const auto& c : cases) {
    auto p = run(c.src, expr);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
  }
}

TEST(Atoms, BracesWhereABodyWasExpected) {
  ParserState st = parse_test::state("f x = { 42 }");
  // Positions count tokens from 0. The state holds the whole declaration, so the tokens before the
  // brace are still there for the parser to look back at.
  st.pos = 3;  // the brace
  Parser::parse_expr(st);
  EXPECT_EQ(parse_test::diag_list(st).front().key, "braces_around_body");
  st = parse_test::state("f x { 1 }");
  // Without an = the brace is the third token, and the atom parser is called on it directly.
  st.pos = 2;
  Parser::parse_atom_base(st);
  EXPECT_EQ(parse_test::diag_list(st).front().key, "braces_around_body");
  // After a field the report is the ordinary one.
  st = parse_test::state("f x = { a = 1, 2 }");
  st.pos = 3;
  Parser::parse_expr(st);
  EXPECT_EQ(parse_test::diag_list(st).front().key, "expected_record_field");
}

TEST(Atoms, InterpolatedStrings) {
  // Pieces are joined from the left with Prelude.++, and each embedded expression is wrapped in
  // Prelude.interpolate. Empty literal pieces are dropped, so a string holding just one expression
  // needs no join at all.
  const ExprCase cases[] = {
      {"\"a\\{x}b\"",
       "(EApp (EApp (EKnown Prelude.++) (EApp (EApp (EKnown Prelude.++) (ELit (LString a))) (EApp (EKnown "
       "Prelude.interpolate) (EVar x)))) (ELit (LString b)))",
       ""},
      {"\"\\{x}\"", "(EApp (EKnown Prelude.interpolate) (EVar x))", ""},
      {"\"\\{x}\\{y}\"",
       "(EApp (EApp (EKnown Prelude.++) (EApp (EKnown Prelude.interpolate) (EVar x))) (EApp (EKnown "
       "Prelude.interpolate) (EVar y)))",
       ""},
  };
  check(std::begin(cases), std::end(cases));
  // The whole string runs from its opening to its closing quote; the inner pieces and joins
  // carry the opening piece's span, the known names fabricated copies. A string that is not
  // continued ends at the last piece read.
  const ExprCase spans[] = {
      {"\"\\{x}\"", "(EApp@1:0-1:6 (EKnown@~1:3-1:4 Prelude.interpolate) (EVar@1:3-1:4 x))", ""},
      {"\"a\\{x}bc\"",
       "(EApp@1:0-1:9 (EApp@1:0-1:4 (EKnown@~1:0-1:4 Prelude.++) (EApp@1:0-1:4 (EApp@1:0-1:4 (EKnown@~1:0-1:4 "
       "Prelude.++) (ELit@1:0-1:4 (LString a))) (EApp@1:0-1:4 (EKnown@~1:4-1:5 Prelude.interpolate) (EVar@1:4-1:5 "
       "x)))) (ELit@1:0-1:4 (LString bc)))",
       ""},
      {"\"\\{x} \\{f y}\" ++ z",
       "(EOpChain@1:0-1:18 [(COperand (EApp@1:0-1:13 (EApp@1:0-1:3 (EKnown@~1:0-1:3 Prelude.++) (EApp@1:0-1:3 "
       "(EApp@1:0-1:3 (EKnown@~1:0-1:3 Prelude.++) (EApp@1:0-1:3 (EKnown@~1:3-1:4 Prelude.interpolate) "
       "(EVar@1:3-1:4 x))) (ELit@1:0-1:3 (LString \" \")))) (EApp@1:0-1:3 (EKnown@~1:8-1:11 Prelude.interpolate) "
       "(EApp@1:8-1:11 (EVar@1:8-1:9 f) (EVar@1:10-1:11 y))))) (COperator ++@1:14-1:16) (COperand (EVar@1:17-1:18 "
       "z))])",
       ""},
  };
  check(std::begin(spans), std::end(spans), true);
  // A piece that does not continue the string ends it, unconsumed.
  ParserState st = parse_test::state("\"a\\{x )}b\"");
  // The pieces read so far are still joined; the unread b is missing from the tree.
  EXPECT_EQ(parse_test::dump(Parser::parse_expr(st)),
            "(EApp (EApp (EKnown Prelude.++) (ELit (LString a))) (EApp (EKnown Prelude.interpolate) (EVar x)))");
  EXPECT_EQ(parse_test::diags(st),
            "E0020 expected_token @1:6-1:7 expected=the rest of the interpolated string got=Delim()) got_kind=delim "
            "got_value=)");
  // The parenthesis is reported but left as the next token, for whatever encloses the string to
  // deal with.
  EXPECT_TRUE(Parser::is_delim(Parser::peek(st), ")"));
  auto p = run("\"a\\{x )}b\"", expr, {}, true);
  // The prefix is 14 characters long with its space, and its span ends at column 5, right after x.
  EXPECT_EQ(p.tree.substr(0, 14), "(EApp@1:0-1:5 ");
}

TEST(Atoms, NoAtomCanStartHere) {
  // Where no expression can start, the literal 0 stands in so that the tree stays complete.
  // Parsing goes on after the !, which makes x an argument of that 0. At the end of input the
  // report falls on the last token read, such as x at 1:1-1:2 in (x.
  const ExprCase cases[] = {
      {"_", "(ELit (LInt 0))", "E0099 wildcard_as_value @1:0-1:1"},
      {")", "(ELit (LInt 0))", "E0020 expected_expression @1:0-1:1 got=Delim()) got_kind=delim got_value=)"},
      {"!x", "(EApp (ELit (LInt 0)) (EVar x))", "E0020 false_friend_bang @1:0-1:1 got=Op(!) got_kind=operator got_value=!"},
      {"||", "(ELit (LInt 0))", "E0020 doc_bars_typo @1:0-1:2 got=Op(||) got_kind=operator got_value=||"},
      {"(x", "(EParen (EVar x))", "E0020 expected_token @1:1-1:2 expected=')' got=Eof got_kind=eof got_value= [eof]"},
      {"[x", "(EList [(EVar x)])", "E0020 expected_token @1:1-1:2 expected=']' got=Eof got_kind=eof got_value= [eof]"},
  };
  for (const auto& c : cases) {
    auto p = run(c.src, expr);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
  }
  // Inside a guard the wildcard gets its own key.
  ParserState st = parse_test::state("_");
  // The flag is set by hand, since the source is a lone wildcard with no guard around it.
  st.in_guard = true;
  Parser::parse_expr(st);
  EXPECT_EQ(parse_test::diags(st), "E0099 wildcard_in_guard @1:0-1:1");
  // `then` after an elif on its line blames the elif.
  st = parse_test::state("elif c then 1");
  // Token 2 is the then, but the report covers columns 0 to 4, where the elif stands.
  st.pos = 2;
  Parser::parse_atom_base(st);
  EXPECT_EQ(parse_test::diags(st), "E0020 false_friend_elif @1:0-1:4");
}

}  // namespace
}  // namespace zorv
