// Plan edits: order, application, nesting and the overlap search.
#include <gtest/gtest.h>

#include "teaching/sujet_plan.h"

namespace zorv::Sujet_plan {
namespace {

// Builds an edit whose byte offsets and UTF-16 offsets are the same numbers. That holds as long as
// the text under test is plain ASCII, so a case with accented text can't use this helper.
Edit ed(int64_t de, int64_t a, std::string rep = "", Nature::Kind k = Nature::Kind::Trou) {
  return Edit{de, a, de, a, std::move(rep), Nature{k, ""}};
}

TEST(PlanEdits, Application) {
  struct Case {
    std::vector<Edit> edits;
    std::string want;
  };
  // Ranges are half-open: on "abcdef", [1,3) covers "bc", so "X" gives "aXdef". An empty range
  // such as [1,1) is a pure insertion, and it lands before a replacement that starts at the same
  // offset, hence "aYXdef".
  const std::vector<Case> cases = {
      {{}, "abcdef"},
      {{ed(1, 3, "X")}, "aXdef"},
      {{ed(1, 3, "X"), ed(1, 1, "Y")}, "aYXdef"},
      {{ed(0, 5), ed(2, 4, "Z")}, "f"},           // nested edit has no effect
      {{ed(1, 4, "S"), ed(1, 6, "L")}, "aL"},      // same start: the longer wins
      {{ed(5, 6), ed(0, 1)}, "bcde"},              // order of the input does not matter
      {{ed(6, 6, "!")}, "abcdef!"},
  };
  for (const auto& c : cases) EXPECT_EQ(appliquer("abcdef", c.edits), c.want);
}

TEST(PlanEdits, OverlapSearch) {
  EXPECT_FALSE(chevauchement({ed(0, 10), ed(2, 5)}));
  // Ranges that merely touch do not overlap: [0,3) ends where [3,6) starts, and the empty [3,3)
  // sits on their border.
  EXPECT_FALSE(chevauchement({ed(0, 3), ed(3, 6), ed(3, 3)}));
  // Given out of order on purpose: the pair comes back with the earlier start first.
  auto pair = chevauchement({ed(5, 12), ed(0, 10)});
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.de, 0);
  EXPECT_EQ(pair->second.de, 5);
  // An edit that closed before the next one starts is no longer open.
  EXPECT_FALSE(chevauchement({ed(0, 2), ed(4, 9), ed(5, 6)}));
  // [0,20) contains both others, so the fault lies between [2,8) and [6,12): 6 < 8 < 12. The pair
  // must name the inner range, not the outermost one still open.
  auto deep = chevauchement({ed(0, 20), ed(2, 8), ed(6, 12)});
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->first.de, 2);
}

TEST(PlanEdits, StraddlingEditIsAnInternalFailure) {
  try {
    (void)appliquer(std::string(12, 'x'), {ed(0, 10, "", Nature::Kind::LigneMarqueur), ed(5, 12)});
    // Reached when nothing was thrown.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Sujet_plan.appliquer : trou [5..12) à cheval sur ligne de marqueur [0..10)");
  }
}

TEST(PlanEdits, Texts) {
  EXPECT_EQ(refusal_message(named_refusal({"a", "b"})), "a · b");
  // With no named reason the message falls back to the unreadable-file text instead of coming out
  // empty.
  EXPECT_EQ(refusal_message(named_refusal({})), "le fichier ne se relit pas (voir les diagnostics)");
  EXPECT_EQ(string_of_nature(Nature{Nature::Kind::Equations, "f"}), "équations de f");
  EXPECT_EQ(string_of_nature(Nature{Nature::Kind::Constructeurs, "T"}), "constructeurs de T");
  EXPECT_EQ(string_of_nature(Nature{Nature::Kind::BlocMasque, "properties"}), "bloc properties masqué");
  EXPECT_EQ(string_of_nature(Nature{Nature::Kind::EnTete, ""}), "en-tête d'exercice");
}

}  // namespace
}  // namespace zorv::Sujet_plan
