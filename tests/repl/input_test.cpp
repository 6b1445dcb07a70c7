// When an input is complete and what kind of input it is.
#include <gtest/gtest.h>

#include <deque>

#include "lexer/lexer.h"
#include "repl/repl_fixture.h"

namespace zorv::Repl {
namespace {

const Syntax_def& syntax() { return *testing_fixture::prelude_env().syntax; }

InputClass classify(const std::string& text) { return classify_input(*Lexer::lex(syntax(), "<repl>", text).tokens); }

TEST(ReplInput, Classification) {
  const std::pair<const char*, InputClass> cases[] = {
      {"f x = 1", InputClass::Decl},
      {"f x == 1", InputClass::Expr},
      {"f (x = 1)", InputClass::Expr},
      {"f [y, (x = 1)]", InputClass::Expr},
      {"xs = [1, 2]", InputClass::Decl},
      {"f : Int -> Int", InputClass::Decl},
      {"Just 3", InputClass::Expr},
      {"pub f x = 1", InputClass::Decl},
      {"data T = A | B", InputClass::Decl},
      {"import Data.List", InputClass::Decl},
      {"let x = 1 in x", InputClass::Expr},
      {"1 + 2", InputClass::Expr},
      {"-- only a comment", InputClass::Empty},
      {"", InputClass::Empty},
      // A closing bracket too many never takes the depth below zero.
      {"f ) x = 1", InputClass::Decl},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(classify(text), want) << text;
}

TEST(ReplInput, Continuation) {
  const std::pair<const char*, bool> cases[] = {
      {"1 +", true},
      {"1 + )", false},
      {"f x = (x", true},
      {"f x =", true},
      {"\"\"\"open", true},
      {"{- open", true},
      {"\"unterminated", false},
      {"1 + 2", false},
      {"", false},
      {"-- comment", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(needs_continuation(syntax(), text), want) << text;
}

// A reader that serves the given lines and records the prompts it was asked with.
struct Script {
  std::deque<std::string> lines;
  std::vector<std::string> prompts;
  Line_reader reader() {
    return [this](std::string_view p) -> std::optional<std::string> {
      prompts.emplace_back(p);
      if (lines.empty()) return std::nullopt;
      std::string l = lines.front();
      lines.pop_front();
      return l;
    };
  }
};

TEST(ReplInput, ReadingAnInput) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> input;
    size_t prompts;
  };
  const Case cases[] = {
      {{"1 + 2", "3"}, "1 + 2", 1},
      // A line the session asked for continues the input even at the margin, where it would
      // otherwise start a new declaration: it is moved one column in. An indented one stays.
      {{"1 +", "2", "9"}, "1 +\n 2", 2},
      {{"[1,", "2,", "3]", "9"}, "[1,\n 2,\n 3]", 3},
      {{"xs = [1,", "    2]"}, "xs = [1,\n    2]", 2},
      // Inside an open multi-line string the line is text and stays as typed.
      {{"s = \"\"\"a", "b\"\"\""}, "s = \"\"\"a\nb\"\"\"", 2},
      // `let` with no `in` is answered at once instead of waiting for one.
      {{"let y = 5", "y + 1"}, "let y = 5", 1},
      {{"let y = 5 in", "y + 1"}, "let y = 5 in\n y + 1", 2},
      // A layout keyword at the end reads until a blank line, even once the text parses.
      {{"f x = case x of", "  0 -> 1", "  _ -> 2", "", "next"}, "f x = case x of\n  0 -> 1\n  _ -> 2", 4},
      // A block typed at the margin is moved in with its first line; an indented one stays as
      // typed, and a line back at the margin after it is a declaration of its own.
      {{"case 1 of", "1 -> 2", "_ -> 3", ""}, "case 1 of\n 1 -> 2\n _ -> 3", 4},
      {{"f x = case x of", "  0 -> 1", "g = 2", ""}, "f x = case x of\n  0 -> 1\ng = 2", 4},
      // A blank continuation line ends the input as it is.
      {{"1 +", "   ", "next"}, "1 +", 2},
      // End of input in the middle gives what was read.
      {{"1 +"}, "1 +", 2},
      {{"f x = case x of", "  0 -> 1"}, "f x = case x of\n  0 -> 1", 3},
      {{}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    Script script{{c.lines.begin(), c.lines.end()}, {}};
    EXPECT_EQ(read_input(script.reader(), syntax()), c.input) << c.lines.size();
    ASSERT_EQ(script.prompts.size(), c.prompts);
    EXPECT_EQ(script.prompts[0], "zorv> ");
    for (size_t i = 1; i < script.prompts.size(); ++i) EXPECT_EQ(script.prompts[i], "  | ");
  }
}

// An indented line that is already there (typed ahead, pasted, piped) goes on with a
// complete declaration; after an expression it may be a program's input, and a command is
// one line.
TEST(ReplInput, IndentedLinesAlreadyThereContinueADeclaration) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"f x = y", "  where y = 2", "f 1"}, "f x = y\n  where y = 2"},
      {{"f x = y", "  where", "    y = 2", "", "f 1"}, "f x = y\n  where\n    y = 2"},
      {{"f x = y", "g = 1"}, "f x = y"},
      {{"f x = y", "   "}, "f x = y"},
      {{"readLine", "  data"}, "readLine"},
      {{":type f", "  x"}, ":type f"},
  };
  for (const auto& [lines, want] : cases) {
    Script script{{lines.begin(), lines.end()}, {}};
    const Line_waiting indented = [&] {
      if (script.lines.empty()) return false;
      const std::string& next = script.lines.front();
      return !next.empty() && next[0] == ' ' && next.find_first_not_of(' ') != std::string::npos;
    };
    EXPECT_EQ(read_input(script.reader(), syntax(), indented), want) << lines[0];
  }
}

TEST(ReplInput, SpecBlocks) {
  auto typed = [](const std::string& text) { return typed_spec_block(syntax(), *Lexer::lex(syntax(), "<repl>", text).tokens); };
  EXPECT_TRUE(typed("sq x = x * x where\n  examples\n    sq 2 == 4"));
  EXPECT_FALSE(typed("examples + 1"));
  EXPECT_FALSE(typed("sq x = x * x"));
}

}  // namespace
}  // namespace zorv::Repl
