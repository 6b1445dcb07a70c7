// The imperative pass: fresh numbering across regions and compilations, shadowing inside
// regions, the synthetic span of a final read, and too-deep trees.
#include "desugar/imperative.h"

#include <gtest/gtest.h>

#include "desugar_fixture.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace Surface;
using desugar_test::body_of;
using desugar_test::keys;

SurfaceProgram parsed(const std::string& text) { return desugar_test::parse(text).program; }

TEST(Imperative, RegionsShareOneCounterRestartedPerCall) {
  const SurfaceProgram p = parsed("a =\n  var x := 1\n  x\nb =\n  var y := 2\n  y\n");
  auto first = Imperative_desugar::desugar_program(p);
  auto second = Imperative_desugar::desugar_program(p);
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string b = body_of(first.value(), "b");
  EXPECT_NE(b.find("$ext3"), std::string::npos) << b;
  EXPECT_NE(b.find("$rd4"), std::string::npos) << b;
  EXPECT_EQ(body_of(second.value(), "b"), b);
}

TEST(Imperative, LaterVarAndLocalDefinitionShadow) {
  struct Case {
    const char* text;
    const char* want;  // diagnostics
  } cases[] = {
      // The second cell of x is the one written.
      {"t =\n  var x := 1\n  var x := 2\n  x := 3\n  x\n", ""},
      // A local definition hides the variable for the rest of the block.
      {"t =\n  var x := 1\n  x = 5\n  x := 2\n  x\n", "E0099 assign_to_non_var 4:7\n"},
      // A while loop inside a region re-reads its condition.
      {"t =\n  var n := 3\n  while n > 0\n    n := n - 1\n  n\n", ""},
  };
  for (const Case& c : cases) {
    auto r = Imperative_desugar::desugar_program(parsed(c.text));
    EXPECT_EQ(r.ok() ? std::string() : keys(r.error()), c.want) << c.text;
  }
  auto twice = Imperative_desugar::desugar_program(parsed(cases[0].text));
  ASSERT_TRUE(twice.ok());
  const std::string body = body_of(twice.value(), "t");
  EXPECT_NE(body.find("(EVar $mut$x)) (EVar $ext3)"), std::string::npos) << body;
  auto loop = Imperative_desugar::desugar_program(parsed(cases[2].text));
  ASSERT_TRUE(loop.ok());
  // The condition's read lives in the condition's own block.
  const std::string w = body_of(loop.value(), "t");
  const size_t at = w.find("(EWhile");
  ASSERT_NE(at, std::string::npos) << w;
  EXPECT_LT(w.find("readRef", at), w.find("writeRef", at)) << w;
}

TEST(Imperative, FinalReadTakesASyntheticSpan) {
  auto r = Imperative_desugar::desugar_program(parsed("t =\n  var n := 0\n  n\n"));
  ASSERT_TRUE(r.ok());
  const auto& app = std::get<EApp>(std::get<DEquation>(r.value().decls[0]->desc).body->desc);
  const auto& lam = std::get<ELambda>(app.arg->desc);
  const auto& block = std::get<EBlock>(lam.body->desc);
  const SurfaceExpr& last = std::get<SExpr>(block.stmts.back()).expr;
  EXPECT_TRUE(Span::is_synthetic(last->span));
  EXPECT_EQ(app.fn->span.start.line, 3);  // prim.runMut at the last statement's expression
}

TEST(Imperative, DeepNestingIsADiagnostic) {
  SurfaceExpr e = mk_expr(EVar{"x"}, Span::none);
  for (int i = 0; i < 200000; ++i) e = mk_expr(EParen{e}, Span::none);
  SurfaceProgram p = parsed("t = 1\n");
  p.entry = e;
  std::vector<Diagnostic> ds;
  Big_stack::run(
      [&] {
        auto r = Imperative_desugar::desugar_program(p);
        if (!r.ok()) ds = r.error();
        return 0;
      },
      4 << 20);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].key, "nesting_too_deep");
}

}  // namespace
}  // namespace zorv
