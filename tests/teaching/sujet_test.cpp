// Subject generation: which outputs may be written and replaced, removal that never follows a
// link, the importable reference and its world, dependency copies, and a whole build whose
// policy packs the reference for queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "errors/catalog.h"
#include "sealed/seal.h"
#include "spec_block/spec_block.h"
#include "teaching/exercise.h"
#include "teaching/sujet.h"
#include "teaching_fixture.h"
#include "test_support/test_support.h"

namespace zorv::Sujet {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Runs the test inside a scratch directory, so that relative paths are those a user types.
struct InScratch {
  TempDir tmp;
  // Initialised before the constructor body changes directory, so it holds the place to return to.
  // The destructor body runs before the members are destroyed, so the process has left the
  // directory by the time tmp goes.
  fs::path previous = fs::current_path();
  InScratch() { fs::current_path(tmp.path()); }
  ~InScratch() { fs::current_path(previous); }
};

std::string read(const std::string& path) { return testing_support::read_text(path); }

TEST(SujetOutput, DirectoriesOfACorrection) {
  using P = std::pair<std::string, std::string>;
  // One trailing slash comes off the correction before -sujet is added, so corr/ and corr give the
  // same pair.
  EXPECT_EQ(sujet_out_dir("corr/", std::nullopt), (P{"corr", "corr-sujet"}));
  EXPECT_EQ(sujet_out_dir("corr", std::nullopt), (P{"corr", "corr-sujet"}));
  // Just one slash is removed, so corr// becomes corr/. An output given by the user is taken as
  // typed.
  EXPECT_EQ(sujet_out_dir("corr//", std::string("o")), (P{"corr/", "o"}));
  // The root is not shortened to an empty string.
  EXPECT_EQ(sujet_out_dir("/", std::nullopt), (P{"/", "/-sujet"}));
}

TEST(SujetOutput, OutputsThatWouldTouchTheCorrectionOrHomeAreRefused) {
  InScratch s;
  s.tmp.write("work/corr/src/A.zorv", "a = 1\n");
  s.tmp.mkdir("home");
  // The correction is now ./corr, with a parent inside the scratch directory, so "..", ".."
  // followed by home, and the link can be tried as relative paths.
  fs::current_path(s.tmp.path() + "/work");
  fs::create_directory_symlink("corr", "link");
  // Points HOME into the scratch directory for the length of the test, so the result does not
  // depend on who runs it.
  ScopedEnv home("HOME", s.tmp.path() + "/home");
  // Refused are the correction under several spellings, the directories above it, places inside
  // it, the same through a link, the empty string, and the home directory itself. A directory
  // within home is accepted. So is corr-sujet, although its text starts with corr: paths are not
  // compared as plain string prefixes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"corr", true},          {"./corr", true},        {"corr/", true},        {".", true},
      {"..", true},            {"/", true},             {"", true},             {"corr/sub", true},
      {"corr/src", true},      {"link", true},          {"link/out", true},     {"corr/../corr", true},
      {s.tmp.path() + "/home", true},  {"../home", true}, {"../home/", true},
      {"corr-sujet", false},   {"out/deep", false},     {"../home/sujet", false}, {"../corrx", false},
  };
  for (const auto& [out, refused] : cases) {
    const auto refusal = refuse_output("corr", out);
    EXPECT_EQ(refusal.has_value(), refused) << out;
    if (refusal) {
      // The message repeats the output as the user typed it, not its resolved form.
      EXPECT_EQ(*refusal, "refusing to write the subject to " + out);
    }
  }
  // Given with a trailing slash, the correction is still found behind the output.
  EXPECT_TRUE(refuse_output("corr", "corr/.").has_value());
}

TEST(SujetOutput, OnlyAnEmptyDirectoryOrAnEarlierSubjectIsReplaced) {
  InScratch s;
  s.tmp.mkdir("empty");
  // What marks this directory as an earlier subject is the project name ending in -sujet; the
  // project directory below has a manifest without that ending and must be kept.
  s.tmp.write("earlier/zorv.toml", "[project]\nname = \"listes-sujet\"\n");
  s.tmp.write("earlier/src/Listes.zorv", "x = 1\n");
  s.tmp.write("project/zorv.toml", "[project]\nname = \"listes\"\n");
  s.tmp.write("notes/todo.txt", "keep me\n");
  s.tmp.write("file", "keep me\n");
  s.tmp.write("precious/data", "keep me\n");
  // A link to a directory, refused as an output even though its target could be listed like any
  // other.
  fs::create_directory_symlink("precious", "linked");
  // An output that does not exist yet counts as success.
  EXPECT_TRUE(clear_output("absent").ok());
  for (const char* gone : {"empty", "earlier"}) {
    EXPECT_TRUE(clear_output(gone).ok()) << gone;
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  for (const char* kept : {"project", "notes", "file", "linked"}) {
    auto cleared = clear_output(kept);
    ASSERT_FALSE(cleared.ok()) << kept;
    EXPECT_EQ(cleared.error(), std::string("refusing to replace ") + kept + ": it was not written by gen-sujet");
    // exists follows links, so for linked this also shows that the target directory is still
    // there.
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(read("notes/todo.txt"), "keep me\n");
  EXPECT_EQ(read("precious/data"), "keep me\n");
}

TEST(SujetOutput, RemovalUnlinksSymbolicLinksWithoutEnteringThem) {
  InScratch s;
  s.tmp.write("precious/data", "keep me\n");
  s.tmp.write("sujet/src/A.zorv", "a = 1\n");
  // Link targets are resolved from the directory holding the link. From sujet/src, ../../precious
  // is the scratch directory's precious.
  fs::create_directory_symlink("../../precious", "sujet/src/dir_link");
  fs::create_symlink("../../precious/data", "sujet/src/file_link");
  // This one leads back to the scratch directory itself, which contains sujet. A removal that
  // entered it would delete precious and come round to its own tree again.
  fs::create_directory_symlink("../..", "sujet/src/up");
  rm_rf("sujet");
  // symlink_status looks at the entry itself, so a dangling link left under that name would also
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status("sujet")));
  EXPECT_EQ(read("precious/data"), "keep me\n");
  rm_rf("absent");  // nothing to do, no failure
}

struct SujetWithSyntax : ::testing::Test {
  // importable_reference and imports_of take no syntax argument, so the definition is installed in
  // Spec_block before each test body runs.
  void SetUp() override { Spec_block::set_syntax(teaching_test::syntax_ptr()); }
};

TEST_F(SujetWithSyntax, ImportableReference) {
  // Two modules in one text, with a repeated import, a type with a deriving line and an examples
  // block: what must be merged or removed to make one importable module.
  const std::string reference =
      "module Listes\n\nimport Aide\nimport Aide\n\ndata Arbre = Feuille | Noeud Arbre Arbre\n  deriving Show\n\n"
      "somme : List Int -> Int\nsomme [] = 0\nsomme (x :: xs) = x + somme xs\n  examples\n    somme [1] === 1\n"
      "module Autre\n\nf : Int\nf = 1\n";
  const std::string got = importable_reference(reference);
  // The repeated Aide appears once. The modules joined here, Listes and Autre, become imports of
  // the new module, after those they had themselves.
  EXPECT_TRUE(got.starts_with("module Reference\nimport Aide\nimport Listes\nimport Autre\n\n")) << got;
  // The type is not declared again: Reference imports Listes, and a second Arbre would be a
  // different type from the one declared there.
  EXPECT_EQ(got.find("data Arbre"), std::string::npos) << got;
  EXPECT_EQ(got.find("deriving"), std::string::npos) << got;
  EXPECT_EQ(got.find("===") , std::string::npos) << got;
  EXPECT_NE(got.find("somme (x :: xs) = x + somme xs\n"), std::string::npos) << got;
  EXPECT_NE(got.find("f = 1"), std::string::npos) << got;
  // Even an empty reference gets its module header, followed by a blank line.
  EXPECT_EQ(importable_reference(""), "module Reference\n\n");
}

TEST_F(SujetWithSyntax, ImportsLeaveSpecBlocksAndTextsOut) {
  // The alias in "import B as C" is dropped and the module's own name kept. The import of Z lies
  // in a block comment, so it is not found.
  EXPECT_EQ(imports_of("module M\nimport A\nimport B as C\n\nf : Int\nf = 1\n  examples\n    f === 1\n"
                       "{- a note\nimport Z\n-}\n"),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(imports_of("").empty());
}

TEST_F(SujetWithSyntax, ReferenceWorldHoldsTheExerciseModulesAndWhatTheyImport) {
  TempDir tmp;
  // The imports form cycles: Ex imports B, which imports C and Ex, and C imports B again. Absent
  // has no file at all.
  tmp.write("src/Ex.zorv", "module Ex\n\nimport B\nimport D\nimport Absent\n\nexercises\n\nexercise\nf : Int\nf = 1\n");
  tmp.write("src/B.zorv", "module B\n\nimport C\nimport Ex\n\nb : Int\nb = 2\n");
  tmp.write("src/C.zorv", "module C\n\nimport B\n\nc : Int\nc = 3\n");
  tmp.write("src/D.zorv", "module D\n\nd : Int\nd = 4\n");
  tmp.write("src/Unused.zorv", "module Unused\n\nu : Int\nu = 5\n");
  const auto world = reference_world(teaching_test::syntax(), tmp.path() + "/src");
  ASSERT_TRUE(world);
  auto entries = Seal::unpack_support(*world);
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::vector<std::string> names;
  for (const auto& [name, text] : entries.value()) names.push_back(name);
  // Ex holds the exercises, so it goes under exported, and B's import of it does not add it again
  // under given. B and D are direct imports, C comes through B. Absent is left out without an
  // error, and so is Unused, which nothing imports.
  EXPECT_EQ(names, (std::vector<std::string>{"exported/Ex.zorv", "given/B.zorv", "given/C.zorv", "given/D.zorv"}));
  // Index 2 is given/C.zorv; the module's text is packed unchanged.
  EXPECT_EQ(entries.value()[2].second, read(tmp.path() + "/src/C.zorv"));

  tmp.write("plain/A.zorv", "module A\n\na : Int\na = 1\n");
  // A directory whose module has no exercise gives no world at all, not an empty one.
  EXPECT_FALSE(reference_world(teaching_test::syntax(), tmp.path() + "/plain"));
}

TEST(SujetDeps, ManifestPointedAtTheCopies) {
  const std::vector<std::string> names{"outils", "formes"};
  struct Case {
    const char* manifest;
    std::vector<std::string> names;
    const char* expected;
  };
  // Without a [dependencies] section one is appended. With one, its entries are replaced in place:
  // old disappears, the two names take its position in the order given, and the indented [build]
  // line stays as it was. A last line without a newline gains one. With no names, no section is
  // created.
  const std::vector<Case> cases = {
      {"[project]\nname = \"p-sujet\"\n", names,
       "[project]\nname = \"p-sujet\"\n\n\n[dependencies]\noutils = { path = \"vendor/outils\" }\n"
       "formes = { path = \"vendor/formes\" }\n"},
      {"[dependencies]\nold = { git = \"u\", tag = \"v1\" }\n  [build]  \nsrc = \"src\"", names,
       "[dependencies]\noutils = { path = \"vendor/outils\" }\nformes = { path = \"vendor/formes\" }\n\n"
       "  [build]  \nsrc = \"src\"\n"},
      {"[project]\nname = \"p\"\n", {}, "[project]\nname = \"p\"\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_deps_to_paths(c.manifest, c.names), c.expected) << c.manifest;
}

TEST(SujetDeps, DependenciesCopiedUnderVendor) {
  InScratch s;
  s.tmp.write("corr/zorv.toml", "[project]\nname = \"p\"\n\n[dependencies]\noutils = { path = \"../outils\" }\n");
  s.tmp.write("out/zorv.toml", "[project]\nname = \"p-sujet\"\n\n[dependencies]\noutils = { path = \"../outils\" }\n");
  // A lock file already in the output, which must be gone after the copy; the one in outils must
  // not be brought along.
  s.tmp.write("out/zorv.lock", "lock\n");
  s.tmp.write("outils/src/Outils.zorv", "module Outils\n");
  s.tmp.write("outils/src/deep/Aide.zpack", "pack\n");
  s.tmp.write("outils/README.md", "readme\n");
  s.tmp.write("outils/zorv.lock", "lock\n");
  s.tmp.write("git-dep/Lib.zorv", "module Lib\n");
  // The first list pairs a name with its directory. The second gives names alone, whose
  // directories are looked up in the third: lib is found at git-dep/.
  const Dependencies deps{{{"outils", "corr/../outils"}}, {"lib"}, {{"lib", "git-dep/"}}};
  auto copied = vendor_dependencies(deps, "corr", "out");
  ASSERT_TRUE(copied.ok()) << copied.error();
  // Copying keeps the subdirectories and takes .zorv and .zpack files; README.md and the lock file
  // stay behind.
  EXPECT_EQ(read("out/vendor/outils/src/Outils.zorv"), "module Outils\n");
  EXPECT_EQ(read("out/vendor/outils/src/deep/Aide.zpack"), "pack\n");
  EXPECT_EQ(read("out/vendor/lib/Lib.zorv"), "module Lib\n");
  EXPECT_FALSE(fs::exists("out/vendor/outils/README.md"));
  EXPECT_FALSE(fs::exists("out/vendor/outils/zorv.lock"));
  EXPECT_FALSE(fs::exists("out/zorv.lock"));
  // Both kinds of dependency end up as paths under vendor/. The old ../outils path is replaced,
  // since it pointed outside the subject.
  EXPECT_EQ(read("out/zorv.toml"), "[project]\nname = \"p-sujet\"\n\n[dependencies]\nlib = { path = \"vendor/lib\" }\n"
                                   "outils = { path = \"vendor/outils\" }\n\n");

  struct Refused {
    Dependencies deps;
    const char* error;
  };
  // In the first case autre has no directory in the third list. In the second, nowhere does not
  // exist and zed was never resolved, and one message names both. The last two have an existing
  // directory but a name that would leave vendor/ or nest inside it.
  const std::vector<Refused> refused = {
      {{{}, {"lib", "autre"}, {{"lib", "git-dep"}}},
       "dépendance(s) non résolue(s) : autre — le sujet serait livré sans elles"},
      {{{{"outils", "nowhere"}}, {"zed"}, {}},
       "dépendance(s) non résolue(s) : outils, zed — le sujet serait livré sans elles"},
      {{{{"..", "outils"}}, {}, {}}, "dépendance « .. » : ce nom ne peut pas être un dossier de vendor/"},
      {{{{"a/b", "outils"}}, {}, {}}, "dépendance « a/b » : ce nom ne peut pas être un dossier de vendor/"},
  };
  for (const Refused& r : refused) {
    auto got = vendor_dependencies(r.deps, "corr", "out");
    ASSERT_FALSE(got.ok()) << r.error;
    EXPECT_EQ(got.error(), r.error);
  }
  EXPECT_FALSE(fs::exists("vendor"));
  EXPECT_FALSE(fs::exists("b"));
  // Without a manifest in the correction there is nothing to copy.
  EXPECT_TRUE(vendor_dependencies(refused[0].deps, "outils/src", "out").ok());
}

TEST(SujetRoles, FilesOfASubject) {
  // Contents are empty except in the last manifest, so roles follow from the paths and from the
  // readonly list there.
  const std::vector<Named> tree = {
      {"src/Listes.zorv", ""},  {"src/Outils.zorv", ""},     {"src/Test.ztest", ""},
      {"src/Reference.zpack", ""}, {"vendor/lib/Lib.zorv", ""}, {"vendor/lib/zorv.toml", ""},
      {"zorv.lock", ""},
      {"zorv.toml", "[project]\nname = \"l-sujet\"\n\n[sujet]\nreadonly = [\"Outils.zorv\"]\n"},
  };
  std::string got;
  for (const auto& [path, role] : roles_of_subject(tree)) got += role_to_string(role) + " " + path + "\n";
  // Outils.zorv is matched by its base name. Both .ztest and .zpack are sealed. Under vendor/ a
  // source is support, but a zorv.toml there is still a manifest.
  EXPECT_EQ(got,
            "editable src/Listes.zorv\nreadonly src/Outils.zorv\nsealed src/Test.ztest\nsealed src/Reference.zpack\n"
            "support vendor/lib/Lib.zorv\nmanifest vendor/lib/zorv.toml\nmanifest zorv.lock\nmanifest zorv.toml\n");
  // Writing a role and reading it back must give the same role; the spelling is lower-case, so
  // "Sealed" is refused below.
  for (Role r : {Role::Manifest, Role::Editable, Role::Readonly, Role::Sealed, Role::Support})
    EXPECT_EQ(role_of_string(role_to_string(r)), r);
  EXPECT_FALSE(role_of_string("Sealed"));
}

TEST_F(SujetWithSyntax, QueryableReferenceIsPackedWithItsWorld) {
  InScratch s;
  // The interrogeable policy is what asks for a packed reference with its world.
  s.tmp.write("corr/zorv.toml", "[project]\nname = \"listes\"\n\n[sujet]\nreference = \"interrogeable\"\n");
  s.tmp.write("corr/src/Listes.zorv",
              "module Listes\n\nimport Aide\n\nexercises\n\nexercise\nsomme : List Int -> Int\nsomme [] = 0\n"
              "somme (x :: xs) = un x + somme xs\n");
  s.tmp.write("corr/src/Aide.zorv", "module Aide\n\nun : Int -> Int\nun x = x\n");
  const errors::Catalog catalog = errors::Catalog::load_from_string("").value();
  // The project declares no dependencies, so the lookup can answer with an empty set whatever it
  // is asked.
  const Dependency_lookup none = [](const std::string&) { return Dependencies{}; };
  auto built = build_sujet(teaching_test::syntax_ptr(), catalog, none, {}, "corr", "corr-sujet");
  ASSERT_TRUE(built.ok()) << built.error();
  // The reference must not be readable as a plain source next to the pack that holds it.
  EXPECT_FALSE(fs::exists("corr-sujet/src/Reference.zorv"));
  auto bundle = Seal::unpack_support(read("corr-sujet/src/Reference.zpack"));
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  ASSERT_EQ(bundle.value().size(), 2u);
  EXPECT_EQ(bundle.value()[0].first, "Reference.zorv");
  EXPECT_TRUE(bundle.value()[0].second.starts_with("module Reference\n")) << bundle.value()[0].second;
  EXPECT_EQ(bundle.value()[1].first, "Reference.world");
  // The second entry is itself a pack in the same format, so it has to be unpacked again to reach
  // the modules.
  auto world = Seal::unpack_support(bundle.value()[1].second);
  ASSERT_TRUE(world.ok()) << world.error();
  ASSERT_EQ(world.value().size(), 2u);
  // Listes has the exercise and is exported; Aide, which it imports, is given with its text
  // unchanged.
  EXPECT_EQ(world.value()[0].first, "exported/Listes.zorv");
  EXPECT_EQ(world.value()[1], (Seal::Module{"given/Aide.zorv", read("corr/src/Aide.zorv")}));
}

}  // namespace
}  // namespace zorv::Sujet
