// Support bundles beside a unit: which bundle wins, what the resolver serves, the memo, and
// the property-test settings.
#include <gtest/gtest.h>

#include "spec_tests/oracle_resolve.h"
#include "spec_tests/seal.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace Oracle_resolve;

// Writes .zpack bundles into temporary folders and checks which modules are found for a unit in
// that folder, then how an environment's source resolver is extended with them. A unit path serves
// to locate the folder, and the unit file itself need not exist. Lookups and extended environments
// are memoised, so the fixture clears the memos around each test. Environments are compared by
// pointer to tell a reused one from a new one.
class OracleResolve : public ::testing::Test {
 protected:
  void SetUp() override { reset_memos(); }
  void TearDown() override { reset_memos(); }
};

TEST_F(OracleResolve, LaterBundlesWinAndBadOnesAreSkipped) {
  testing_support::TempDir dir;
  dir.write("a.zpack", Seal::pack_support({{"M.zorv", "from a"}, {"Only.zorv", "only a"}}));
  dir.write("b.zpack", Seal::pack_support({{"M.zorv", "from b"}}));
  dir.write("c.zpack", "not a bundle");
  // This decodes as sealed data of another kind and comes after b.zpack by name, so M.zorv would
  // change if it were accepted.
  dir.write("d.zpack", Seal::encode({Seal::RevealLevel::Full, "M.zorv", {{"M.zorv", "a suite, not a bundle"}}}));
  dir.write("e.zpack.txt", Seal::pack_support({{"M.zorv", "not a bundle name"}}));
  const std::string unit = dir.path() + "/Main.zorv";
  // Bundles merge module by module in name order: b replaces M.zorv from a, while Only.zorv from a
  // remains.
  EXPECT_EQ(zpack_module(unit, "M.zorv"), std::optional<std::string>("from b"));
  EXPECT_EQ(zpack_module(unit, "Only.zorv"), std::optional<std::string>("only a"));
  EXPECT_EQ(zpack_module(unit, "None.zorv"), std::nullopt);
  EXPECT_EQ(support_entries(unit), (std::vector<Seal::Module>{{"M.zorv", "from b"}, {"Only.zorv", "only a"}}));

  testing_support::TempDir empty;
  dir.write("x.zpack", Seal::pack_support({}));
  // A folder without bundles and a folder that does not exist both give no table, not an empty
  // one.
  EXPECT_EQ(zpack_table(empty.path() + "/Main.zorv"), std::nullopt);
  EXPECT_EQ(zpack_table(dir.path() + "/missing/Main.zorv"), std::nullopt);
  EXPECT_TRUE(support_entries(empty.path() + "/Main.zorv").empty());
}

TEST_F(OracleResolve, ResolverServesBundlesByBaseNameBeforeThePreviousOne) {
  testing_support::TempDir dir;
  dir.write("s.zpack", Seal::pack_support({{"Shapes.zorv", "packed"}}));
  const std::string unit = dir.path() + "/Main.zorv";
  auto base = std::make_shared<CompileEnv>();
  base->source_resolver = std::make_shared<const Source_resolver>([](const std::string& p) -> std::optional<std::string> {
    // The previous resolver also knows Shapes.zorv, so the answer shows which source was asked
    // first.
    if (p.ends_with("Other.zorv") || p.ends_with("Shapes.zorv")) return std::string("previous");
    return std::nullopt;
  });
  const Env env = base;
  const Env got = add_zpack_resolver(env, unit);
  ASSERT_NE(got, env);
  ASSERT_TRUE(got->source_resolver);
  const auto& resolve = *got->source_resolver;
  EXPECT_EQ(resolve(dir.path() + "/Shapes.zorv"), std::optional<std::string>("packed"));
  // Bundles are matched by file name alone, so a path in another folder gets the packed text too.
  EXPECT_EQ(resolve("/elsewhere/Shapes.zorv"), std::optional<std::string>("packed"));
  EXPECT_EQ(resolve(dir.path() + "/Other.zorv"), std::optional<std::string>("previous"));
  EXPECT_EQ(resolve(dir.path() + "/None.zorv"), std::nullopt);
  // The same environment and folder give the very same environment back; another does not.
  EXPECT_EQ(add_zpack_resolver(env, unit), got);
  EXPECT_EQ(add_zpack_resolver(env, dir.path() + "/Other.zorv"), got);
  // The copy has the same contents but is another object, and the memo goes by identity.
  const Env other = std::make_shared<CompileEnv>(*base);
  EXPECT_NE(add_zpack_resolver(other, unit), got);

  // A world linked without a base environment answers for its own entry module.
  auto linked = std::make_shared<CompileEnv>(*base);
  auto world = std::make_shared<ReferenceWorld>();
  world->qualifier = "Shapes";
  linked->reference_world = world;
  // Both the bundle and the previous resolver could serve Shapes.zorv, yet the result is empty
  // because it is the linked world's own entry module.
  EXPECT_EQ((*add_zpack_resolver(linked, unit)->source_resolver)(dir.path() + "/Shapes.zorv"), std::nullopt);
}

TEST_F(OracleResolve, WithoutBundlesTheEnvironmentIsUnchanged) {
  testing_support::TempDir dir;
  const Env env = std::make_shared<CompileEnv>();
  // Without bundles nothing is wrapped, and the caller gets its own pointer back.
  EXPECT_EQ(add_zpack_resolver(env, dir.path() + "/Main.zorv"), env);
  EXPECT_EQ(with_sealed_reference(env, dir.path() + "/Main.zorv", "main = 1\n"), env);
  EXPECT_FALSE(env->source_resolver);
}

TEST_F(OracleResolve, PropertySettings) {
  EXPECT_EQ(property_trials(), 100);
  EXPECT_EQ(property_max_discards(), 2000);
  set_property_trials(7);
  // The discard limit follows the trial count at 20 per trial: 7 gives 140, as 100 gives 2000.
  EXPECT_EQ(property_max_discards(), 140);
  set_property_trials(default_property_trials);
  EXPECT_EQ(property_seed(), 1);
}

}  // namespace
}  // namespace zorv
