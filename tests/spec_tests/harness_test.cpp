// Harness texts: what of the file goes in, the merged imports and the namespace block.
#include <gtest/gtest.h>

#include "spec_tests/harness.h"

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

}  // namespace
}  // namespace zorv
