// Bracket check: golden diagnostic lists (in the order reported) over the lexer's tokens.
#include "lexer/bracket_check.h"

#include <gtest/gtest.h>

#include "golden_support.h"

namespace zorv {
namespace {

class BracketGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(BracketGolden, Diagnostics) {
  const std::string name = GetParam();
  const std::string src = golden::read_case("brackets", name);
  std::vector<Diagnostic> ds = Bracket_check::check(golden::lex(src).tokens);
  golden::expect_golden("brackets", name, golden::print_diagnostics(ds));
}

INSTANTIATE_TEST_SUITE_P(Files, BracketGolden, ::testing::ValuesIn(golden::cases("brackets")),
                         [](const auto& info) { return info.param; });

TEST(BracketCheck, ReportsAreErrorsWithCodeE0020) {
  std::vector<Diagnostic> ds = Bracket_check::check(golden::lex("f = (a, [b)\n").tokens);
  ASSERT_EQ(ds.size(), 2u);
  for (const Diagnostic& d : ds) {
    EXPECT_EQ(d.code, "E0020");
    EXPECT_EQ(d.severity, Severity::Error);
  }
}

TEST(BracketCheck, ListWithoutEofStillReportsOpenBracket) {
  std::vector<Token> toks = golden::lex("f = (a").tokens;
  toks.pop_back();  // the Eof
  std::vector<Diagnostic> ds = Bracket_check::check(toks);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].key, "unclosed_bracket");
  EXPECT_TRUE(Bracket_check::check({}).empty());
}

TEST(BracketCheck, Matching) {
  EXPECT_EQ(Bracket_check::matching("("), ")");
  EXPECT_EQ(Bracket_check::matching("["), "]");
  EXPECT_EQ(Bracket_check::matching("{"), "}");
  EXPECT_EQ(Bracket_check::matching("<"), "?");
}

TEST(BracketCheck, ClassifyLbrack) {
  struct Case {
    const char* text;  // the "[" looked at is the last one before the cursor text
    size_t index;
    bool closes;
  } cases[] = {
      {"[1 .. n[", 4, true},            // end of input
      {"[1 .. n[\ng", 4, true},         // the next line starts at the margin
      {"[1 .. n[]", 4, true},           // an empty pair right after
      {"[1 .. xs[0]]", 4, false},       // a non-empty pair: an index
      {"[1 .. n[ ) ", 4, true},         // a closer at depth 1
      {"[1 .. n[ (a) ]", 4, false},     // something seen before the "]"
  };
  for (const Case& c : cases) {
    std::vector<Token> toks = golden::lex(c.text).tokens;
    EXPECT_EQ(Bracket_check::classify_lbrack(toks, c.index), c.closes) << c.text;
  }
}

}  // namespace
}  // namespace zorv
