// Edit distance, the choice of a suggestion and keyword typos.
#include "common/suggest.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks how a mistyped word is matched to a likely intended one. An edit distance measures how
// far two words are apart, a bound that depends on their length limits it, and a word that extends
// the written one is recognised separately. The choice among candidates and the keyword check are
// tested on their results.
TEST(Suggest, OsaDistance) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Swapping two neighbours is one edit, as in then and tehn. A swapped pair may not be edited
  // again, so ca to abc costs 3 rather than 2.
  const Case cases[] = {
      {"length", "length", 0}, {"", "abc", 3},  {"abc", "", 3},        {"then", "tehn", 1},
      {"ca", "abc", 3},        {"kitten", "sitting", 3}, {"ab", "ba", 1}, {"abcd", "acbd", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Suggest::osa_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Suggest, TypoBoundAndSuperWords) {
  // The shorter word sets the bound: four letters allow 1 edit and five allow 2, though the other
  // word has eight.
  EXPECT_EQ(Suggest::name_typo_max("abcd", "abcdefgh"), 1);
  EXPECT_EQ(Suggest::name_typo_max("abcde", "abcdefgh"), 2);
  EXPECT_TRUE(Suggest::is_super_word("x", "xs"));
  EXPECT_FALSE(Suggest::is_super_word("xs", "xs"));
  EXPECT_FALSE(Suggest::is_super_word("xs", "ys1"));
}

TEST(Suggest, Closest) {
  struct Case {
    const char* written;
    std::vector<std::string> candidates;
    std::optional<std::string> want;
  };
  // For x, both y and xs are one edit away, and xs wins because it extends x. With xz and xw
  // level, the first listed wins.
  const Case cases[] = {
      {"lenght", {"length", "strength"}, "length"},
      {"x", {"y", "xs"}, "xs"},
      {"xy", {"xz", "xw"}, "xz"},
      {"foo", {"fo$o", "foo"}, std::nullopt},      // compiler-made and identical names skipped
      {"<+>", {"<+", "<+>>"}, std::nullopt},       // operators get nothing
      {"abcdef", {"abcxyz", "abdcfe"}, std::nullopt},  // two edits away
      {"mpa", {"map"}, "map"},
      {"", {"a"}, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Suggest::closest(c.written, c.candidates), c.want) << c.written;
}

TEST(Suggest, KeywordTypo) {
  for (const char* w : {"Then", "thne", "tehn", "THEN", "the"}) EXPECT_TRUE(Suggest::keyword_typo(w, "then")) << w;
  // The exact keyword is no typo of itself, and tin is two edits away from then.
  for (const char* w : {"then", "tin", "else"}) EXPECT_FALSE(Suggest::keyword_typo(w, "then")) << w;
}

}  // namespace
}  // namespace zorv
