// FlatOrderedMap must behave exactly like OrderedMap: checked against it on a random mix
// of operations, with a hash that piles keys into few slots so that probing and the
// backward shift of erasure are exercised.
#include <gtest/gtest.h>

#include <random>

#include "diagnostics/flat_ordered_map.h"
#include "support/ordered_map.h"

namespace zorv {
namespace {

struct Crowding_hash {
  size_t operator()(int k) const noexcept { return static_cast<size_t>(k % 3); }
};

template <typename A, typename B>
void expect_same(const A& flat, const B& reference) {
  ASSERT_EQ(flat.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_EQ(flat.at_index(i).first, reference.at_index(i).first);
    EXPECT_EQ(flat.at_index(i).second, reference.at_index(i).second);
  }
  for (const auto& [k, v] : reference) {
    const int* found = flat.find(k);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, v);
  }
}

TEST(FlatOrderedMap, AgreesWithOrderedMapOnRandomOperations) {
  FlatOrderedMap<int, int> plain;
  FlatOrderedMap<int, int, Crowding_hash> piled;
  OrderedMap<int, int> reference;
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    int k = static_cast<int>(rng() % 300);
    int v = static_cast<int>(rng() % 1000);
    switch (rng() % 5) {
      case 0:
      case 1:
        plain.set(k, v);
        piled.set(k, v);
        reference.set(k, v);
        break;
      case 2: {
        bool inserted = reference.insert(k, v);
        EXPECT_EQ(plain.insert(k, v), inserted);
        EXPECT_EQ(piled.insert(k, v), inserted);
        break;
      }
      case 3: {
        bool erased = reference.erase(k);
        EXPECT_EQ(plain.erase(k), erased);
        EXPECT_EQ(piled.erase(k), erased);
        break;
      }
      default:
        plain[k] += v;
        piled[k] += v;
        reference[k] += v;
    }
  }
  expect_same(plain, reference);
  expect_same(piled, reference);
  for (int k = 0; k < 300; ++k) EXPECT_EQ(piled.contains(k), reference.contains(k)) << k;
  plain.clear();
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(plain.contains(1));
}

}  // namespace
}  // namespace zorv
