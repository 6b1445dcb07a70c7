// Statements and offside blocks: each statement form, the block rules (one expression is
// no block, definitions merge, what a block may end with), right-hand sides, one-line
// statement lists, and the reports of constructs reserved to the full profile.
#include "program_fixture.h"

namespace zorv {
namespace {

using parse_test::program;
using parse_test::run;

struct Stmt_case {
  const char* src;
  const char* tree;
  const char* diags;
};

// The body of `f = ...` (or the whole declaration list when the body is not alone).
std::string body_of(const parse_test::Program_result& r) {
  if (r.program.decls.size() != 1) return r.tree;
  const auto* eq = std::get_if<Surface::DEquation>(&r.program.decls[0]->desc);
  return eq ? parse_test::dump(eq->body) : r.tree;
}

void check(const std::vector<Stmt_case>& cases, ParseOptions options = {}) {
  for (const auto& c : cases) {
    auto r = program(c.src, options);
    if (*c.tree) {
      EXPECT_EQ(body_of(r), c.tree) << c.src;
    }
    EXPECT_EQ(r.diags, c.diags) << c.src;
  }
}

TEST(Statements, BlockShapes) {
  check({
      {"f = do\n  g 1\n", "(EApp (EVar g) (ELit (LInt 1)))", ""},
      {"f = do\n  a\n  b\n", "(EDo [(SExpr (EVar a)) (SExpr (EVar b))])", ""},
      {"f =\n  a\n  b\n", "(EBlock [(SExpr (EVar a)) (SExpr (EVar b))])", ""},
      {"f = do\n  x = 1\n  y = 2\n  x\n",
       "(EDo [(SDefs [(DEquation x [] (ELit (LInt 1))) (DEquation y [] (ELit (LInt 2)))]) (SExpr (EVar x))])", ""},
      {"f = do\n  x <- g\n  Just y <- h\n  pure y\n",
       "(EDo [(SBind (PVar x) (EVar g)) (SBind (PCon Just [(PVar y)]) (EVar h)) (SExpr (EApp (EVar pure) (EVar y)))])",
       ""},
  });
  // With the Idris do option a do block stays an EBlock.
  ParseOptions idris_do;
  idris_do.idris_do = true;
  check({{"f = do\n  a\n  b\n", "(EBlock [(SExpr (EVar a)) (SExpr (EVar b))])", ""}}, idris_do);
}

TEST(Statements, LetWithoutIn) {
  check({
      {"f = do\n  let x = 1\n  x + 1\n",
       "(EDo [(SDefs [(DEquation x [] (ELit (LInt 1)))]) (SExpr (EOpChain [(COperand (EVar x)) (COperator +) "
       "(COperand (ELit (LInt 1)))]))])",
       "E0020 let_without_in_before_expr @2:2-2:5"},
      {"f = do\n  print 1\n  let y = 2\n", "", "E0020 let_without_in @3:2-3:5"},
      {"f = do\n  let x = 1 in x\n", "(ELet x #none (ELit (LInt 1)) (EVar x))", ""},
      {"f = do\n  x = 1\n  in x\n", "(EDo [(SDefs [(DEquation x [] (ELit (LInt 1)))]) (SExpr (EVar x))])",
       "E0020 in_without_let @3:2-3:4"},
  });
  ParseOptions lenient;
  lenient.let_without_in = true;
  auto r = program("f = do\n  let x = 1\n  x\n", lenient);
  EXPECT_EQ(r.diags, "");
  // A block that ends with a definition is reported at the definition.
  EXPECT_EQ(program("f = do\n  print 1\n  z = 3\n").diags, "E0020 block_ends_with_definition @3:2-3:7 [eof]");
  // An earlier declaration's let report does not spare this block.
  EXPECT_EQ(program("g = do\n  print 1\n  let y = 2\nf = do\n  print 1\n  z = 3\n").diags,
            "E0020 let_without_in @3:2-3:5\nE0020 block_ends_with_definition @6:2-6:7 [eof]");
}

TEST(Statements, AssignmentsAndImperativeForms) {
  check({
      {"f = do\n  x := 1\n  x\n", "(EDo [(SAssign x (ELit (LInt 1))) (SExpr (EVar x))])", ""},
      {"f = do\n  var x := 1\n  x\n", "(EDo [(SVar x (ELit (LInt 1))) (SExpr (EVar x))])",
       "W0003 imperative_full_only @2:2-2:5 construct=var"},
      {"f = do\n  var := 1\n  var\n", "(EDo [(SAssign var (ELit (LInt 1))) (SExpr (EVar var))])", ""},
      {"f = do\n  arr[i] := v\n  arr\n",
       "(EDo [(SExpr (EBlock [(SBind (PVar $setv{fabricated}) (EVar v)) (SExpr (EApp (EApp (EApp (EKnown "
       "Prelude.setArr) (EVar arr)) (EVar i)) (EVar $setv)))])) (SExpr (EVar arr))])",
       ""},
      {"f = do\n  p.x := v\n  p\n",
       "(EDo [(SExpr (EOpChain [(COperand (EApp (EVar x) (EVar p))) (COperator :=) (COperand (EVar v))])) (SExpr "
       "(EVar p))])",
       ""},
      {"f = do\n  while n > 0\n    n := n - 1\n  n\n",
       "(EDo [(SExpr (EWhile (EOpChain [(COperand (EVar n)) (COperator >) (COperand (ELit (LInt 0)))]) (EBlock "
       "[(SAssign n (EOpChain [(COperand (EVar n)) (COperator -) (COperand (ELit (LInt 1)))]))]))) (SExpr (EVar "
       "n))])",
       "W0003 imperative_full_only @2:2-2:7 construct=while"},
      {"f = do\n  for _ in xs\n    g\n  h\n",
       "(EDo [(SExpr (EFor _ (EVar xs) (EVar g))) (SExpr (EVar h))])",
       "W0003 imperative_full_only @2:2-2:5 construct=for"},
      // xs does not start a line: it is no misaligned statement, and the rest goes unreported.
      {"f = do\n  for x xs\n  h\n", "",
       "E0020 expected_token @2:8-2:10 expected='in' got=Ident(xs) got_kind=name got_value=xs"},
  });
  auto r = program("f = do\n  var x := 1\n  x\n");
  EXPECT_EQ(r.diag_list[0].severity, Severity::Warning);
}

TEST(Statements, FalseFriendsWhereAWordIsExpected) {
  // An expected token found as a habit of another language takes the false-friend key.
  auto r = program("f = do\n  for x return xs\n    g\n");
  ASSERT_FALSE(r.diag_list.empty());
  EXPECT_EQ(parse_test::diag_line(r.diag_list[0]),
            "E0020 false_friend_return @2:8-2:14 expected='in' got=Ident(return) got_kind=name got_value=return");
  auto d = program("data T = A\n  deriving (Eq def)\n");
  ASSERT_FALSE(d.diag_list.empty());
  EXPECT_EQ(parse_test::diag_line(d.diag_list[0]),
            "E0020 false_friend_def @2:15-2:18 expected=')' got=Ident(def) got_kind=name got_value=def");
}

TEST(Statements, ForOverAPatternMatchesAFabricatedVariable) {
  auto r = program("f = do\n  for (k, v) in pairs\n    g k\n  h\n", {}, true, true, true);
  // The variable is named after the byte offset of the pattern (13).
  EXPECT_NE(r.tree.find("(EFor@2:2-3:7 $for$13{fabricated} (EVar@2:16-2:21 pairs) (ECase@2:6-3:7 (EVar@2:6-2:12 "
                        "$for$13) [(Branch (PTuple@2:6-2:12"),
            std::string::npos)
      << r.tree;
}

TEST(Statements, BackArrowAfterAnExpression) {
  check({{"f = do\n  g x <- h\n  x\n", "(EDo [(SBind PWild (EVar h)) (SExpr (EVar x))])",
          "E0020 expected_pattern_before_backarrow @2:2-2:5"}});
}

TEST(Statements, RightHandSides) {
  check({
      // The body at the margin starts the next segment, read on its own.
      {"f x =\ncase x of\n", "", "E0021 body_at_column_zero @1:4-1:5\nE0021 empty_case @2:0-2:6"},
      {"f x =\n42\n", "", "E0021 body_at_column_zero @1:4-1:5"},
      {"f x =\ng = 1\n", "", "E0021 missing_body @1:4-1:5"},
      {"f x = do\n", "(ELit (LInt 0))", "E0021 missing_body @1:4-1:5 [eof]"},
      {"f x =\n", "(ELit (LInt 0))", "E0021 missing_body @1:4-1:5 [eof]"},
  });
}

TEST(Statements, InlineStatementLists) {
  auto inline_stmts = [](ParserState& st) { return Parser::parse_inline_stmts(st); };
  auto p = run("a; b; c", inline_stmts);
  EXPECT_EQ(p.tree, "(EBlock [(SExpr (EVar a)) (SExpr (EVar b)) (SExpr (EVar c))])");
  EXPECT_EQ(p.diags, "");
  p = run("a;\nb", inline_stmts);
  EXPECT_EQ(p.tree, "(EVar a)");
  // The `;` ends its line, as in the C family: the report names it.
  EXPECT_EQ(p.diags, "E0020 semicolon_ends_line @1:1-1:2");
  // A definition is taken only when a `;` follows it on its line.
  p = run("x = 1; x", inline_stmts);
  EXPECT_EQ(p.tree, "(EBlock [(SDefs [(DEquation x [] (ELit (LInt 1)))]) (SExpr (EVar x))])");
  // Handler clause bodies use them.
  auto r = program("h = handle e with\n  tick -> a; b\n  value v -> v\n");
  EXPECT_EQ(r.diags, "");
  EXPECT_NE(r.tree.find("(HOp tick [] resume{fabricated} (EBlock [(SExpr (EVar a)) (SExpr (EVar b))]))"),
            std::string::npos)
      << r.tree;
}

TEST(Statements, MisalignedStatementIsReportedOnceAndRead) {
  auto r = program("f = do\n  print 1\n      if c then a else b\n      if d then a else b\n  print 2\n");
  EXPECT_EQ(r.diags, "E0020 decl_misaligned @3:6-3:8 col=6 base=2");
  ASSERT_EQ(r.program.decls.size(), 1u);
  EXPECT_EQ(std::get<Surface::EDo>(std::get<Surface::DEquation>(r.program.decls[0]->desc).body->desc).stmts.size(),
            4u);
}

TEST(Statements, SpecSectionsAtTheStartOfABlockAreAnonymous) {
  auto r = program("f =\n  examples\n    f --> 1\n  g 1\n");
  EXPECT_EQ(r.diags, "");
  ASSERT_EQ(r.program.specs.size(), 1u);
  const auto& item = std::get<Surface::SpecSectionItem>(r.program.specs[0]);
  EXPECT_EQ(item.owner.name, "");
  EXPECT_EQ(item.owner.kind, Surface::SpecOwnerKind::Other);
}

TEST(Statements, GroupDefsMergesNeighbours) {
  using namespace Surface;
  auto d = [](const char* n) {
    return mk_decl(DEquation{ln_syn(n), {}, mk_expr(EVar{n}, Span::none)}, Span::none);
  };
  std::vector<SurfaceStmt> in{SDefs{{d("a")}}, SDefs{{d("b")}}, SExpr{mk_expr(EVar{"x"}, Span::none)},
                              SDefs{{d("c")}}};
  std::vector<SurfaceStmt> out = Parser::group_defs(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(std::get<SDefs>(out[0]).decls.size(), 2u);
  EXPECT_EQ(std::get<SDefs>(out[2]).decls.size(), 1u);
}

}  // namespace
}  // namespace zorv
