// Unit-unique binders: after type checking every local binder of a unit gets a name no
// other binder of the unit carries ("x$u3"), so later passes can treat a binder name as a
// unique key. The order in which names are drawn is part of the contract (it fixes the
// numbers); the hole-scope table keeps, for each dictionary hole, the renaming in effect
// there, so the type checker's per-hole name lists can follow the renaming.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "support/ordered_map.h"
#include "support/plist.h"

namespace zorv {

// A persistent renaming: its own bindings (newest first), then the enclosing renaming,
// then the root function (the identity when empty). Copies are cheap snapshots.
struct Renaming {
  zorv::PList<std::pair<Sym, Sym>> bindings;
  std::shared_ptr<const Renaming> outer;
  std::function<Sym(Sym)> root;

  Sym operator()(Sym name) const;
};

namespace Unique_binders {

using AtHole = std::function<void(int64_t hole, const Renaming& lookup)>;
// Dictionary-hole number -> the renaming in effect at that hole. The holes of one scope come
// one after the other and share its renaming: each keeps the position of a renaming instead
// of a copy (a long program has several holes per line).
class HoleScopes {
 public:
  void set(int64_t hole, const Renaming& renaming);
  const Renaming* find(int64_t hole) const;

 private:
  OrderedMap<int64_t, uint32_t> at_;
  std::vector<Renaming> renamings_;
};

// "base$uN" with the process-wide counter raised first: the first name of a unit ends in $u1.
std::string fresh(std::string_view base);
// The same name interned, without building it on the heap first.
Sym fresh_sym(std::string_view base);
// Renames every binder of the term; with top false the binders of a LetTop keep their names.
CoreTerm rename(bool top, const AtHole& at_hole, const Renaming& lookup, const CoreTerm& term);
// A copy of the term with every binder renamed (LetTop ones too) and its free names kept:
// rename(true, {}, Renaming{}, term) without the renaming's set-up. With node_tys, each
// node's type is substituted by it as well (in the same walk, each distinct type once).
CoreTerm fresh_copy(const CoreTerm& term, const TySubst* node_tys = nullptr);
// Renames the variable and as-pattern names found among the pairs (first pair wins).
CorePattern rename_pat(const std::vector<std::pair<Sym, Sym>>& pairs, const CorePattern& pattern);

// The counter itself: the optimiser restores it between layers of one unit.
int64_t counter();
void set_counter(int64_t n);

// Resets the counter to 0 and gives the unit's empty hole-scope table.
HoleScopes begin_unit();
// The program is taken over: handed over with no other holder (std::move), its top-level
// group node is renamed in place, each definition's old tree let go once renamed.
CoreTerm locals(HoleScopes& table, CoreTerm program);
Sym at_hole(const HoleScopes& table, int64_t hole, Sym name);
std::vector<std::pair<int64_t, Sym>> evidence(const HoleScopes& table, const std::vector<std::pair<int64_t, Sym>>& list);

// The third component of each triple is a binder name; the first two pass through.
template <typename A, typename B>
std::vector<std::pair<int64_t, std::vector<std::tuple<A, B, Sym>>>> assumptions(
    const HoleScopes& table, const std::vector<std::pair<int64_t, std::vector<std::tuple<A, B, Sym>>>>& list) {
  auto out = list;
  for (auto& [hole, triples] : out)
    for (auto& triple : triples) std::get<2>(triple) = at_hole(table, hole, std::get<2>(triple));
  return out;
}

}  // namespace Unique_binders

}  // namespace zorv
