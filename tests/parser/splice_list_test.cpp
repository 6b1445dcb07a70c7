// Splice_list: splices read as the elements they stand for (iteration, head, tail, size),
// nested ones too, and cost one cell.
#include <gtest/gtest.h>

#include <vector>

#include "parser/splice_list.h"

namespace zorv {
namespace {

using L = Splice_list<int>;
using Ints = std::vector<int>;

L of(const Ints& oldest_first, L base = {}) {
  for (int v : oldest_first) base = base.push(v);
  return base;
}

TEST(SpliceList, SplicesReadAsTheirElements) {
  // A rule ran on `from` and pushed 1, 2 (with a nested stretch 10, 11 spliced in between).
  const L from = of({100});
  const L nested_from = of({7});
  const L nested_to = of({10, 11}, nested_from);
  const L to = of({2}, of({1}, from).splice(nested_from, nested_to));
  // ... replayed onto another list.
  const L other = of({50, 51});
  const L replayed = other.splice(from, to);
  EXPECT_EQ(replayed.to_vector(), (Ints{2, 11, 10, 1, 51, 50}));
  EXPECT_EQ(replayed.size(), 6u);
  EXPECT_TRUE(L::reaches(replayed, other));
  EXPECT_FALSE(L::reaches(replayed, from));
  EXPECT_TRUE(L::reaches(to, from));
  EXPECT_EQ(replayed.head(), 2);

  // Popping walks into the splices one element at a time.
  Ints popped;
  for (L l = replayed; !l.empty(); l = l.tail()) popped.push_back(l.head());
  EXPECT_EQ(popped, (Ints{2, 11, 10, 1, 51, 50}));
  L t = replayed.tail();
  EXPECT_EQ(t.head(), 11);
  EXPECT_EQ(t.push(3).to_vector(), (Ints{3, 11, 10, 1, 51, 50}));
  EXPECT_EQ(t.tail().tail().tail().to_vector(), (Ints{51, 50}));
  EXPECT_TRUE(L::same(t.tail().tail().tail(), other));  // past the splice: the very cells

  // What was pushed since a snapshot, splices included.
  std::vector<int> seen;
  replayed.any_since(other, [&](int v) {
    seen.push_back(v);
    return false;
  });
  EXPECT_EQ(seen, (Ints{2, 11, 10, 1}));
  EXPECT_TRUE(replayed.any_since(other, [](int v) { return v == 10; }));
  EXPECT_FALSE(replayed.any_since(other, [](int v) { return v == 50; }));

  // Nothing pushed: no cell.
  EXPECT_TRUE(L::same(other.splice(from, from), other));
  // The original lists are unchanged.
  EXPECT_EQ(to.to_vector(), (Ints{2, 11, 10, 1, 100}));
  EXPECT_EQ(L::from_vector({4, 5}).to_vector_reversed(), (Ints{5, 4}));
}

TEST(SpliceList, DeepSplicesAreFreedAndReadWithoutRecursion) {
  // Each level splices the level below onto a list of its own: 100,000 nested stretches.
  L inner;
  for (int i = 0; i < 100000; ++i) {
    L base = of({-1});
    inner = base.push(i).splice(L{}, inner);
  }
  size_t n = 0;
  long sum = 0;
  for (int v : inner) {
    ++n;
    sum += v;
  }
  EXPECT_EQ(n, 200000u);
  EXPECT_EQ(inner.head(), 0);
  EXPECT_EQ(sum, 99999L * 100000L / 2 - 100000L);
}

}  // namespace
}  // namespace zorv
