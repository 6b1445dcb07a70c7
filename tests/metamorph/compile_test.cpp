// Parsing harness texts against the real Prelude environment.
#include "metamorph/compile.h"

#include <gtest/gtest.h>

#include "loader/prelude_load.h"
#include "metamorph/meta_walk.h"

namespace zorv {
namespace {

const CompileEnv& env() {
  // The function-local static loads the environment on first use and keeps it for later calls, so
  // the tests here share one const instance instead of loading the Prelude each time.
  static const CompileEnv loaded = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value(), {});
  }();
  return loaded;
}

TEST(ParseResolved, ResolvesChainsAndReportsTheFirstFailingStage) {
  auto ok = Metamorph::parse_resolved(env(), "a.zorv", "f x = x + 1 * 2\n");
  ASSERT_TRUE(ok.ok());
  // The chain is nested by fixity: no operator chain remains.
  for (const auto& site : Meta_walk::exprs(ok.value()))
    EXPECT_FALSE(std::holds_alternative<Surface::EOpChain>(site.expr->desc));
  // The parenthesis is never closed, so the result must be a failure that carries a non-empty
  // message.
  auto bad = Metamorph::parse_resolved(env(), "a.zorv", "f x = (x +\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
}

TEST(MetamorphCompile, DiagnosticsSortedErrorsOnly) {
  // Two independent faults, the later one written first in the file.
  const std::string text = "b : Int\nb = \"no\"\n\na : Int\na = 1 + \"x\"\n\nmain : Int\nmain = 0\n";
  std::vector<Diagnostic> all = Metamorph::diagnostics(env(), "seed.zorv", text);
  ASSERT_GE(all.size(), 2u);
  // Writing the bound as i + 1 < size() avoids the unsigned wrap that size() - 1 would give on an
  // empty list.
  for (size_t i = 0; i + 1 < all.size(); ++i)
    EXPECT_LE(all[i].primary.span.start.offset, all[i + 1].primary.span.start.offset);
  for (const Diagnostic& d : all) EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_FALSE(Metamorph::shown(env(), "seed.zorv", text).empty());
  EXPECT_TRUE(Metamorph::shown(env(), "ok.zorv", "main : Int\nmain = 1\n").empty());
}

// The candidate text is compared as a parsed program: different spacing is accepted, while a
// changed literal is not. A text that does not parse counts as unfaithful and yields false, not an
// error.
TEST(MetamorphCompile, Faithful) {
  const std::string text = "f x = x + 1\n";
  auto program = Metamorph::parse_resolved(env(), "a.zorv", text);
  ASSERT_TRUE(program.ok());
  EXPECT_TRUE(Metamorph::faithful(env(), "a.zorv", program.value(), "f  x =   x + 1\n"));
  EXPECT_FALSE(Metamorph::faithful(env(), "a.zorv", program.value(), "f x = x + 2\n"));
  EXPECT_FALSE(Metamorph::faithful(env(), "a.zorv", program.value(), "f x = (x +\n"));
}

}  // namespace
}  // namespace zorv
