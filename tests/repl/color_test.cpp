// The live colouring adds escape sequences and nothing else.
#include <gtest/gtest.h>

#include "repl/repl_color.h"
#include "repl/repl_fixture.h"

namespace zorv::Repl_color {
namespace {

// Drops everything from an ESC through the next 'm', so "\x1b[1mlet\x1b[0m" gives "let"; an escape
// with no 'm' swallows the rest.
std::string without_escapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      // i rests on the 'm' here, and the loop's own ++i steps past it.
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(ReplColor, OnlyEscapesAreAdded) {
  const CompileEnv& env = Repl::testing_fixture::prelude_env();
  // Unbalanced, unterminated and multi-byte inputs must also come back byte for byte.
  for (const char* text : {"f x = case x of", "map (\\x -> x + 1) [1, 2]  -- done", "\"text\" ++ show 3.5",
                           "data T a = A a | B", "1 + )", "\"open", "é ∘ λ"}) {
    const std::string coloured = colorize(*env.syntax, *env.fixity, text);
    EXPECT_EQ(without_escapes(coloured), text);
  }
  EXPECT_EQ(colorize(*env.syntax, *env.fixity, ""), "");
  const std::string kw = colorize(*env.syntax, *env.fixity, "let x = 1 in x");
  // Only the prefix is pinned: the reset must come before the space after the keyword.
  EXPECT_TRUE(kw.starts_with("\x1b[1;38;2;148;163;184mlet\x1b[0m")) << kw;
}

TEST(ReplColor, Roles) {
  EXPECT_EQ(role_sgr("variable"), std::nullopt);
  EXPECT_EQ(role_sgr("number"), "\x1b[38;2;121;192;255m");
  // Heading levels are compared with each other, so their shared colour may change freely.
  EXPECT_EQ(role_sgr("heading1"), role_sgr("heading3"));
  EXPECT_EQ(role_sgr("heading2"), role_sgr("heading3"));
}

}  // namespace
}  // namespace zorv::Repl_color
