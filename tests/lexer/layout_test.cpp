// The offside rule: golden token streams for the tricky layouts, and the spans of virtual
// delimiters and the small properties that a golden stream does not show.
#include "lexer/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "golden_support.h"

namespace zorv {
namespace {

using golden::default_syntax_ptr;

// Files named spans_* pass the comment spans; nospec_* switch spec words off.
class LayoutGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(LayoutGolden, Stream) {
  const std::string name = GetParam();
  const std::string src = golden::read_case("layout", name);
  golden::Lexed lx = golden::lex(src);
  const bool spans = name.rfind("spans_", 0) == 0;
  const bool spec = name.rfind("nospec_", 0) != 0;
  std::vector<Token> out = Layout::apply(*default_syntax_ptr(), lx.tokens, spec,
                                         spans ? lx.comments : std::vector<Span>{});
  golden::expect_golden("layout", name, golden::print_stream(src, out));
}

INSTANTIATE_TEST_SUITE_P(Files, LayoutGolden, ::testing::ValuesIn(golden::cases("layout")),
                         [](const auto& info) { return info.param; });

std::vector<Token> layout(std::string_view src) {
  return Layout::apply(*default_syntax_ptr(), golden::lex(src).tokens);
}

TEST(Layout, NoTriggersReturnsInputUnchanged) {
  Syntax_def bare = *default_syntax_ptr();
  bare.layout_triggers.clear();
  const std::string src = "f = x where\n  examples\n    test \"t\" = 1\n";
  golden::Lexed lx = golden::lex(src);
  EXPECT_EQ(Layout::apply(bare, lx.tokens), lx.tokens);
}

TEST(Layout, VirtualDelimiterSpans) {
  // "{" takes the first token of the block, ";" the first token of the line, "}" sits
  // zero-width at the end of the last real token.
  const std::string src = "f = case x of\n  A -> 1\n  B -> 22\ng = 0\n";
  std::vector<Token> out = layout(src);
  std::vector<Span> braces;
  for (const Token& t : out)
    if (std::holds_alternative<TokenKind::Delim>(t.kind.v)) braces.push_back(t.span);
  ASSERT_EQ(braces.size(), 3u);
  EXPECT_EQ(braces[0].start, (Position{16, 2, 2}));  // A
  EXPECT_EQ(braces[0].stop, (Position{17, 2, 3}));
  EXPECT_EQ(braces[1].start, (Position{25, 3, 2}));  // B
  EXPECT_EQ(braces[2].start, braces[2].stop);
  EXPECT_EQ(braces[2].start, (Position{32, 3, 9}));  // just past 22
}

TEST(Layout, EmptyBlockBracesCarryTheTriggerSpan) {
  const std::string src = "f = case x of\ng = 1\n";
  std::vector<Token> out = layout(src);
  // f = case x of { } Newline g ...
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(Token::show_kind(out[4].kind), "Kw(of)");
  EXPECT_EQ(Token::show_kind(out[5].kind), "Delim({)");
  EXPECT_EQ(Token::show_kind(out[6].kind), "Delim(})");
  EXPECT_EQ(out[5].span, out[4].span);
  EXPECT_EQ(out[6].span, out[4].span);
}

TEST(Layout, InputIsNotModified) {
  const std::string src = "f : Int\n  examples\n    f == 1\n";
  golden::Lexed lx = golden::lex(src);
  const std::vector<Token> before = lx.tokens;
  (void)Layout::apply(*default_syntax_ptr(), lx.tokens);
  EXPECT_EQ(lx.tokens, before);
}

TEST(Layout, TriggerPredicates) {
  const auto& triggers = default_syntax_ptr()->layout_triggers;
  std::vector<Token> toks = golden::lex("x of where case").tokens;
  EXPECT_FALSE(Layout::is_layout_trigger(triggers, toks[0]));
  EXPECT_TRUE(Layout::is_layout_trigger(triggers, toks[1]));
  EXPECT_TRUE(Layout::is_layout_trigger(triggers, toks[2]));
  EXPECT_FALSE(Layout::is_layout_trigger(triggers, toks[3]));  // only after a backslash
  std::vector<Token> spec = layout("f : Int\n  examples\n    f == 1\n");
  int sections = 0;
  for (const Token& t : spec) sections += Layout::is_section_trigger(t) ? 1 : 0;
  EXPECT_EQ(sections, 1);
}

// The search for spec words answers as a plain search of each word would: the words the
// layout marks (the section names and the contextual words) anywhere in the text, also inside
// a longer word, and never a word cut by another byte.
TEST(Layout, SpecWordSearchFindsEachWordAnywhere) {
  const Syntax_def& syntax = *default_syntax_ptr();
  std::vector<std::string> words = {"budget", "test", "variant", "oracle"};
  for (const SpecSection& s : syntax.spec_sections) words.push_back(s.name);
  auto plain = [&](std::string_view text) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != text.npos; });
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},          {"tes", false},         {"test", true},           {"a test", true},
      {"latest", true},     {"f x = tes t", false}, {"te\nst", false},        {"xtestx", true},
      {"examples", true},   {"exampl es", false},   {"(examples)", true},     {"varian", false},
      {"invariants", true}, {"Test", false},        {"size x = x\nhints", true}, {"hint style", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Layout::may_hold_spec_word(syntax, text), expected) << text;
    EXPECT_EQ(plain(text), expected) << text;
  }
  // Texts over the words' own letters and a few others, with words put in and cut.
  std::string letters = " \n(x1_T";
  for (const std::string& w : words) letters += w;
  std::mt19937 gen(148);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const size_t length = gen() % 30;
    for (size_t k = 0; k < length; ++k) text += letters[gen() % letters.size()];
    if (gen() % 3 == 0) {
      text.insert(gen() % (text.size() + 1), words[gen() % words.size()]);
      if (gen() % 2) text.erase(gen() % text.size(), 1);
    }
    ASSERT_EQ(Layout::may_hold_spec_word(syntax, text), plain(text)) << text;
  }
}

}  // namespace
}  // namespace zorv
