// World folders, entry sources, the world resolver and interface texts.
#include <gtest/gtest.h>

#include "spec_tests/world_link.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

// A world shared by the tests below. Only double is public, so aide shows how a private signature
// is treated, and Outils is imported without being among the files, so it has to be found
// elsewhere.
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
  // An empty folder must not leave a leading slash, which would turn the path into an absolute
  // one.
  EXPECT_EQ(World::world_dir("", "Reference"), "Reference.world");
  EXPECT_EQ(World::entry_file("src", "Reference"), "src/Reference.world/entry.zorv");
  // The entry imports the modules of the world in their order, not its import lines, so Outils is
  // absent.
  EXPECT_EQ(World::entry_source(sample()), "import Reference\nimport Tri.Liste\n");
}

TEST(WorldLink, InterfaceText) {
  // Import lines are copied whole, Outils included. Only names in publics get pub, and the extra
  // signature follows those of the world without it.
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
  env.source_resolver = std::make_shared<const Source_resolver>([](const std::string& p) -> std::optional<std::string> {
    if (p.ends_with("Given.zorv")) return std::string("from the given resolver");
    return std::nullopt;
  });
  // Set only so that the check on the returned environment can show that world_env clears it.
  env.reference_world = std::make_shared<ReferenceWorld>();
  const CompileEnv w = World::world_env(env, dir.path(), sample());
  EXPECT_FALSE(w.reference_world);
  const auto& r = *w.source_resolver;
  const std::string prefix = dir.path() + "/Reference.world/";
  // This text was never written to disk, so it can only come from the world held in memory.
  EXPECT_EQ(r(prefix + "Tri/Liste.zorv"), std::optional<std::string>("tri text"));
  // The world has no such file, so the path below its folder is retried relative to the unit
  // folder, where the test wrote it.
  EXPECT_EQ(r(prefix + "Outils.zorv"), std::optional<std::string>("outils on disk"));
  EXPECT_EQ(r(prefix + "Given.zorv"), std::optional<std::string>("from the given resolver"));
  EXPECT_EQ(r(prefix + "None.zorv"), std::nullopt);
  // Outside the world folder the given resolver is still consulted.
  EXPECT_EQ(r(dir.path() + "/Given.zorv"), std::optional<std::string>("from the given resolver"));
  EXPECT_EQ(r(dir.path() + "/Outils.zorv"), std::nullopt);  // the pipeline then reads the disk
}

}  // namespace
}  // namespace zorv
