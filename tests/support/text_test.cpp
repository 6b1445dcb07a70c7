// The shared text helpers, on the inputs where the copies they replaced disagreed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/text.h"

namespace zorv {
namespace {

// trim drops bytes from both ends while they belong to the given set and stops at the first byte
// outside it. With " \t\r\n", "\v a b \f" comes back whole, because \v and \f shield the spaces
// behind them. Matching is by byte: the two-byte no-break space C2 A0 stays, and so does NUL. The
// NUL row gives its length of 3, since a view made from the bare literal would end at the first
// NUL.
TEST(Text, TrimRemovesOnlyTheGivenBlanks) {
  struct Case {
    std::string_view text, blanks, want;
  };
  const Case cases[] = {
      {"", Text::ascii_spaces, ""},
      {" \t\n\v\f\r", Text::ascii_spaces, ""},
      {"\v a b \f", Text::ascii_spaces, "a b"},
      {"\v a b \f", " \t\r\n", "\v a b \f"},
      {"\t a\r\n", " \t\r\n", "a"},
      {"\fx\f", " \t\n\r\f", "x"},
      {"\r x \n", " \t", "\r x \n"},
      {"\xC2\xA0x\xC2\xA0", Text::ascii_spaces, "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0x\0", 3), Text::ascii_spaces, std::string_view("\0x\0", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text::trim(c.text, c.blanks), c.want) << "text of " << c.text.size() << " bytes";
    // trimmed has to agree with trim on each row.
    EXPECT_EQ(Text::trimmed(c.text, c.blanks), std::string(c.want));
  }
  // The string has a name so that it outlives the view trim returns; a view into a temporary would
  // dangle. Two leading spaces put the start of the result at offset 2.
  const std::string owner = "  ab  ";
  EXPECT_EQ(Text::trim(owner).data(), owner.data() + 2) << "a view into the text, not a copy";
}

// Each \n ends a piece and begins another, so n newlines give n + 1 pieces: "a\n" gives "a" and
// "", and empty text still gives one empty piece. A \r before the newline stays in its piece.
TEST(Text, SplitLinesKeepsTheLastPieceAndCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {""}},
      {"\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\nb", {"a\r", "b"}},
      {"\n\nc", {"", "", "c"}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Text::split_lines(text), want);
    EXPECT_EQ(Text::split_line_copies(text), std::vector<std::string>(want.begin(), want.end()));
  }
}

// split cuts at each separator: the three spaces of "a  b " make four pieces, two of them empty.
// words returns the same list without the empty ones, so blank text has no words at all. A tab is
// not a separator here, and "a\tb" stays in one piece.
TEST(Text, SplitKeepsEmptyPiecesWordsDropThem) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Pieces split, words;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {" ", {"", ""}, {}},
      {"a", {"a"}, {"a"}},
      {"a  b ", {"a", "", "b", ""}, {"a", "b"}},
      {" a\tb", {"", "a\tb"}, {"a\tb"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text::split(c.text, ' '), c.split) << c.text;
    EXPECT_EQ(Text::words(c.text), c.words) << c.text;
  }
  // The separator of words can be changed, and owned turns the views into strings. The empty piece
  // between the two bars is dropped.
  EXPECT_EQ(Text::owned(Text::words("x|y||z", '|')), (std::vector<std::string>{"x", "y", "z"}));
}

// Empty pieces count as pieces, so "a", "", "b" gets two separators. An empty list and a list of
// one empty string both join to "".
TEST(Text, JoinPutsTheSeparatorOnlyBetween) {
  EXPECT_EQ(Text::join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Text::join(std::vector<std::string>{""}, ", "), "");
  EXPECT_EQ(Text::join(std::vector<std::string>{"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(Text::join(std::vector<std::string_view>{"x", "y"}, ""), "xy");
}

TEST(Text, HtmlEscapeAndReplaceAll) {
  // The apostrophe and the two UTF-8 bytes of the accented letter pass through unescaped.
  EXPECT_EQ(Text::html_escape("a&'\"<>\xC3\xA9"), "a&amp;'&quot;&lt;&gt;\xC3\xA9");
  // Only the appended text is escaped; the "<" already in the string stays as it is.
  std::string out = "<";
  Text::append_html_escaped(out, "&");
  EXPECT_EQ(out, "<&amp;");

  struct Case {
    std::string_view text, part, by, want;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},        // left to right, no overlap
      {"abc", "", "x", "abc"},         // an empty part changes nothing
      {"a.b.c", ".", "::", "a::b::c"},
      {"xyz", "q", "r", "xyz"},
      {"$$", "$", "$$", "$$$$"},       // the replacement is never searched again
  };
  for (const Case& c : cases) EXPECT_EQ(Text::replace_all(c.text, c.part, c.by), c.want);
}

TEST(Text, ReadFileGivesEveryByteOrNothing) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/zorv_text_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f";
  // The length is given because a string built from the bare literal would stop at the NUL after
  // "a".
  const std::string bytes("a\0b\r\n\xFF", 6);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  EXPECT_EQ(Text::read_file(path), bytes);
  // errno is cleared first so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(Text::read_file(std::string(dir) + "/missing"), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  // A directory opens as a file does and reads as empty: it must fail, not give "".
  errno = 0;
  EXPECT_EQ(Text::read_file(dir), std::nullopt);
  EXPECT_EQ(errno, EISDIR);
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace zorv
