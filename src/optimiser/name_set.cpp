// NameSet helpers.
#include "optimiser/name_set.h"

#include <algorithm>

namespace zorv::Name_set {

NameSet of_list(const std::vector<Sym>& names) { return NameSet(names.begin(), names.end()); }

void add_all(NameSet& into, const NameSet& from) {
  if (into.empty()) {
    into = from;
    return;
  }
  into.insert(from.begin(), from.end());
}

void remove_all(NameSet& from, const NameSet& names) {
  if (from.empty()) return;
  for (Sym n : names) from.erase(n);
}

NameSet inter(const NameSet& a, const NameSet& b) {
  NameSet out;
  // A small set against a large one (a binding's free names against a whole group's
  // names): look each small member up, rather than walk the large set every time.
  const NameSet& small = a.size() <= b.size() ? a : b;
  const NameSet& large = a.size() <= b.size() ? b : a;
  if (small.size() * 16 < large.size()) {
    for (Sym x : small)
      if (large.count(x)) out.insert(out.end(), x);
    return out;
  }
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

bool disjoint(const NameSet& a, const NameSet& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) ++i;
    else if (*j < *i) ++j;
    else return false;
  }
  return true;
}

NameSet reach(const std::unordered_map<Sym, NameSet>& succ, Sym from) {
  NameSet seen;
  std::vector<Sym> todo{from};
  while (!todo.empty()) {
    Sym x = todo.back();
    todo.pop_back();
    auto it = succ.find(x);
    if (it == succ.end()) continue;
    for (Sym y : it->second)
      if (seen.insert(y).second) todo.push_back(y);
  }
  return seen;
}

}  // namespace zorv::Name_set
