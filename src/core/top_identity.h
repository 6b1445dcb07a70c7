// Top-level identity: which top-level definition a name denotes at a group position,
// following plain aliases (x = y), and whether that definition is the one a known Prelude
// name stands for. Built once per program from its LetTop groups, then queried.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/known_names.h"
#include "core/core_term.h"
#include "support/ordered_map.h"

namespace zorv::Top_identity {

// A top-level definition: (binding name, group index).
using Definition = std::pair<Sym, int>;

struct Table {
  std::vector<BindingGroup> groups;
  OrderedMap<Sym, std::vector<int>> groups_of_name;  // latest first
  std::map<Definition, Known_names> known_of_definition;
};

// The term inside any Annot layers.
CoreTerm strip(const CoreTerm& t);
Table of_items(const std::vector<BindingGroup>& groups);
// The known Prelude name the name denotes at that position; `inclusive` is the recursive
// flag of the group the reference stands in.
std::optional<Known_names> denotes(const Table& table, int position, bool inclusive, Sym name);

std::optional<int> binding_at(const Table& table, Sym name, int position, bool inclusive);
std::optional<Sym> alias_of(const Table& table, Sym name, int group);
std::optional<Definition> denotation(const Table& table, Sym name, int position, bool inclusive, int steps);

}  // namespace zorv::Top_identity
