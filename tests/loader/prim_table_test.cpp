/*
 * Pins the size of the primitive table, the place of chosen entries and the names they print, so
 * that an entry added, removed or moved is noticed here. The key and the printed name are
 * separate: entry 0 has the key intDiv and prints as "/".
 */
#include <gtest/gtest.h>

#include <set>

#include "loader/prim_table.h"

namespace zorv {
namespace {

TEST(PrimitiveTable, EntriesAndPrintedNames) {
  const auto& t = Cli::primitive_table();
  // A wrong size ends the test at once, since the checks below index up to 169.
  ASSERT_EQ(t.size(), 170u);
  std::set<std::string> keys;
  for (const auto& [k, p] : t) EXPECT_TRUE(keys.insert(k).second) << "duplicate key " << k;
  auto printed = [&](size_t i) { return Core::prim_name(t[i].second); };
  EXPECT_EQ(t[0].first, "intDiv");
  EXPECT_EQ(printed(0), "/");
  EXPECT_EQ(t[77].first, "runUniverse");
  EXPECT_EQ(t[78].first, "fsReadFile");
  EXPECT_EQ(printed(78), "readFile");
  EXPECT_EQ(Core::prim_arity(t[78].second), 1);
  EXPECT_EQ(t[109].first, "sysPure");
  EXPECT_EQ(printed(109), "pure");
  EXPECT_EQ(t[110].first, "catchThrow");
  EXPECT_EQ(printed(110), "catch");
  EXPECT_EQ(t[130].first, "wrapInt8");
  EXPECT_EQ(printed(130), "wrapInt8");
  EXPECT_EQ(t[169].first, "ctzWord64");
  EXPECT_EQ(printed(169), "ctzWord64");
  // The traps: the Prelude's parseDouble is the Maybe-returning reader, castDouble the other.
  for (const auto& [k, p] : t) {
    if (k == "parseDouble") {
      EXPECT_EQ(Core::prim_name(p), "readDouble");
    }
    if (k == "castDouble") {
      EXPECT_EQ(Core::prim_name(p), "parseDouble");
    }
    if (k == "sysRun") {
      EXPECT_EQ(Core::prim_arity(p), 2);
    }
  }
}

}  // namespace
}  // namespace zorv
