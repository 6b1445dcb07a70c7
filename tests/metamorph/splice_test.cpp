// Text edits: application, the three faults of a bad edit list, offset mapping, span text.
#include "metamorph/splice.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace zorv {
namespace {

using Metamorph::SourceEdit;

std::string fault_of(std::string_view text, const std::vector<SourceEdit>& edits) {
  try {
    Metamorph::splice(text, edits);
  } catch (const InternalError& e) {
    return e.what();
  }
  return "";
}

TEST(Splice, AppliesEditsInOffsetOrder) {
  EXPECT_EQ(Metamorph::splice("f a bb", {{4, 6, "a"}, {0, 0, "("}, {2, 3, "bb"}}), "(f bb a");
  EXPECT_EQ(Metamorph::splice("abc", {{3, 3, "!"}}), "abc!");  // stop at the very end is fine
  EXPECT_EQ(Metamorph::splice("abc", {}), "abc");
}

TEST(Splice, FaultsOfBadEditLists) {
  struct Case {
    std::vector<SourceEdit> edits;
    const char* fault;
  };
  const Case cases[] = {
      // A malformed edit is reported even when an overlap comes earlier in the list.
      {{{0, 3, ""}, {1, 2, ""}, {5, 4, ""}}, "Metamorph.splice: édit mal formé (5-4)"},
      {{{0, 3, "x"}, {2, 4, "y"}}, "Metamorph.splice: édits qui se chevauchent (0-3, 2-4)"},
      {{{2, 7, ""}}, "Metamorph.splice: édit hors de la source"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of("abcdef", c.edits), c.fault);
}

TEST(Splice, MapOffset) {
  const std::vector<SourceEdit> edits = {{2, 4, "xyz"}, {6, 6, "++"}};  // "ab|cd|ef" -> "abxyzef", "++" at 6
  struct Case {
    int64_t offset;
    std::optional<int64_t> image;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, std::nullopt}, {3, std::nullopt}, {4, 5}, {5, 6}, {6, 9}, {7, 10}};
  for (const Case& c : cases) EXPECT_EQ(Metamorph::map_offset(edits, c.offset), c.image) << c.offset;
}

TEST(Splice, PpSpan) {
  Span one;
  one.start = Position{0, 3, 4};
  one.stop = Position{5, 3, 9};
  Span two = one;
  two.stop = Position{20, 5, 0};
  EXPECT_EQ(Metamorph::pp_span(one), "3:4-9");
  EXPECT_EQ(Metamorph::pp_span(two), "3:4-5:0");
}

}  // namespace
}  // namespace zorv
