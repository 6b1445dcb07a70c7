// World folders, entry sources, the world resolver and interface texts.
#include <gtest/gtest.h>

#include "errors/render.h"
#include "pipeline/pipeline.h"
#include "sealed/world_link.h"
#include "test_support/test_support.h"
#include "prelude_env.h"

namespace zorv {
namespace {

// Tests how a reference world becomes folder names, an entry source, an interface text and a
// source resolver, and then how linking one caches its work and reports failures. The first three
// tests share the hand-made world from sample(). The Linking tests instead build worlds from
// source text with reference() and pass them to World::link, once or several times, comparing the
// returned environments and hashes. World::stats() serves there as a running count of
// compilations, so the order and number of link calls in a test matter.
World::World sample() {
  World::World w;
  w.name = "Reference";
  w.files = {{"Reference.zorv", "ref text"}, {"Tri/Liste.zorv", "tri text"}};
  w.modules = {"Reference", "Tri.Liste"};
  w.signatures = {{"double", "double : Int -> Int"}, {"aide", "aide : Int -> Int"}};
  w.publics = {"double"};
  w.imports = {"import Tri.Liste", "import Outils"};
  return w;
}

TEST(WorldLink, FoldersAndEntry) {
  EXPECT_EQ(World::world_dir("src", "Reference"), "src/Reference.world");
  EXPECT_EQ(World::world_dir("", "Reference"), "Reference.world");
  EXPECT_EQ(World::entry_file("src", "Reference"), "src/Reference.world/entry.zorv");
  // The entry imports the world's own modules in the order of w.modules. Outils appears in
  // w.imports but not in w.modules, so it is absent here although the interface text below shows
  // it.
  EXPECT_EQ(World::entry_source(sample()), "import Reference\nimport Tri.Liste\n");
}

TEST(WorldLink, InterfaceText) {
  // The extra signatures passed as second argument follow the world's own ones. The pub marker
  // comes from w.publics, so double gets it while aide and the added triple stay plain.
  EXPECT_EQ(World::interface_text(sample(), {{"triple", "triple : Int -> Int"}}),
            "module Reference\n"
            "import Tri.Liste\n"
            "import Outils\n"
            "\n"
            "pub double : Int -> Int\n"
            "aide : Int -> Int\n"
            "triple : Int -> Int\n");
}

TEST(WorldLink, ResolverServesWorldFilesThenTheUnitFolder) {
  testing_support::TempDir dir;
  dir.write("Outils.zorv", "outils on disk");
  CompileEnv env;
  // This resolver answers for one file name and gives nullopt for the rest, so a lookup that it
  // declines must be answered by some other source or fail.
  env.source_resolver = std::make_shared<const Source_resolver>([](const std::string& p) -> std::optional<std::string> {
    if (p.ends_with("Given.zorv")) return std::string("from the given resolver");
    return std::nullopt;
  });
  // Set beforehand so that the check after world_env shows the field being cleared rather than
  // having been empty all along.
  env.reference_world = std::make_shared<ReferenceWorld>();
  const CompileEnv w = World::world_env(env, dir.path(), sample());
  EXPECT_FALSE(w.reference_world);
  const auto& r = *w.source_resolver;
  const std::string prefix = dir.path() + "/Reference.world/";
  EXPECT_EQ(r(prefix + "Tri/Liste.zorv"), std::optional<std::string>("tri text"));
  // No world file has this relative path, so the lookup drops the Reference.world/ prefix and
  // finds Outils.zorv in the unit folder itself.
  EXPECT_EQ(r(prefix + "Outils.zorv"), std::optional<std::string>("outils on disk"));
  EXPECT_EQ(r(prefix + "Given.zorv"), std::optional<std::string>("from the given resolver"));
  EXPECT_EQ(r(prefix + "None.zorv"), std::nullopt);
  EXPECT_EQ(r(dir.path() + "/Given.zorv"), std::optional<std::string>("from the given resolver"));
  EXPECT_EQ(r(dir.path() + "/Outils.zorv"), std::nullopt);  // the pipeline then reads the disk
}

using testing_support::prelude_env;
World::Env fresh_env() { return testing_support::fresh_prelude_env(); }

// A reference world of one module over the unit folder `dir`, built from the text.
World::World reference(const std::string& dir, const std::string& text) {
  // The path is the same one that Linking::unit() gives to link, so the world is built and linked
  // against the same folder.
  return World::of_reference(prelude_env(), dir + "/Main.zorv", "Reference", text);
}

// The caches and the compile count live outside any fixture object. Without the reset before each
// test, the absolute numbers expected from World::stats() would include compilations of earlier
// tests.
struct Linking : ::testing::Test {
  void SetUp() override { World::reset_caches(); }
  void TearDown() override { World::reset_caches(); }
  testing_support::TempDir dir;
  std::string unit() const { return dir.path() + "/Main.zorv"; }
};

TEST_F(Linking, SameEnvironmentCompilesOnceAndGivesTheSameLinkedEnvironment) {
  const World::World w = reference(dir.path(), "double : Int -> Int\ndouble x = x + x\n\nnie b = not b\n");
  const World::Env env = fresh_env();
  const World::Link_result a = World::link(env, unit(), w);
  const World::Link_result b = World::link(env, unit(), w);
  EXPECT_EQ(World::stats(), 1);
  EXPECT_EQ(a.env, b.env);
  EXPECT_NE(a.env, env);
  EXPECT_FALSE(a.hash.empty());
  EXPECT_TRUE(a.errors.empty());
  ASSERT_TRUE(a.env->reference_world);
  EXPECT_EQ(a.env->reference_world->qualifier, "Reference");
  EXPECT_EQ(a.env->reference_world->env, env);  // a harness link keeps its base environment
  // nie has no written signature: its inferred one follows the written ones.
  EXPECT_EQ(a.signature_lines, (std::vector<std::string>{"double : Int -> Int", "nie : Bool -> Bool"}));

  // Linked for an import, under aliases: no base environment, the same compiled world.
  const World::Link_result d = World::link(env, unit(), w, {"R"}, true);
  // Neither the alias list nor the import flag takes part in finding the compiled world: a new
  // linked environment is made, but the count stays at 1.
  EXPECT_EQ(World::stats(), 1);
  EXPECT_FALSE(d.env->reference_world->env);
  EXPECT_EQ(d.env->reference_world->alias_qualifiers, std::vector<std::string>{"R"});

  // An equal but distinct environment misses both caches.
  const World::Link_result c = World::link(fresh_env(), unit(), w);
  EXPECT_EQ(World::stats(), 2);
  EXPECT_NE(c.env, a.env);
  // The hash agrees although the world was compiled again, so it does not depend on which
  // environment object was used.
  EXPECT_EQ(c.hash, a.hash);
}

TEST_F(Linking, AnEditedModuleOnDiskCompilesAgainUnderANewHash) {
  dir.write("Outils.zorv", "module Outils\n\npub un : Int\nun = 1\n");
  const World::World w = reference(dir.path(), "import Outils\n\ndeux : Int\ndeux = Outils.un + Outils.un\n");
  const World::Env env = fresh_env();
  const World::Link_result a = World::link(env, unit(), w);
  ASSERT_TRUE(a.errors.empty());
  // World and environment stay the same objects and just the imported file changes. Link therefore
  // has to look at the disk again on the second call, or it would return the environment in which
  // un is still 1.
  dir.write("Outils.zorv", "module Outils\n\npub un : Int\nun = 2\n");
  const World::Link_result b = World::link(env, unit(), w);
  EXPECT_EQ(World::stats(), 2);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_NE(a.env, b.env);
}

TEST_F(Linking, AnIllTypedReferenceGivesE0030FirstAndIsNeverCached) {
  const World::World w = reference(dir.path(), "double : Int -> Int\ndouble x = \"deux\"\n");
  const World::Env env = fresh_env();
  // The program under test keeps its warnings and its entry source registration.
  const Diagnostic warning = Diagnostic::make("W0001", "some_warning", Severity::Warning, Span::none, {});
  // Taking the warnings empties the pending list, so that the single warning replayed next is all
  // that may be found after the link.
  Pipeline::take_warnings();
  Pipeline::replay_warnings({warning});
  const std::string entry = World::entry_file(dir.path(), "Reference");
  // Uses the path that the world's own entry source has, so a link that registered its entry and
  // did not restore the former text would be noticed.
  errors::Render::register_source(entry, "kept");

  const World::Link_result r = World::link(env, unit(), w);
  ASSERT_GE(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].code, "E0030");
  EXPECT_EQ(r.errors[0].key, "reference_does_not_compile");
  EXPECT_EQ(r.errors[0].slots, (Slots{{"ns", "Reference"}}));
  EXPECT_EQ(r.errors[1].code, "E0200");
  EXPECT_TRUE(r.errors[1].primary.span.file.str().ends_with("Reference.world/Reference.zorv"));
  // A world that does not compile has an empty hash, in contrast to the non-empty one of a good
  // link.
  EXPECT_EQ(r.hash, "");
  const auto& outcome = r.env->reference_world->compiled();
  ASSERT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(outcome));
  EXPECT_EQ(std::get<std::vector<Diagnostic>>(outcome).size(), r.errors.size());
  const std::vector<Diagnostic> after = Pipeline::take_warnings();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].key, "some_warning");
  EXPECT_EQ(errors::Render::registered_source(entry), std::optional<std::string>("kept"));
  // Removes the text again so that it does not stay registered for later tests.
  errors::Render::clear_source(entry);

  // The same world and environment compile a second time, taking the count from 1 to 2; a cached
  // failure would leave it at 1.
  World::link(env, unit(), w);
  EXPECT_EQ(World::stats(), 2);
}

TEST_F(Linking, CachesAreEmptiedBeforeTheyGrowPastTheirLimits) {
  const World::Env env = fresh_env();
  auto world_n = [&](int n) {
    return reference(dir.path(), "valeur : Int\nvaleur = " + std::to_string(n) + "\n");
  };
  // Nine worlds fit in the compile cache; the tenth empties it first.
  for (int n = 0; n < 9; ++n) World::link(env, unit(), world_n(n));
  // World 0 is still cached, so nine compilations remain nine.
  World::link(env, unit(), world_n(0));
  EXPECT_EQ(World::stats(), 9);
  World::link(env, unit(), world_n(9));
  // World 9 was the tenth compilation and emptied the cache, so world 0, though linked twice
  // before, is the eleventh.
  World::link(env, unit(), world_n(0));
  EXPECT_EQ(World::stats(), 11);

  // 32 links fit in the link cache (one world under 32 alias lists); the 33rd empties it.
  World::reset_caches();
  const World::World w = world_n(0);
  const World::Env first = World::link(env, unit(), w, {"A0"}).env;
  for (int n = 1; n < 32; ++n) World::link(env, unit(), w, {"A" + std::to_string(n)});
  // A0 and A1 to A31 make exactly 32 links, so the first is still there and gives back its
  // environment.
  EXPECT_EQ(World::link(env, unit(), w, {"A0"}).env, first);
  World::link(env, unit(), w, {"A32"});
  EXPECT_NE(World::link(env, unit(), w, {"A0"}).env, first);
}

}  // namespace
}  // namespace zorv
