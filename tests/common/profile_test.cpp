// Language profiles.
#include "common/profile.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks that profile names parse in any letter case, that a leading space or an unknown word
// gives no profile, and that each listed spelling comes back unchanged after parsing and printing.
TEST(Profile, ParsesCaseInsensitivelyWithoutTrimming) {
  EXPECT_EQ(Profile::of_string("FULL"), std::optional<Profile>(Profile::full));
  EXPECT_EQ(Profile::of_string("Beginner"), std::optional<Profile>(Profile::beginner));
  EXPECT_FALSE(Profile::of_string(" full").has_value());
  EXPECT_FALSE(Profile::of_string("expert").has_value());
  EXPECT_EQ(Profile::default_profile(), Profile::full);
  for (auto s : Profile::spellings()) EXPECT_EQ(Profile::to_string(*Profile::of_string(s)), s);
  EXPECT_EQ(Profile::to_string(Profile::effectful), "effectful");
}

}  // namespace
}  // namespace zorv
