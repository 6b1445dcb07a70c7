// Analysis foundations and positions: private comments, JSON escaping, the bare parse,
// UTF-16 conversions.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis_fixture.h"

namespace zorv {
namespace {

// Checks the small building blocks of the analysis on literal inputs: recognising private comments
// from a span, escaping text for JSON, parsing without an entry expression, and converting offsets
// between bytes and UTF-16 units. The tests are independent, and just the parse test goes through
// the lexer and layout. Out-of-range offsets appear on purpose, since the conversions and the
// comment check must clip them.
TEST(AnalysisPrivateComment, MarkersAfterBraceDashOrDashes) {
  struct Case {
    std::string text;
    bool is_private;
  };
  const Case cases[] = {
      {"{-! teacher -}", true}, {"--! teacher", true},  {"-! one dash", true},   {"---! three", true},
      {"{- ! blank -}", false}, {"-- ! blank", false},  {"{--! two -}", false},  {"{", false},
      {"-- plain", false},
  };
  for (const Case& c : cases) {
    Span s;
    // Just the end is set; the start keeps its default, so the span is meant to cover the whole
    // text.
    s.stop.offset = static_cast<int64_t>(c.text.size());
    EXPECT_EQ(Analysis::is_private_comment(c.text, s), c.is_private) << c.text;
  }
  Span past;
  past.stop.offset = 100;  // clipped to the text
  EXPECT_TRUE(Analysis::is_private_comment("--!", past));
  Span inverted;
  inverted.start.offset = 2;
  inverted.stop.offset = 1;
  EXPECT_FALSE(Analysis::is_private_comment("--!", inverted));
}

TEST(AnalysisJson, EscapesControlBytesOnly) {
  EXPECT_EQ(Analysis::json_escape(""), "");
  EXPECT_EQ(Analysis::json_escape("a\"b\\c\td\ne\rf\fg\xC3\xA9"), "a\\\"b\\\\c\\td\\ne\\rf\\u000cg\xC3\xA9");
  EXPECT_EQ(Analysis::json_escape(std::string("\x0b\x7f\x01", 3)), "\\u000b\x7f\\u0001");
  // The explicit length is needed: built from the pointer alone, the string would end at the zero
  // byte and be empty.
  EXPECT_EQ(Analysis::json_escape(std::string("\0", 1)), "\\u0000");
}

TEST(AnalysisParse, KeepsDeclarationsDropsDiagnosticsPlaceholderEntry) {
  // The second equation leaves its parenthesis open, so the parse has an error to report while
  // declarations must still come back.
  SurfaceProgram p = Analysis::parse_as_program(testing_analysis::laid_out("main = 1\nf x = (x +\ng = 2\n"));
  EXPECT_FALSE(p.decls.empty());
  const auto* k = std::get_if<Surface::EKeyword>(&p.entry->desc);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->keyword, "");
  EXPECT_TRUE(k->args.empty());
  EXPECT_EQ(p.entry->span, Analysis::empty_span());
  EXPECT_EQ(p.entry->span.file, Sym(""));
  EXPECT_TRUE(p.marks.empty());
  EXPECT_TRUE(p.specs.empty());
}

TEST(AnalysisPositions, Utf16AndBytes) {
  // The literal is split before b because b is a hex digit and would otherwise be read as part of
  // the \x80 escape.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";  // a é € 😀 b
  // Byte 2 lies inside é and gives 2, the unit after it. Byte 10 follows the emoji, which takes
  // two units, hence 5.
  const std::pair<int64_t, int64_t> to16[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}, {2, 2}, {100, 6}};
  for (auto [byte, unit] : to16) EXPECT_EQ(Analysis::utf16_of_byte(text, byte), unit) << byte;
  // Unit 4 falls between the two halves of the emoji and moves on to byte 10, the same as unit 5.
  const std::pair<int64_t, int64_t> to8[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 10}, {6, 11}, {100, 11}, {-3, 0}};
  for (auto [unit, byte] : to8) EXPECT_EQ(Analysis::byte_of_utf16(text, unit), byte) << unit;
  EXPECT_EQ(Analysis::utf16_of_byte("", 5), 0);
  EXPECT_EQ(Analysis::byte_of_utf16("", 5), 0);
  // A text cut inside its last character converts within its length.
  const std::string cut = "ab\xF0";
  EXPECT_EQ(Analysis::byte_of_utf16(cut, 10), 3);
  EXPECT_EQ(Analysis::byte_of_utf16(cut, 3), 3);
  // The lone lead byte F0 already counts as two units, so a, b and F0 make 4.
  EXPECT_EQ(Analysis::utf16_of_byte(cut, 3), 4);
}

}  // namespace
}  // namespace zorv
