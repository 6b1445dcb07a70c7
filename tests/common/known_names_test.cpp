// The fixed Prelude names.
#include "common/known_names.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Known_names, SpellingsBindingsAndLookups) {
  // The fatal check comes first because front and back need a non-empty list; together the three
  // pin the list's size and its ends.
  ASSERT_EQ(Known_names::all().size(), 55u);
  EXPECT_EQ(Known_names::name(Known_names::all().front()), "fromNat");
  EXPECT_EQ(Known_names::name(Known_names::all().back()), "pair");
  EXPECT_EQ(Known_names::binding(Known_names::list_map), "Prelude.List.map");
  EXPECT_EQ(Known_names::binding(Known_names::op_bind), "Prelude.>>=");
  EXPECT_EQ(Known_names::of_binding("Prelude.map"), std::optional<Known_names>(Known_names::map));
  EXPECT_FALSE(Known_names::of_binding("map").has_value());
  // The module is always Prelude here: "List" belongs to the name, as in "List.concat" below, so
  // it is not accepted as a module.
  EXPECT_FALSE(Known_names::of_name("List", "map").has_value());
  EXPECT_EQ(Known_names::of_name("Prelude", "List.concat"),
            std::optional<Known_names>(Known_names::list_concat));
  // The flag selects the bare name; without it the name is qualified by Prelude.
  EXPECT_EQ(Known_names::core_name(true, Known_names::not_), "not");
  EXPECT_EQ(Known_names::core_name(false, Known_names::not_), "Prelude.not");
  EXPECT_EQ(Known_names::debug(Known_names::throw_), "@Prelude.throw");
  // Every constant round-trips through its binding: the spellings are distinct.
  for (Known_names k : Known_names::all()) EXPECT_EQ(Known_names::of_binding(Known_names::binding(k)), k);
}

}  // namespace
}  // namespace zorv
