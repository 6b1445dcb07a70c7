// NameSet: the ordered set of names every binding analysis returns. Ordered by the bytes of
// the names (Sym's ordering), so iterating one never depends on interning order.
#pragma once

#include <set>
#include <vector>

#include "support/sym.h"

namespace zorv {

using NameSet = std::set<Sym>;

namespace Name_set {

NameSet of_list(const std::vector<Sym>& names);
NameSet union_list(const std::vector<NameSet>& sets);
// In-place forms used on the hot paths.
void add_all(NameSet& into, const NameSet& from);
void remove_all(NameSet& from, const NameSet& names);
NameSet inter(const NameSet& a, const NameSet& b);
bool disjoint(const NameSet& a, const NameSet& b);

}  // namespace Name_set

}  // namespace zorv
