// Prior-language settings.
#include "common/langs_dict.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Langs_dict, ParseSetting) {
  std::vector<std::string> all8 = Langs_dict::all();
  EXPECT_EQ(Langs_dict::parse_setting("  ALL ").value(), all8);
  EXPECT_TRUE(Langs_dict::parse_setting(" none").value().empty());
  EXPECT_TRUE(Langs_dict::parse_setting("").value().empty());
  // The result follows the order of the known languages, not the input's: Python comes first
  // though written second. Case is ignored, so the second Haskell is a duplicate and is dropped.
  EXPECT_EQ(Langs_dict::parse_setting("haskell, python, Haskell").value(),
            (std::vector<std::string>{"Python", "Haskell"}));
  auto cobol = Langs_dict::parse_setting("Python, Cobol ");
  ASSERT_FALSE(cobol.ok());
  // The error is just the unknown name, trimmed, for the caller to build a message around.
  EXPECT_EQ(cobol.error(), "Cobol");
  auto trailing = Langs_dict::parse_setting("Python,");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error(), "");
  EXPECT_EQ(Langs_dict::of_string(" ocaml "), std::optional<std::string>("OCaml"));
  EXPECT_EQ(Langs_dict::file("Python"), "langs/Python.zorv");
}

}  // namespace
}  // namespace zorv
