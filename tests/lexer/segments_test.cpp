// Declaration segments: golden cuts of layout-processed token arrays, with alias and modifier
// merging.
#include "lexer/segments.h"

#include <gtest/gtest.h>

#include "golden_support.h"
#include "lexer/layout.h"

namespace zorv {
namespace {

std::vector<Token> laid_out(std::string_view src) {
  return Layout::apply(*golden::default_syntax_ptr(), golden::lex(src).tokens);
}

class SegmentsGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(SegmentsGolden, Cuts) {
  const std::string name = GetParam();
  const std::string src = golden::read_case("segments", name);
  std::vector<Token> toks = laid_out(src);
  golden::expect_golden("segments", name,
                        golden::print_segments(src, toks, Segments::of_tokens(toks)));
}

INSTANTIATE_TEST_SUITE_P(Files, SegmentsGolden, ::testing::ValuesIn(golden::cases("segments")),
                         [](const auto& info) { return info.param; });

TEST(Segments, CoverEveryTokenButTheFinalEof) {
  const std::string src = "pub\nf = 1\nA : T\nA = B\n  x\ng = case y of\n  C -> 2\nexport\n";
  std::vector<Token> toks = laid_out(src);
  std::vector<Segment> segs = Segments::of_tokens(toks);
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(segs.front().first, 0);
  EXPECT_EQ(segs.back().last, static_cast<int>(toks.size()) - 2);
  for (size_t k = 1; k < segs.size(); ++k) EXPECT_EQ(segs[k].first, segs[k - 1].last + 1);
}

TEST(Segments, EmptyAndEofOnly) {
  EXPECT_TRUE(Segments::of_tokens({}).empty());
  EXPECT_TRUE(Segments::of_tokens(golden::lex("").tokens).empty());
}

TEST(Segments, ModifierWordsByKind) {
  auto kind_of = [](std::string_view src) { return golden::lex(src).tokens.front().kind; };
  EXPECT_TRUE(Segments::is_modifier_word(kind_of("pub")));       // Kw
  EXPECT_TRUE(Segments::is_modifier_word(kind_of("once")));      // Kw
  EXPECT_TRUE(Segments::is_modifier_word(kind_of("given")));     // Ident
  EXPECT_TRUE(Segments::is_modifier_word(kind_of("exercise")));  // Ident
  EXPECT_FALSE(Segments::is_modifier_word(kind_of("opaque")));
  EXPECT_FALSE(Segments::is_modifier_word(kind_of("Pub")));
  // "once" counts only as the keyword; an identifier spelled so cannot occur by default,
  // but a string holding it is no modifier either.
  EXPECT_FALSE(Segments::is_modifier_word(kind_of("\"pub\"")));
}

}  // namespace
}  // namespace zorv
