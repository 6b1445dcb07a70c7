// The name families of a diagnostic's supply and their consistency.
#include "errors/names.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks how a supply turns variables such as ?1 into short readable names and keeps each choice
// stable. Types, containers, rows and scopes draw on separate letter families, which add a number
// once their letters run out. A written name passes through unchanged, and reserving a name
// already given out moves its variable to another.
TEST(Names, FamiliesNumberAfterTheFirstRound) {
  auto s = Names::create();
  std::string ty, con, scope;
  // The 27th type name follows z and is a1. Containers start again after four letters, so the
  // fifth is f1, and scopes after three, so the fourth is s1.
  for (int i = 0; i < 27; ++i) ty = Names::next_ty(*s);
  for (int i = 0; i < 5; ++i) con = Names::next_con(*s);
  for (int i = 0; i < 4; ++i) scope = Names::next_scope(*s);
  EXPECT_EQ(ty, "a1");
  EXPECT_EQ(con, "f1");
  EXPECT_EQ(scope, "s1");
  EXPECT_EQ(Names::next_row(*s), "e1");
  EXPECT_EQ(Names::letter_of_index(25), "z");
  // 52 is 2 × 26 + 0: letter a, round 2.
  EXPECT_EQ(Names::letter_of_index(52), "a2");
}

TEST(Names, NamingIsStableAndLeavesWrittenNames) {
  auto s = Names::create();
  EXPECT_EQ(Names::name(*s, "?1"), "a");
  EXPECT_EQ(Names::name(*s, "?2"), "b");
  EXPECT_EQ(Names::name(*s, "?1"), "a");
  EXPECT_EQ(Names::name(*s, "?e7"), "e1");
  EXPECT_EQ(Names::name(*s, "?g2"), "e2");
  // The two rows above used the e family, so the bare ? gets c, the next type letter.
  EXPECT_EQ(Names::name(*s, "?"), "c");
  EXPECT_EQ(Names::name(*s, "x"), "x");
  EXPECT_EQ(Names::name(*s, ""), "");
  // These are ?1, ?2, ?e7, ?g2 and ?. The repeated ?1 and the written names add no pair.
  EXPECT_EQ(Names::assigned_pairs(*s).size(), 5u);
  EXPECT_EQ(Names::assigned_pairs(*s).front(), (std::pair<std::string, std::string>{"?1", "a"}));
}

TEST(Names, Sentinels) {
  EXPECT_TRUE(Names::is_sentinel("?"));
  EXPECT_FALSE(Names::is_sentinel(""));
  EXPECT_FALSE(Names::is_row_sentinel("?"));
  EXPECT_TRUE(Names::is_row_sentinel("?g"));
  EXPECT_FALSE(Names::is_row_sentinel("?3"));
}

TEST(Names, ReservedNamesAreSkippedAndCollisionsRenamed) {
  auto s = Names::create({"b"});
  EXPECT_EQ(Names::name(*s, "?1"), "a");
  EXPECT_EQ(Names::name(*s, "?2"), "c");
  // The result is true because a was in use: with b reserved and c taken, ?1 moves on to d.
  EXPECT_TRUE(Names::reserve(*s, {"a"}));
  EXPECT_EQ(Names::name(*s, "?1"), "d");
  // No variable holds zz, and a is reserved already, so nothing is renamed.
  EXPECT_FALSE(Names::reserve(*s, {"zz", "a"}));
  EXPECT_EQ(Names::reserved_names(*s), (std::vector<std::string>{"zz", "a", "b"}));
  // A renamed pair keeps its place among the given-out names.
  EXPECT_EQ(Names::taken(*s), (std::vector<std::string>{"zz", "a", "b", "d", "c"}));

  // A renamed container stays in its family.
  auto c = Names::create();
  EXPECT_EQ(Names::name_container(*c, "?5"), "f");
  EXPECT_TRUE(Names::reserve(*c, {"f"}));
  EXPECT_EQ(Names::name_container(*c, "?5"), "g");
  EXPECT_EQ(Names::containers(*c), (std::vector<std::string>{"g"}));
}

TEST(Names, ContainerAfterTypeKeepsItsName) {
  auto s = Names::create();
  EXPECT_EQ(Names::name(*s, "?1"), "a");
  EXPECT_EQ(Names::name_container(*s, "?2"), "f");
  // ?1 was first named as a type, so it keeps its a and now also counts as a container.
  EXPECT_EQ(Names::name_container(*s, "?1"), "a");
  EXPECT_EQ(Names::name_scope(*s, "?3"), "s");
  EXPECT_EQ(Names::containers(*s), (std::vector<std::string>{"f", "a"}));
  EXPECT_EQ(Names::name_scope(*s, "w"), "w");
}

TEST(Names, FreshNamerSkipsItsReservedLetters) {
  auto n = Names::fresh_namer({"a", "c"});
  EXPECT_EQ(Names::next(n), "b");
  EXPECT_EQ(Names::next(n), "d");
  EXPECT_EQ(Names::next(n), "e");
}

}  // namespace
}  // namespace zorv
