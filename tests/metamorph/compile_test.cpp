// Parsing harness texts against the real Prelude environment.
#include "metamorph/compile.h"

#include <gtest/gtest.h>

#include "cli/prelude_load.h"
#include "metamorph/meta_walk.h"

namespace zorv {
namespace {

const CompileEnv& env() {
  static const CompileEnv loaded = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value());
  }();
  return loaded;
}

TEST(ParseResolved, ResolvesChainsAndReportsTheFirstFailingStage) {
  auto ok = Metamorph::parse_resolved(env(), "a.zorv", "f x = x + 1 * 2\n");
  ASSERT_TRUE(ok.ok());
  // The chain is nested by fixity: no operator chain remains.
  for (const auto& site : Meta_walk::exprs(ok.value()))
    EXPECT_FALSE(std::holds_alternative<Surface::EOpChain>(site.expr->desc));
  auto bad = Metamorph::parse_resolved(env(), "a.zorv", "f x = (x +\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace zorv
