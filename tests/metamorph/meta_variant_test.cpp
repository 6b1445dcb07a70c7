// Transformation names and the offset image of variants.
#include "metamorph/meta_variant.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

using namespace Meta_variant;

TEST(MetaVariant, TransformationNames) {
  EXPECT_EQ(transformation_of_string("T1'"), MetaTransformation::T1p);
  EXPECT_EQ(transformation_of_string("T1p"), MetaTransformation::T1p);
  EXPECT_EQ(transformation_of_string("T4f"), MetaTransformation::T4f);
  for (const char* bad : {"t1", " T1", "T7", "T1 ", ""}) EXPECT_EQ(transformation_of_string(bad), std::nullopt) << bad;
  EXPECT_EQ(transformation_name(MetaTransformation::T6), "T6");
  EXPECT_EQ(relation_name(MetaRelation::RSigma), "R-Σ");
}

MetaVariant with_edits(std::vector<VariantEdit> edits, std::vector<Wrap> wraps = {}) {
  MetaVariant v;
  v.transformation = MetaTransformation::T1p;
  v.edits = std::move(edits);
  v.wraps = std::move(wraps);
  return v;
}

TEST(MetaVariant, OffsetsThroughAnExchange) {
  // "f a bb" -> "f bb a": [2, 6) replaced by "bb a", carrying "a" and "bb" along.
  MetaVariant v = with_edits({{{2, 6, "bb a"}, {{2, 3, 3}, {4, 6, 0}}}});
  EXPECT_EQ(sigma(v, 2), 5);
  EXPECT_EQ(sigma(v, 4), 2);
  EXPECT_EQ(sigma(v, 5), 3);
  EXPECT_EQ(sigma(v, 3), std::nullopt);  // the blank between: moves never use the replacement rule
  EXPECT_EQ(sigma(v, 0), 0);
  EXPECT_EQ(image(v, {2, 6}), std::make_pair(int64_t(2), int64_t(6)));
  EXPECT_EQ(image(v, {4, 6}), std::make_pair(int64_t(2), int64_t(4)));
  EXPECT_EQ(image(v, {3, 3}), std::nullopt);
}

TEST(MetaVariant, RangesInsideAReplacementAndWraps) {
  // "x = a + b" -> "x = (a + b)" as two insertions, with a wrap recording them; and a plain
  // replacement of "b" by "bbb".
  MetaVariant wrapped = with_edits({{{4, 4, "("}, {}}, {{9, 9, ")"}, {}}}, {{4, 9, 1, 1}});
  EXPECT_EQ(image(wrapped, {4, 9}), std::make_pair(int64_t(5), int64_t(10)));
  EXPECT_TRUE(matches(wrapped, {4, 9}, {4, 11}));  // may take in the parentheses
  EXPECT_TRUE(matches(wrapped, {4, 9}, {5, 10}));
  EXPECT_FALSE(matches(wrapped, {4, 9}, {3, 10}));
  MetaVariant replaced = with_edits({{{8, 9, "bbb"}, {}}});
  EXPECT_EQ(sigma(replaced, 8), 8);
  EXPECT_EQ(image(replaced, {8, 9}), std::make_pair(int64_t(8), int64_t(11)));
  EXPECT_EQ(slack_of(replaced, {4, 9}), std::make_pair(int64_t(0), int64_t(2)));
  EXPECT_TRUE(matches(replaced, {4, 9}, {4, 11}));
}

TEST(MetaVariant, PermutedCallsAndCitedItems) {
  Span call;
  call.start.offset = 4;
  call.stop.offset = 10;
  Span other = call;
  other.stop.offset = 11;
  Metamorph::DiagnosticView v;
  v.key = "E0200.mismatch.1";
  v.primary = call;
  v.secondaries.emplace_back(other, std::nullopt, Slots{});
  v.secondaries.emplace_back(call, std::string("because_of"), Slots{});
  SlotTranslation t = identity();
  EXPECT_FALSE(permutes(t, v));
  t.permuted_calls = {other, call};
  EXPECT_TRUE(permutes(t, v));
  std::vector<std::string> labels;
  for (const auto& item : cited_items(v)) labels.push_back(item.label + "@" + std::to_string(item.range.second));
  EXPECT_EQ(labels, (std::vector<std::string>{"@10", "?@11", "because_of@10"}));
}

}  // namespace
}  // namespace zorv
