// Claim text: wrappers, ranges, positions, indentation and origins.
#include <gtest/gtest.h>

#include "spec_block/spec_claim_text.h"

namespace zorv {
namespace {

namespace CT = Spec_claim_text;

TEST(ClaimText, WrappersAndRanges) {
  ClaimText e = CT::equiv_pair("\xE2\x89\xA1", "f 1", "2");
  EXPECT_EQ(CT::text(e), "((f 1, 2) : Prelude.Pair a a)");
  EXPECT_EQ(CT::range("lhs", e), std::optional<CT::Byte_range>({2, 5}));
  EXPECT_EQ(CT::range("rhs", e), std::optional<CT::Byte_range>({7, 8}));
  EXPECT_EQ(CT::range("prop", e), std::nullopt);
  EXPECT_EQ(CT::text(CT::prop_pair("x > 0")), "((x > 0 : Bool), True)");
  EXPECT_EQ(CT::length(CT::prop_pair("x > 0")), 22);
}

TEST(ClaimText, AdvanceCountsCharactersPosInCountsBytes) {
  const std::string e = "\xC3\xA9";
  Position p = CT::advance(Position{10, 3, 4}, e, 2);
  EXPECT_EQ(p, (Position{12, 3, 5}));
  EXPECT_EQ(CT::pos_in(e, 2), (Position{2, 1, 2}));
  EXPECT_EQ(CT::advance(Position{0, 1, 7}, "a\nbc", 3), (Position{3, 2, 1}));
  EXPECT_EQ(CT::pos_in("a\nbc", 100), (Position{100, 2, 2}));
}

TEST(ClaimText, AnchorAndSourcePositions) {
  const Position at{40, 5, 6};
  ClaimText e = CT::anchor({{"lhs", at}}, CT::equiv_pair("===", "f 1", "2"));
  EXPECT_EQ(CT::source_pos(e, 0), std::nullopt);  // inside the opening parentheses
  EXPECT_EQ(CT::source_pos(e, 2), std::optional<Position>(at));
  EXPECT_EQ(CT::source_pos(e, 4), std::optional<Position>(Position{42, 5, 8}));
  EXPECT_EQ(CT::source_pos(e, 5), std::optional<Position>(Position{43, 5, 9}));  // end of a positioned piece
  EXPECT_EQ(CT::source_pos(e, 7), std::nullopt);                               // rhs has no anchor
  // A positioned labelled segment keeps its position.
  ClaimText kept = CT::anchor({{"lhs", Position{1, 1, 1}}}, e);
  EXPECT_EQ(kept, e);
}

TEST(ClaimText, IndentLinesKeepsPositionsPerLine) {
  ClaimText t = CT::src(Position{100, 7, 2}, "a\nb");
  ClaimText in = CT::indent_lines(2, t);
  EXPECT_EQ(CT::text(in), "  a\n  b");
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[1].pos, std::optional<Position>(Position{100, 7, 2}));
  EXPECT_EQ(in[3].pos, std::optional<Position>(Position{102, 8, 0}));
  // The flag is shared across segments: a segment that ends a line indents the next one.
  EXPECT_EQ(CT::text(CT::indent_lines(1, CT::cat({CT::lit("x\n"), CT::lit("y")}))), " x\n y");
}

TEST(ClaimText, OriginsSortedWithoutDuplicates) {
  ClaimText e = CT::cat({CT::lit("if ("), CT::guard("g"), CT::lit(") then "), CT::equiv_pair("===", "l", "r")});
  const std::string program = "main = " + CT::text(e);
  auto o = CT::origins(Sym("f.zorv"), 7, program, e);
  ASSERT_EQ(o.size(), 2u);
  // The guard (at 4) relates to itself; rhs relates to lhs.
  EXPECT_EQ(std::get<0>(o[0]).start.offset, 7 + 4);
  EXPECT_TRUE(std::holds_alternative<CT::GuardTruth>(std::get<1>(o[0])));
  EXPECT_EQ(std::get<0>(o[1]).start.offset, 7 + 17);
  EXPECT_EQ(std::get<2>(o[1]).start.offset, 7 + 14);
  EXPECT_EQ(std::get<0>(o[1]).start.col, 24);
  EXPECT_EQ(std::get<0>(o[1]).file, Sym("f.zorv"));
}

}  // namespace
}  // namespace zorv
