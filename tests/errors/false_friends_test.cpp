// The false-friend table.
#include "errors/false_friends.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks the table that links a foreign spelling such as return or // to a message variant, a zorv
// form and sometimes a replacement token. Matching is on the exact text, so a capital or a leading
// space misses.
TEST(False_friends, ExactTextLookups) {
  EXPECT_EQ(False_friends::variant_of("return"), std::optional<std::string>("false_friend_return"));
  EXPECT_FALSE(False_friends::variant_of("Return").has_value());
  EXPECT_FALSE(False_friends::variant_of(" return").has_value());
  EXPECT_EQ(False_friends::variant_of("//"), std::optional<std::string>("false_friend_slash_comment"));
  // The comment openers have a variant but are not names, so the name lookup leaves them out and
  // still answers for elif.
  EXPECT_FALSE(False_friends::name_variant_of("//").has_value());
  EXPECT_FALSE(False_friends::name_variant_of("/*").has_value());
  EXPECT_EQ(False_friends::name_variant_of("elif"), std::optional<std::string>("false_friend_elif"));
  auto bang = False_friends::lookup("!");
  ASSERT_TRUE(bang);
  EXPECT_EQ(bang->zorv_form, "not x");
  EXPECT_EQ(bang->token_fix, std::optional<std::string>("not "));
}

TEST(False_friends, VariantsAndTokenFixes) {
  // Comparing vectors fixes the order of the variants as well as their set.
  EXPECT_EQ(False_friends::all_variants(),
            (std::vector<std::string>{"false_friend_return", "false_friend_bang", "false_friend_slash_comment",
                                      "false_friend_block_comment", "false_friend_def", "false_friend_elif"}));
  EXPECT_EQ(False_friends::token_of_variant("false_friend_bang"), std::optional<std::string>("not "));
  // A known variant without a token and an unknown variant give the same empty answer.
  EXPECT_FALSE(False_friends::token_of_variant("false_friend_def").has_value());
  EXPECT_FALSE(False_friends::token_of_variant("no_such_variant").has_value());
}

}  // namespace
}  // namespace zorv
