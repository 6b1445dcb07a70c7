// Properties lowered to do blocks: every generated text exactly.
#include <gtest/gtest.h>

#include "spec_block/spec_block.h"

namespace zorv {
namespace {

using namespace Spec_block;
namespace CT = Spec_claim_text;

// Builds SpecProperty values by hand and compares the do-block text they lower to character by
// character. This helper starts from empty_property and replaces the shape, connector and parsed
// flag; a test then adds binders, guard or anchors before lowering. The later test passes such
// properties through do_text, do_block and do_of_property, which reuse the same lowering and also
// decide whether the block is a trial.
SpecProperty prop(Property_shape shape, std::string connector, bool parsed = true) {
  SpecProperty p = empty_property("f");
  p.shape = std::move(shape);
  p.connector = std::move(connector);
  p.parsed = parsed;
  return p;
}

TEST(SpecProperty, LoweringTexts) {
  SpecProperty append = prop(Equiv{"xs ++ []", "xs"}, "===");
  append.binders.push_back({"xs", "List Int", "List Int", std::monostate{}});
  append.anchors = {{"lhs", Position{20, 3, 4}}, {"rhs", Position{33, 3, 17}}};
  ClaimText t = lower_property_to_do(append);
  EXPECT_EQ(CT::text(t), "xs <- claimInput (arbitrary : Gen (List Int))\nclaimHolds \"===\" (xs ++ []) (xs)");
  auto lhs = CT::range("lhs", t);
  ASSERT_TRUE(lhs);
  EXPECT_EQ(CT::source_pos(t, lhs->first), std::optional<Position>(Position{20, 3, 4}));

  SpecProperty ranged = prop(Holds{"n > 0"}, "");
  ranged.binders.push_back({"n", std::nullopt, std::nullopt, Range{"1", "10"}});
  ranged.binders.push_back({"k", "Lazy Int", "Int", std::monostate{}});
  ranged.binders.push_back({"m", std::nullopt, std::nullopt, Below{"5"}});
  ranged.binders.push_back({"u", std::nullopt, std::nullopt, std::monostate{}});
  // Bounded binders add a condition that their range is not empty, here 1 <= 10 and 0 < 5, ahead
  // of the claim.
  EXPECT_EQ(CT::text(lower_property_to_do(ranged)),
            "n <- claimInput (natRange (1) (10))\n"
            "k <- claimInput (arbitrary : Gen (Int))\n"
            "m <- claimInput (natBelow (5))\n"
            "u <- claimInput arbitrary\n"
            "if (1) <= (10) && 0 < (5) then (claimHolds \"\xE2\x89\xA1\" ((n > 0 : Bool)) True) else pure ()");

  SpecProperty guarded = prop(Holds{"p"}, "");
  guarded.guard = "x > 0";
  EXPECT_EQ(CT::text(lower_property_to_do(guarded)),
            "if (x > 0) then (claimHolds \"\xE2\x89\xA1\" ((p : Bool)) True) else pure ()");

  EXPECT_EQ(CT::text(lower_property_to_do(empty_property("t"))), "claimHolds \"\xE2\x89\xA1\" (()) True");
  // With parsed false the claim text is copied without the Bool annotation.
  EXPECT_EQ(CT::text(lower_property_to_do(prop(Holds{"a b"}, "", false))), "claimHolds \"\xE2\x89\xA1\" ((a b)) True");
}

TEST(SpecProperty, DoBlocks) {
  std::vector<DoItem> items;
  items.push_back(Text{CT::lit("x <- gen")});
  items.push_back(Property{prop(Equiv{"f x", "x"}, "===")});
  EXPECT_EQ(CT::text(do_text(items)), "x <- gen\nclaimHolds \"===\" (f x) (x)");
  DoBlock b = do_block(false, items);
  EXPECT_EQ(b.lines, (std::vector<std::string>{"x <- gen", "claimHolds \"===\" (f x) (x)"}));
  EXPECT_FALSE(b.trial);

  SpecProperty one = prop(Holds{"b"}, "");
  one.binders.push_back({"b", std::nullopt, std::nullopt, std::monostate{}});
  // The single binder becomes a claimInput line before the claim, which gives two lines and makes
  // the block a trial.
  DoBlock d = do_of_property(one);
  EXPECT_TRUE(d.trial);
  EXPECT_EQ(d.lines.size(), 2u);
}

}  // namespace
}  // namespace zorv
