// NameSet: the ordered set of names every binding analysis returns. Ordered by the bytes of
// the names (Sym's ordering), so iterating one never depends on interning order.
#pragma once

#include <set>
#include <unordered_map>
#include <vector>

#include "support/sym.h"

namespace zorv {

using NameSet = std::set<Sym>;

namespace Name_set {

NameSet of_list(const std::vector<Sym>& names);
// In-place forms used on the hot paths.
void add_all(NameSet& into, const NameSet& from);
void remove_all(NameSet& from, const NameSet& names);
NameSet inter(const NameSet& a, const NameSet& b);
bool disjoint(const NameSet& a, const NameSet& b);
// The names reachable from `from` in one or more steps of the successor table (`from`
// itself only when it lies on a cycle); a name without an entry has no successors.
NameSet reach(const std::unordered_map<Sym, NameSet>& succ, Sym from);

}  // namespace Name_set

}  // namespace zorv
