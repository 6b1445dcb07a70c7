// Comment attachment: the facts recorded for each comment and the per-declaration buckets.
#include "formatter/trivia.h"

#include <gtest/gtest.h>

#include "format_fixture.h"
#include "formatter/format.h"

namespace zorv {
namespace {

using format_test::read;

// The expected values for one comment, compared field by field with the CommentTrivia read from
// the source.
struct Fact {
  std::string text;
  // True after a token on the same line, and also after the last token of the text even on a line
  // of its own, as "-- last" shows.
  bool trailing;
  // How many tokens come before the comment: `x = 1` gives 3, and the line break after it adds
  // none.
  int token_index;
  bool blank_before;
  bool blank_after;
};

// The text is stored without the spaces that end its line, so "-- spaces after   " is recorded as
// "-- spaces after".
TEST(Trivia, FactsOfEachComment) {
  struct Case {
    std::string source;
    std::vector<Fact> facts;
  };
  const std::vector<Case> cases = {
      {"x = 1\n", {}},
      {"-- top\nx = 1\n", {{"-- top", false, 0, false, false}}},
      {"\n-- top\nx = 1\n", {{"-- top", false, 0, false, false}}},  // one newline: no blank line
      {"\n\n-- top\nx = 1\n", {{"-- top", false, 0, true, false}}},
      {"x = 1  -- one\ny = 2\n", {{"-- one", true, 3, false, false}}},
      {"x = 1\n-- last\n", {{"-- last", true, 3, false, false}}},  // after the last token
      {"-- a\n\n-- b\n", {{"-- a", false, 0, false, true}, {"-- b", false, 0, true, false}}},
      {"x = 1\n\n-- mid\n\ny = 2\n", {{"-- mid", false, 3, true, true}}},
      {"x = {- in -} 1\n", {{"{- in -}", true, 2, false, false}}},
      {"x = 1  -- spaces after   \ny = 2\n", {{"-- spaces after", true, 3, false, false}}},
  };
  for (const Case& c : cases) {
    const std::vector<CommentTrivia> got = read(c.source).parsed.trivia;
    // The loop indexes both lists by the same i, so a count mismatch has to end the test first.
    ASSERT_EQ(got.size(), c.facts.size()) << c.source;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.facts[i].text) << c.source;
      EXPECT_EQ(got[i].trailing, c.facts[i].trailing) << c.source << " #" << i;
      EXPECT_EQ(got[i].token_index, c.facts[i].token_index) << c.source << " #" << i;
      EXPECT_EQ(got[i].blank_before, c.facts[i].blank_before) << c.source << " #" << i;
      EXPECT_EQ(got[i].blank_after, c.facts[i].blank_after) << c.source << " #" << i;
    }
  }
}

// Spaces between two newlines do not matter, a start before the text is accepted, and the range
// from 1 to 2 holds a single newline, which is no blank line.
TEST(Trivia, HasBlankLineCountsNewlinesOnly) {
  EXPECT_FALSE(Trivia::has_blank_line("a\nb", 0, 3));
  EXPECT_TRUE(Trivia::has_blank_line("\n  \n", -5, 4));
  EXPECT_FALSE(Trivia::has_blank_line("\n\n", 1, 2));
}

TEST(Trivia, FingerprintsAreSortedAndSeeTokenMoves) {
  // Sorted by text, so "-- a" comes first although it is written second.
  const auto a = Trivia::fingerprints(read("-- z\nx = f y  -- a\n").parsed.trivia);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(std::get<0>(a[0]), "-- a");
  EXPECT_EQ(std::get<0>(a[1]), "-- z");
  // An added pair of parentheses puts more tokens before the comment.
  const auto b = Trivia::fingerprints(read("-- z\nx = f (y)  -- a\n").parsed.trivia);
  // The texts agree, but "-- a" follows 4 tokens in the first source and 6 in the second.
  EXPECT_NE(a, b);
}

// Buckets, by the start offsets of the comments in each.
TEST(Trivia, BucketsOfDeclarations) {
  const std::string src =
      "-- lead f\n"
      "f x\n"
      "  | x > 0 = 1  -- inside f\n"
      "  | otherwise = 0  -- trails f\n"
      "-- lead g\n"
      "g = 2  -- trails g\n"
      "-- orphan\n";
  // "-- inside f" ends a line while f still has a guard to come, so it is interior. "-- trails f"
  // stands behind f's last token, and "-- lead g" has its own line before g and goes to the next
  // declaration.
  const Format_source::Read r = read(src);
  const Pretty::Bucketed b = Pretty::bucket_comments(r.parsed.program.decls, r.parsed.trivia);
  auto texts = [](const std::vector<CommentTrivia>& cs) {
    std::vector<std::string> t;
    for (const auto& c : cs) t.push_back(c.text);
    return t;
  };
  using V = std::vector<std::string>;
  ASSERT_EQ(b.buckets.size(), 2u);
  EXPECT_EQ(texts(b.buckets[0].leading), V{"-- lead f"});
  EXPECT_EQ(texts(b.buckets[0].interior), V{"-- inside f"});
  EXPECT_EQ(texts(b.buckets[0].trailing), V{"-- trails f"});
  EXPECT_EQ(texts(b.buckets[1].leading), V{"-- lead g"});
  EXPECT_EQ(texts(b.buckets[1].trailing), V{"-- trails g"});
  // This comment follows the last token, where the facts above report `trailing` as true, yet it
  // must not land in g's trailing bucket: it stands on its own line.
  EXPECT_EQ(texts(b.orphans), V{"-- orphan"});

  // Without declarations every comment is an orphan, beside one empty bucket.
  const Format_source::Read only = read("-- a\n-- b\n");
  const Pretty::Bucketed ob = Pretty::bucket_comments(only.parsed.program.decls, only.parsed.trivia);
  EXPECT_EQ(ob.buckets.size(), 1u);
  EXPECT_EQ(texts(ob.orphans), (V{"-- a", "-- b"}));
  for (const auto& c : only.parsed.trivia) {
    EXPECT_EQ(c.token_index, 0);
    // With no token in the text there is nothing to trail, even for the last comment.
    EXPECT_FALSE(c.trailing);
  }
}

}  // namespace
}  // namespace zorv
