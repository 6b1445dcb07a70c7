// System effect labels and aliases.
#include "common/effect_labels.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Effect_labels, AliasesAndAtoms) {
  std::vector<std::string> files{"FileRead", "FileWrite"};
  EXPECT_EQ(Effect_labels::expand_effect_alias("FS"), files);
  EXPECT_EQ(Effect_labels::expand_effect_alias("FileSystem"), files);
  // A name that is not an alias gives no value, rather than a list holding the name itself, so a
  // caller has to test the result before using it.
  EXPECT_FALSE(Effect_labels::expand_effect_alias("Stdin").has_value());
  EXPECT_EQ(Effect_labels::expand_effect_alias("IO")->size(), 8u);
  EXPECT_FALSE(Effect_labels::is_effect_atomic("IO"));
  EXPECT_TRUE(Effect_labels::is_effect_atomic("Env"));
  EXPECT_TRUE(Effect_labels::is_effect_alias("Console"));
  EXPECT_TRUE(Effect_labels::launcher_handles("Mut"));
  EXPECT_TRUE(Effect_labels::launcher_handles("Clock"));
  EXPECT_FALSE(Effect_labels::launcher_handles("State"));
  // FS is still accepted as an alias, with the same expansion as FileSystem, but is kept out of
  // the list meant for display.
  for (const auto& [alias, labels] : Effect_labels::display_aliases()) EXPECT_NE(alias, "FS");
}

}  // namespace
}  // namespace zorv
