// The plan of a correction project and its carrying out: roles, kept types, masking of the
// delivered sources only, the rewritten manifest, and the support bundle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "errors/catalog.h"
#include "sealed/seal.h"
#include "teaching/exercise.h"
#include "teaching/exercise_project.h"
#include "teaching_fixture.h"
#include "test_support/test_support.h"

namespace zorv::Exercise {
namespace {

namespace fs = std::filesystem;
using teaching_test::syntax;

// Shared by the plan test, which reads it from memory, and the strip test, which writes it to
// disk. The std::map sorts by path, so the order runs from p/src/Help.zorv to p/zorv.toml; the
// assertions on the plan's actions depend on that.
const std::map<std::string, std::string>& project() {
  static const std::map<std::string, std::string> files = {
      {"p/zorv.toml",
       "[project]\nname = \"shapes\"\n\n[sujet]\ntests = { \"Seal.zorv\" = \"scelle\" }\nhidden = [\"Help.zorv\"]\n"
       "readonly = [\"Util.zorv\"]\nproprietes = \"masquees\"\n"},
      {"p/src/Shapes.zorv",
       "module Shapes\n\nexercises\n\nexercise\ndata Shape = Dot | Line Int\n\nexercise\nsize : Shape -> Int\n"
       "  properties\n    forall k. size (Line k) === k\nsize Dot = 0\nsize (Line n) = n\n"},
      {"p/src/Util.zorv", "module Util\n\nid : Int -> Int\nid n = n\n"},
      {"p/src/Help.zorv", "module Help\n\nmk : Int -> Shape\nmk n = Line n\n"},
      {"p/tests/Test.zorv", "t : Int\nt = 1\n  properties\n    forall k. k === k\n"},
      {"p/tests/Seal.zorv", "s : Int\ns = 2\n"},
  };
  return files;
}

// Takes the place of a disk read: a path outside project() yields an error built from the path,
// which the last assertions of the plan test expect back unchanged.
Reader memory_reader() {
  return [](const std::string& path) -> Result<std::string> {
    auto it = project().find(path);
    if (it == project().end()) return Err(path + ": No such file or directory");
    return it->second;
  };
}

std::vector<std::string> paths() {
  std::vector<std::string> out;
  for (const auto& [path, text] : project()) out.push_back(path);
  return out;
}

TEST(ProjectPlan, RolesDecisionsAndManifest) {
  auto planned = plan_du_projet(syntax(), "p", project().at("p/zorv.toml"), memory_reader(), paths());
  ASSERT_TRUE(planned.ok()) << planned.error();
  const ProjectPlan& plan = planned.value();
  // Help.zorv, a hidden module, builds a Line: Shape keeps its constructors.
  ASSERT_EQ(plan.decisions.size(), 1u);
  // Only Line is reported. Dot is used by Shapes.zorv itself, in the body of size, and that use
  // does not count as a remaining reference.
  EXPECT_TRUE(plan.decisions[0].keep);
  EXPECT_EQ(plan.decisions[0].still_referenced, std::vector<std::string>{"Line"});
  // One line per action: path, role, then a word for the outcome and for the manifest when
  // present. Comparing a single string checks the order, the roles and the absence of an outcome
  // at once.
  std::string got;
  std::map<std::string, std::string> subjects;
  for (const FileAction& a : plan.actions) {
    got += a.path + " " + Sujet_manifest::nom_du_sort(a.role);
    if (a.outcome) {
      // get_if returns null when the outcome holds something other than a Plan, which prints as
      // refused. A file with no outcome, such as the hidden Help.zorv, gets neither word.
      const auto* p = std::get_if<Sujet_plan::Plan>(&*a.outcome);
      got += p ? " stripped" : " refused";
      if (p) subjects[a.path] = p->sujet;
    }
    if (a.manifest) got += " manifest";
    got += "\n";
  }
  EXPECT_EQ(got,
            "p/src/Help.zorv support-scelle\n"
            "p/src/Shapes.zorv livre stripped\n"
            "p/src/Util.zorv livre stripped\n"
            "p/tests/Seal.zorv tests-scelles stripped\n"
            "p/tests/Test.zorv tests-lisibles stripped\n"
            "p/zorv.toml manifeste-reecrit manifest\n");
  // The delivered source is masked and keeps its constructors; test files are never masked.
  EXPECT_EQ(subjects["p/src/Shapes.zorv"],
            "module Shapes\n\n\ndata Shape = Dot | Line Int\n\n"
            "-- ── Exercice 1 ───────────────────────────────────────────────\nsize : Shape -> Int\n");
  // The file has a properties block of its own, and it survives although the manifest says
  // proprietes = "masquees".
  EXPECT_EQ(subjects["p/tests/Test.zorv"], project().at("p/tests/Test.zorv"));
  // The manifest sorts last by path, hence back(). The name gains -sujet, and readonly keeps
  // Util.zorv and gains the visible Test.zorv. The sealed and hidden files are not named, and
  // neither tests, hidden nor proprietes is carried over.
  EXPECT_EQ(*plan.actions.back().manifest,
            "[project]\nname = \"shapes-sujet\"\n\n[sujet]\nreadonly = [\"Util.zorv\", \"Test.zorv\"]\n");

  // With no manifest and one path the reader does not know, planning fails as a whole, and the
  // reader's message comes through without any prefix.
  auto unreadable = plan_du_projet(syntax(), "p", std::nullopt, memory_reader(), {"p/Gone.zorv"});
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "p/Gone.zorv: No such file or directory");
}

// Moves the whole process into a private directory for the life of the object, so relative paths
// such as p/ and out resolve there. Process id and test name keep parallel runs apart.
struct Project_scratch {
  fs::path root;
  std::string old_cwd;
  Project_scratch() {
    root = fs::temp_directory_path() / ("zorv-project-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // Saved before the change of directory; the destructor needs it to leave root before deleting
    // it.
    old_cwd = fs::current_path().string();
    fs::current_path(root);
  }
  ~Project_scratch() {
    fs::current_path(old_cwd);
    fs::remove_all(root);
  }
};

const errors::Catalog& en_catalog() {
  static errors::Catalog c =
      std::move(errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value());
  return c;
}

TEST(ProjectStrip, BundleHoldsHiddenModulesByName) {
  Project_scratch s;
  // Writes the in-memory project at the same relative paths, creating the parent first because src
  // and tests do not exist yet.
  for (const auto& [path, text] : project()) {
    ASSERT_TRUE(mkdir_p(fs::path(path).parent_path().string()).ok());
    ASSERT_TRUE(write_file(path, text).ok());
  }
  // A second hidden module of the same base name, and an exercise that leaves a comment where
  // its solution was: that file is refused, the others are written.
  ASSERT_TRUE(mkdir_p("p/lib").ok());
  ASSERT_TRUE(write_file("p/lib/Help.zorv", "module Other\n").ok());
  ASSERT_TRUE(write_file("p/src/Bad.zorv", "exercises\n\nexercise\nf : Int\n-- idea\nf = 1\n").ok());
  auto comments = commentaires_du_projet(syntax(), "p/");
  ASSERT_FALSE(comments.ok());
  EXPECT_EQ(comments.error().rfind("src/Bad.zorv:5 : ce commentaire est à l'endroit de la solution de `f`", 0), 0u)
      << comments.error();
  // Capture covers just the call, so that messages from failed assertions are not swallowed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = strip_project(false, syntax(), en_catalog(), "p/", "out");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // One refused file makes the status 1 even though the others are written.
  EXPECT_EQ(status, 1) << out << err;
  // The one block counted is that of size in Shapes.zorv; the properties block in Test.zorv adds
  // nothing to the number.
  EXPECT_NE(out.find("  mask  [sujet] proprietes = \"masquees\" — 1 bloc(s) `properties` retiré(s) du sujet\n"),
            std::string::npos)
      << out;
  // Eight matches the six files of project() plus the two added above, so the refused file is
  // counted too. The trailing slash of p/ is gone from the message.
  EXPECT_NE(out.find("exercise strip: p -> out (8 file(s), 2 stubbed)\n"), std::string::npos) << out;
  EXPECT_NE(err.find("  REFUS — src/Bad.zorv:5 : ce commentaire"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("out/src/Bad.zorv"));
  EXPECT_TRUE(fs::exists("out/src/Shapes.zorv"));
  EXPECT_FALSE(fs::exists("out/src/Help.zorv"));

  auto bundle = read_file("out/src/Support.zpack");
  ASSERT_TRUE(bundle.ok());
  auto modules = Seal::unpack_support(bundle.value());
  ASSERT_TRUE(modules.ok()) << modules.error();
  // The order of the two Help.zorv files depends on the directory walk, so the test asks walk()
  // instead of assuming one. Comparing the iterators tells which path was listed first.
  const std::vector<std::string> walked = walk("p").value();
  const bool lib_first = std::find(walked.begin(), walked.end(), "p/lib/Help.zorv") <
                         std::find(walked.begin(), walked.end(), "p/src/Help.zorv");
  // Equal names: the one listed later comes first.
  const std::string later = lib_first ? project().at("p/src/Help.zorv") : "module Other\n";
  const std::string earlier = lib_first ? "module Other\n" : project().at("p/src/Help.zorv");
  // Both entries carry the bare name Help.zorv, without directory, and neither replaces the other.
  EXPECT_EQ(modules.value(), (std::vector<Seal::Module>{{"Help.zorv", later}, {"Help.zorv", earlier}}));

  // Once the refused file is gone the same check passes, this time with the directory given
  // without its slash.
  ASSERT_TRUE(fs::remove("p/src/Bad.zorv"));
  EXPECT_TRUE(commentaires_du_projet(syntax(), "p").ok());
}

}  // namespace
}  // namespace zorv::Exercise
