// Harness texts: what of the file goes in, the merged imports and the namespace block.
#include <gtest/gtest.h>

#include "eval/eval.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "sealed/harness.h"
#include "test_support/test_support.h"
#include "prelude_env.h"

namespace zorv {
namespace {

TEST(Harness, FileCodeImportsAndNamespaceBlock) {
  const std::string source =
      "module Etudiant\n"
      "import Data.List\n"
      "\n"
      "pub double : Int -> Int\n"
      "double x = x + x\n"
      "  examples\n"
      "    double 2 === 4\n";
  Harness::Link_texts link{"abc123", {"double : Int -> Int", "pair : a\n  -> (a, a)"}, {"import Data.List", "import Tri"}};
  EXPECT_EQ(Harness::linked_harness("Reference", source, link),
            "import Data.List\n"
            "import Tri\n"
            "\n"
            "double : Int -> Int\n"
            "double x = x + x\n"
            "\n"
            "\n"
            "\n"
            "-- Reference abc123\n"
            "namespace Reference\n"
            "  double : Int -> Int\n"
            "  pair : a\n"
            "    -> (a, a)");
  // Without signatures: no block, no comment line.
  EXPECT_EQ(Harness::linked_harness("Reference", "f = 1\n", {"h", {}, {}}), "f = 1\n");
}

TEST(Harness, HeadingLines) {
  for (const char* yes : {"# Title", "## Part", "#\tno"})
    EXPECT_EQ(Harness::is_heading(yes), std::string(yes) != "#\tno") << yes;
  EXPECT_FALSE(Harness::is_heading("#"));
  EXPECT_FALSE(Harness::is_heading("#x"));
}

// A test written against Reference runs against the student's own code, kept in a world of
// that name beside a file that defines the same function differently.
TEST(Harness, SolutionHarnessRunsTheStudentsCodeUnderTheWorldsName) {
  testing_support::TempDir dir;
  const std::string unit = dir.path() + "/Test.zorv";
  const std::string solution = "module Etudiant\n\ndouble : Int -> Int\ndouble x = x * 2 + 1\n";
  const std::string test = "double : Int -> Int\ndouble x = x\n\nmain : Int\nmain = Reference.double 10 + double 1\n";
  World::reset_caches();
  const Harness::Linked h =
      Harness::solution_harness(testing_support::fresh_prelude_env(), unit, "Reference", test, solution);
  EXPECT_NE(h.text.find("namespace Reference\n  double : Int -> Int"), std::string::npos) << h.text;
  auto compiled = Pipeline::compile_program(*h.env, unit, h.text);
  Pipeline::take_warnings();
  ASSERT_TRUE(compiled.ok());
  auto value = Eval::eval(compiled.value().program, RunLimits{});
  ASSERT_TRUE(value.ok());
  ASSERT_TRUE(value.value().is_small_int());
  EXPECT_EQ(value.value().small(), 22);
  World::reset_caches();
}

}  // namespace
}  // namespace zorv
