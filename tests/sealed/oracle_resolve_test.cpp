// Support bundles beside a unit: which bundle wins, what the resolver serves, the memo, and
// the property-test settings.
#include <gtest/gtest.h>

#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "sealed/oracle_resolve.h"
#include "sealed/seal.h"
#include "sealed/world_link.h"
#include "syntax_def/syntax_def.h"
#include "test_support/test_support.h"
#include "prelude_env.h"

// A named namespace keeps the using-directive below out of the files batched after this one.
namespace zorv::oracle_resolve_cases {
namespace {

using namespace Oracle_resolve;
using Env = Oracle_resolve::Env;  // not the interpreter's Env

// Checks how support bundles lying in a unit's folder change what the unit can import and which
// oracle it is given. The cases fill a temporary folder, then ask for the merged table, for an
// environment whose resolver serves that table, or for one with a packed reference linked as a
// world. Environments are compared by pointer, so getting the same one back means that nothing was
// added or that a memo answered. Memos outlive a single case, which is why the fixture clears them
// before and after each one.
class OracleResolve : public ::testing::Test {
 protected:
  void SetUp() override { reset_memos(); }
  void TearDown() override { reset_memos(); }
};

TEST_F(OracleResolve, LaterBundlesWinAndBadOnesAreSkipped) {
  testing_support::TempDir dir;
  // Merging works per module, not per bundle: M.zorv is in both a and b and the later name wins,
  // while Only.zorv from a stays visible although b does not have it.
  dir.write("a.zpack", Seal::pack_support({{"M.zorv", "from a"}, {"Only.zorv", "only a"}}));
  dir.write("b.zpack", Seal::pack_support({{"M.zorv", "from b"}}));
  dir.write("c.zpack", "not a bundle");
  // This file decodes as a suite but not as a support bundle. It sorts after b.zpack, so if it
  // were accepted its M.zorv would replace "from b".
  dir.write("d.zpack", Seal::encode({Seal::RevealLevel::Full, "M.zorv", {{"M.zorv", "a suite, not a bundle"}}}));
  dir.write("e.zpack.txt", Seal::pack_support({{"M.zorv", "not a bundle name"}}));
  const std::string unit = dir.path() + "/Main.zorv";
  EXPECT_EQ(zpack_module(unit, "M.zorv"), std::optional<std::string>("from b"));
  EXPECT_EQ(zpack_module(unit, "Only.zorv"), std::optional<std::string>("only a"));
  EXPECT_EQ(zpack_module(unit, "None.zorv"), std::nullopt);
  // The entries hold one item per module name, sorted by name, with the same winners as the single
  // lookups above.
  EXPECT_EQ(support_entries(unit), (std::vector<Seal::Module>{{"M.zorv", "from b"}, {"Only.zorv", "only a"}}));

  testing_support::TempDir empty;
  dir.write("x.zpack", Seal::pack_support({}));
  // A folder without bundles gives no table at all, not an empty one, and a folder that does not
  // exist gives the same answer instead of an error.
  EXPECT_EQ(zpack_table(empty.path() + "/Main.zorv"), std::nullopt);
  EXPECT_EQ(zpack_table(dir.path() + "/missing/Main.zorv"), std::nullopt);
  EXPECT_TRUE(support_entries(empty.path() + "/Main.zorv").empty());
}

// A student's folder of many exercises: only the files named NAME.zpack are bundles, among
// names that come close (no name before the extension, another case, a longer extension, a
// folder), and the resolver and the entries of a run agree with the table.
TEST_F(OracleResolve, ACrowdedFolderGivesItsBundlesOnly) {
  testing_support::TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("ex" + std::to_string(i) + ".zorv", "main = 1\n");
  const std::string other_bundle = Seal::pack_support({{"M.zorv", "not a bundle name"}});
  // Each near miss holds a valid bundle, so a name accepted by mistake would show up as an M.zorv
  // entry and not be hidden by a decoding failure.
  for (const char* name : {".zpack", "zpack", "a.ZPACK", "b.zpack.bak", "czpack"}) dir.write(name, other_bundle);
  // Covers two things at once: a folder whose own name ends in .zpack, and a real bundle one level
  // down, where the search does not go.
  dir.write("sub.zpack/inner.zpack", other_bundle);
  const std::string unit = dir.path() + "/Main.zorv";
  CompileEnv base;
  base.syntax = Syntax_def::load_default().value();
  const Env env = std::make_shared<const CompileEnv>(base);
  EXPECT_EQ(zpack_table(unit), std::nullopt);
  EXPECT_EQ(with_sealed_reference(env, unit, "main = 1\n"), env);

  // The lookups above have already answered for this folder, so the memos are cleared before its
  // content changes.
  reset_memos();
  // y is written before x and still wins for M.zorv, so the order comes from the file names and
  // not from the order of creation.
  dir.write("y.zpack", Seal::pack_support({{"M.zorv", "from y"}, {"Shapes.zorv", "packed"}}));
  dir.write("x.zpack", Seal::pack_support({{"M.zorv", "from x"}, {"Only.zorv", "only x"}}));
  EXPECT_EQ(zpack_table(unit), (Support_table{{"M.zorv", "from y"}, {"Only.zorv", "only x"}, {"Shapes.zorv", "packed"}}));
  EXPECT_EQ(support_entries(unit),
            (std::vector<Seal::Module>{{"M.zorv", "from y"}, {"Only.zorv", "only x"}, {"Shapes.zorv", "packed"}}));
  // The unit imports nothing, so there is no reference to link and the result is the environment
  // with the bundle resolver alone.
  const Env got = with_sealed_reference(env, unit, "main = 1\n");
  ASSERT_NE(got, env);
  ASSERT_TRUE(got->source_resolver);
  EXPECT_EQ((*got->source_resolver)(dir.path() + "/M.zorv"), std::optional<std::string>("from y"));
  EXPECT_EQ((*got->source_resolver)(dir.path() + "/Shapes.zorv"), std::optional<std::string>("packed"));
  // ex1.zorv exists on disk but in no bundle, and the base environment had no resolver to fall
  // back on. The bundle resolver itself does not read the folder's plain files.
  EXPECT_EQ((*got->source_resolver)(dir.path() + "/ex1.zorv"), std::nullopt);
  // The run's resolver is the one the folder's memo holds.
  EXPECT_EQ(add_zpack_resolver(env, unit), got);
}

TEST_F(OracleResolve, ResolverServesBundlesByBaseNameBeforeThePreviousOne) {
  testing_support::TempDir dir;
  dir.write("s.zpack", Seal::pack_support({{"Shapes.zorv", "packed"}}));
  const std::string unit = dir.path() + "/Main.zorv";
  auto base = std::make_shared<CompileEnv>();
  // The earlier resolver answers for Shapes.zorv too, which the bundle also holds, so the checks
  // below can tell which of the two is asked first.
  base->source_resolver = std::make_shared<const Source_resolver>([](const std::string& p) -> std::optional<std::string> {
    if (p.ends_with("Other.zorv") || p.ends_with("Shapes.zorv")) return std::string("previous");
    return std::nullopt;
  });
  const Env env = base;
  const Env got = add_zpack_resolver(env, unit);
  ASSERT_NE(got, env);
  ASSERT_TRUE(got->source_resolver);
  const auto& resolve = *got->source_resolver;
  EXPECT_EQ(resolve(dir.path() + "/Shapes.zorv"), std::optional<std::string>("packed"));
  // Only the last part of the path counts, so a bundle module is served even for a path in a
  // folder that has no bundle.
  EXPECT_EQ(resolve("/elsewhere/Shapes.zorv"), std::optional<std::string>("packed"));
  EXPECT_EQ(resolve(dir.path() + "/Other.zorv"), std::optional<std::string>("previous"));
  EXPECT_EQ(resolve(dir.path() + "/None.zorv"), std::nullopt);
  // The same environment and folder give the very same environment back; another does not.
  EXPECT_EQ(add_zpack_resolver(env, unit), got);
  // Another unit in the same folder gets the same object, so the memo depends on the folder and
  // not on the unit's file name.
  EXPECT_EQ(add_zpack_resolver(env, dir.path() + "/Other.zorv"), got);
  // A copy with equal content is a different object, and the memo goes by identity.
  const Env other = std::make_shared<CompileEnv>(*base);
  EXPECT_NE(add_zpack_resolver(other, unit), got);

  // A world linked without a base environment answers for its own entry module.
  auto linked = std::make_shared<CompileEnv>(*base);
  auto world = std::make_shared<ReferenceWorld>();
  world->qualifier = "Shapes";
  linked->reference_world = world;
  // Neither source answers here, although the bundle holds "packed" and the earlier resolver would
  // say "previous": the name matches the world's qualifier, and the world has no environment.
  EXPECT_EQ((*add_zpack_resolver(linked, unit)->source_resolver)(dir.path() + "/Shapes.zorv"), std::nullopt);
}

TEST_F(OracleResolve, WithoutBundlesTheEnvironmentIsUnchanged) {
  testing_support::TempDir dir;
  const Env env = std::make_shared<CompileEnv>();
  EXPECT_EQ(add_zpack_resolver(env, dir.path() + "/Main.zorv"), env);
  EXPECT_EQ(with_sealed_reference(env, dir.path() + "/Main.zorv", "main = 1\n"), env);
  // The caller's environment is not modified; a resolver is added to a new object only when there
  // are bundles.
  EXPECT_FALSE(env->source_resolver);
}

TEST_F(OracleResolve, PropertySettings) {
  EXPECT_EQ(property_trials(), 100);
  // The discard limit follows the number of trials at twenty per trial: 100 gives 2000, and 7
  // gives 140 below.
  EXPECT_EQ(property_max_discards(), 2000);
  set_property_trials(7);
  EXPECT_EQ(property_max_discards(), 140);
  // The setting is not local to this case, so the default is put back for the cases that run
  // later.
  set_property_trials(default_property_trials);
  EXPECT_EQ(property_seed(), 1);
}

TEST_F(OracleResolve, OracleResolutionOrder) {
  CompileEnv base;
  base.syntax = Syntax_def::load_default().value();
  const Env env = std::make_shared<const CompileEnv>(base);
  int generated_calls = 0;
  // The hook captures the local counter by reference, so it must be removed before this case
  // returns. The last block does that by installing an empty function.
  set_generated_reference([&](const Syntax_def&, const std::string&) {
    ++generated_calls;
    return std::optional<std::pair<std::string, std::vector<std::string>>>({"generated", {"a note"}});
  });
  // Flattens a resolution to one string so that each outcome can be compared in a line: the
  // missing path, the source text, or the name of the first module of a world bundle.
  auto text_of = [](const Oracle_resolution& r) -> std::string {
    if (const auto* m = std::get_if<Missing>(&r)) return "missing " + m->path;
    const auto& f = std::get<Found>(r);
    if (const auto* t = std::get_if<std::string>(&f.source)) return "text " + *t;
    return "bundle " + std::get<World::Bundle>(f.source).at(0).first;
  };
  {
    // On disk, no bundle: the file; a world bundle beats it.
    testing_support::TempDir dir;
    dir.write("Reference.zorv", "on disk");
    const std::string unit = dir.path() + "/Main.zorv";
    EXPECT_EQ(text_of(resolve_oracle(env, unit, "Reference")), "text on disk");
    // A world is a bundle inside a bundle: the entry Reference.world holds another packed list,
    // and the resolution returns that inner list. The memos are not reset here, so the second call
    // has to notice the file added since the first.
    dir.write("w.zpack", Seal::pack_support({{"Reference.world", Seal::pack_support({{"exported/Reference.zorv", "x"}})}}));
    EXPECT_EQ(text_of(resolve_oracle(env, unit, "Reference")), "bundle exported/Reference.zorv");
  }
  {
    // Behind a support resolver the disk file is not seen, nor is a reference generated.
    testing_support::TempDir dir;
    dir.write("Reference.zorv", "on disk");
    dir.write("s.zpack", Seal::pack_support({{"Other.zorv", "other"}}));
    const std::string unit = dir.path() + "/Main.zorv";
    const Env with_support = add_zpack_resolver(env, unit);
    // The resolver has no Reference, and that settles the matter: the path reported as missing is
    // that of a file which does exist on disk.
    EXPECT_EQ(text_of(resolve_oracle(with_support, unit, "Reference")), "missing " + dir.path() + "/Reference.zorv");
    EXPECT_EQ(text_of(resolve_oracle(with_support, unit, "Other")), "text other");
    EXPECT_EQ(generated_calls, 0);
  }
  {
    // Nothing anywhere: the generated reference with its notes.
    testing_support::TempDir dir;
    auto r = resolve_oracle(env, dir.path() + "/Main.zorv", "Reference");
    EXPECT_EQ(text_of(r), "text generated");
    // The notes returned by the hook travel with the source, so they can be shown along with it.
    EXPECT_EQ(std::get<Found>(r).notes, (std::vector<std::string>{"a note"}));
    set_generated_reference({});
    EXPECT_EQ(text_of(resolve_oracle(env, dir.path() + "/Main.zorv", "Reference")),
              "missing " + dir.path() + "/Reference.zorv");
  }
}

TEST_F(OracleResolve, ImportClosureFollowsLocalModulesOnce) {
  CompileEnv base;
  base.syntax = Syntax_def::load_default().value();
  const Env env = std::make_shared<const CompileEnv>(base);
  testing_support::TempDir dir;
  dir.write("A.zorv", "module A\nimport B\nimport Missing\n");
  dir.write("B.zorv", "module B\npub import A as AA\n");
  // Imports are listed depth first. A is met and entered, then B inside it; B's import of A is
  // listed with its alias but not entered again, which ends the cycle. Missing has no file and is
  // still listed, and the unit's own import of B comes last.
  const auto met = import_closure(env, dir.path() + "/Main.zorv", "import A\nimport B as Bee\nmain = 1\n");
  using Met = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(met, (Met{{"A", std::nullopt}, {"B", std::nullopt}, {"A", "AA"}, {"Missing", std::nullopt},
                      {"B", "Bee"}}));
}

// A student folder with its own sorting module, and a teacher's reference that redefines
// its function, packed beside it.
struct Sealed_folder {
  testing_support::TempDir dir;
  Sealed_folder() { dir.write("Tri/Liste.zorv", "module Tri.Liste\n\npub trier : List Int -> List Int\ntrier xs = xs\n"); }
  std::string unit() const { return dir.path() + "/Main.zorv"; }
  void pack(const std::vector<Seal::Module>& modules) const { dir.write("support.zpack", Seal::pack_support(modules)); }
};

// It has no module header and redefines trier, which the imported Tri.Liste already exports. The
// student's version returns the list unchanged and this one reverses it, so the two can be told
// apart.
const std::string sealed_reference = "import Tri.Liste\n\npub trier : List Int -> List Int\ntrier xs = List.reverse xs\n";

TEST_F(OracleResolve, PackedReferenceLinkedAsAWorld) {
  Sealed_folder f;
  f.pack({{"Reference.zorv", sealed_reference}});
  const std::string main = "import Tri.Liste\nimport Reference as R\n\nmain : List Int\nmain = R.trier (Tri.Liste.trier [1, 2])\n";
  // A new object keeps this case from getting an environment linked earlier for the same Prelude.
  const Env env = testing_support::fresh_prelude_env();
  const Env linked = with_sealed_reference(env, f.unit(), main);
  ASSERT_TRUE(linked->reference_world);
  EXPECT_EQ(linked->reference_world->qualifier, "Reference");
  EXPECT_EQ(linked->reference_world->alias_qualifiers, std::vector<std::string>{"R"});
  EXPECT_FALSE(linked->reference_world->env);
  // The module Reference is its interface; the student's module is still read from disk.
  const auto interface = (*linked->source_resolver)(f.dir.path() + "/Reference.zorv");
  ASSERT_TRUE(interface);
  // The interface has the signature without the body, so code importing Reference can be checked
  // against its types while the reversing definition stays out of the text.
  EXPECT_EQ(*interface, "module Reference\nimport Tri.Liste\n\npub trier : List Int -> List Int\n");
  EXPECT_EQ(with_sealed_reference(env, f.unit(), main), linked);
  EXPECT_EQ(sealed_import_env(env, f.unit(), main), linked);

  auto compiled = Pipeline::compile_program(*linked, f.unit(), main);
  Pipeline::take_warnings();
  ASSERT_TRUE(compiled.ok());
}

TEST_F(OracleResolve, PackedModulesThatAreNotLinked) {
  const Env env = testing_support::fresh_prelude_env();
  const std::string imports_reference = "import Reference\n\nmain : Int\nmain = 1\n";
  struct Case {
    const char* what;
    std::vector<Seal::Module> pack;
    std::string main;
  };
  // Each row breaks one condition for linking. The first has its own module header, the second
  // defines autre, which Tri.Liste does not export, and the third is never imported. The fourth
  // lies under a sub-folder name, and in the last a damaged Reference.world blocks the good
  // Reference.zorv beside it.
  const std::vector<Case> cases = {
      {"a plain module", {{"Reference.zorv", "module Reference\n\npub un : Int\nun = 1\n"}}, imports_reference},
      {"values no imported module owns",
       {{"Reference.zorv", sealed_reference + "\nautre : Int\nautre = 2\n"}},
       imports_reference},
      {"not imported", {{"Reference.zorv", sealed_reference}}, "main : Int\nmain = 1\n"},
      {"in a sub-folder", {{"sub/Reference.zorv", sealed_reference}}, imports_reference},
      {"a broken world bundle", {{"Reference.world", "not a bundle"}, {"Reference.zorv", sealed_reference}},
       imports_reference},
  };
  for (const Case& c : cases) {
    reset_memos();
    Sealed_folder f;
    f.pack(c.pack);
    const Env supported = add_zpack_resolver(env, f.unit());
    // The two functions fall back differently when nothing is linked: this one still returns the
    // environment that serves the packed modules, the next returns the caller's environment
    // untouched.
    EXPECT_EQ(with_sealed_reference(env, f.unit(), c.main), supported) << c.what;
    EXPECT_EQ(sealed_import_env(env, f.unit(), c.main), env) << c.what;
  }
}

TEST_F(OracleResolve, PackedReferenceReachedThroughAnotherModule) {
  Sealed_folder f;
  f.pack({{"Reference.zorv", sealed_reference}});
  // The unit does not name Reference itself. The link is found by following its import of Outil,
  // which is read from disk.
  f.dir.write("Outil.zorv", "module Outil\n\nimport Reference\n\npub tri : List Int -> List Int\ntri xs = Reference.trier xs\n");
  const std::string main = "import Outil\n\nmain : List Int\nmain = Outil.tri [1, 2]\n";
  const Env linked = with_sealed_reference(testing_support::fresh_prelude_env(), f.unit(), main);
  ASSERT_TRUE(linked->reference_world);
  auto compiled = Pipeline::compile_program(*linked, f.unit(), main);
  Pipeline::take_warnings();
  EXPECT_TRUE(compiled.ok());
}

}  // namespace
}  // namespace zorv::oracle_resolve_cases
