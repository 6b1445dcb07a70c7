// Removal of private comments: whole lines, trailing comments, blocks, and what stays.
#include <gtest/gtest.h>

#include "sealed/private_comments.h"
#include "syntax_def/syntax_def.h"

namespace zorv {
namespace {

// Checks that stripping removes private comments along with the gap they would leave, and keeps
// ordinary comments. Each case strips a short source under the default syntax and compares the
// whole text, so line endings and blanks count too. The last test covers the helpers that find the
// bounds of a line.
TEST(PrivateComments, StripTable) {
  auto syntax = Syntax_def::load_default();
  ASSERT_TRUE(syntax.ok());
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"x = 1\n--! teacher note\ny = 2\n", "x = 1\ny = 2\n"},
      {"x = 1\n  --! indented note\ny = 2\n", "x = 1\ny = 2\n"},
      {"x = 1\n--! last line", "x = 1\n"},
      {"x = 1 \t--! why it is 1\ny = 2\n", "x = 1\ny = 2\n"},
      {"x = 1\n{-! a\n   long\n   note -}\ny = 2\n", "x = 1\ny = 2\n"},
      {"x = {-! hidden -} 1\n", "x = 1\n"},
      {"x = 1 -- kept\n{- kept -}\n", "x = 1 -- kept\n{- kept -}\n"},
      {"x = 1\r\n--! note\r\ny = 2\r\n", "x = 1\r\ny = 2\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Private_comments::strip(*syntax.value(), "T.zorv", c.in), c.out) << c.in;
}

// The comment after the definition goes together with the blank before it, while the one under
// examples stays, as the text of a spec block is kept exactly.
TEST(PrivateComments, SpecBlocksAreLeftAlone) {
  auto syntax = Syntax_def::load_default();
  ASSERT_TRUE(syntax.ok());
  const std::string text =
      "sq : Int -> Int\n"
      "sq x = x * x --! trivial\n"
      "  examples\n"
      "    sq 2 === 4 --! inside a spec block\n"
      "\n"
      "main = sq 3\n";
  const std::string want =
      "sq : Int -> Int\n"
      "sq x = x * x\n"
      "  examples\n"
      "    sq 2 === 4 --! inside a spec block\n"
      "\n"
      "main = sq 3\n";
  EXPECT_EQ(Private_comments::strip(*syntax.value(), "T.zorv", text), want);
}

TEST(PrivateComments, LineBounds) {
  const std::string t = "ab\ncd\n";
  EXPECT_EQ(Private_comments::line_start(t, 4), 3);
  EXPECT_EQ(Private_comments::line_start(t, 3), 3);
  EXPECT_EQ(Private_comments::line_start(t, 1), 0);
  // Offsets outside the text are clamped: 99 becomes 6, the length, and -5 below becomes 0.
  EXPECT_EQ(Private_comments::line_start(t, 99), 6);
  EXPECT_EQ(Private_comments::line_end(t, -5), 3);
  // The end lies after the newline, at 3; without a newline it is the text's length.
  EXPECT_EQ(Private_comments::line_end(t, 2), 3);
  EXPECT_EQ(Private_comments::line_end("ab", 0), 2);
}

}  // namespace
}  // namespace zorv
