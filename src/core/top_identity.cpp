// Top-level identity of names through plain aliases.
#include "core/top_identity.h"

namespace zorv::Top_identity {

namespace {
// Bounds the walk through aliases: in a recursive group holding `a = b` and `b = a` it would
// otherwise never end.
constexpr int alias_steps = 8;
}

CoreTerm strip(const CoreTerm& t) {
  CoreTerm p = t;
  while (const auto* a = std::get_if<Kind::Annot>(&p->kind)) {
    // `a` points into the node that `p` holds, so the inner term is taken out before `p` lets go
    // of that node.
    CoreTerm inner = a->term;
    p = std::move(inner);
  }
  return p;
}

std::optional<int> binding_at(const Table& table, Sym name, int position, bool inclusive) {
  const std::vector<int>* indices = table.groups_of_name.find(name);
  if (!indices) return std::nullopt;
  // Indices run from the latest group down, so the first hit is the nearest definition: with `x`
  // in groups 0 and 2, position 2 gives 0, or 2 when inclusive.
  for (int j : *indices)
    if (j < position || (inclusive && j == position)) return j;
  return std::nullopt;
}

std::optional<Sym> alias_of(const Table& table, Sym name, int group) {
  for (const CoreBinding& b : table.groups[size_t(group)].bindings) {
    if (b.name != name) continue;
    CoreTerm rhs = strip(b.rhs);
    const auto* v = std::get_if<Kind::Var>(&rhs->kind);
    // A binding to its own name counts as a definition, not as an alias.
    if (v && v->name != name) return v->name;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Definition> denotation(const Table& table, Sym name, int position, bool inclusive, int steps) {
  std::optional<int> j = binding_at(table, name, position, inclusive);
  if (!j) return std::nullopt;
  std::optional<Sym> target = alias_of(table, name, *j);
  if (!target || steps == 0) return Definition{name, *j};
  // The target is looked up from the alias's own group, not from the place of use, so a later
  // redefinition of the target changes nothing.
  auto further = denotation(table, *target, *j, table.groups[size_t(*j)].recursive, steps - 1);
  return further ? further : Definition{name, *j};
}

Table of_items(const std::vector<BindingGroup>& groups) {
  Table table;
  table.groups = groups;
  for (size_t i = 0; i < groups.size(); ++i)
    for (const CoreBinding& b : groups[i].bindings) {
      std::vector<int>& list = table.groups_of_name[b.name];
      // Inserting at the front keeps the latest group first, as `binding_at` needs.
      list.insert(list.begin(), int(i));
    }
  for (size_t i = 0; i < groups.size(); ++i)
    for (const CoreBinding& b : groups[i].bindings) {
      std::optional<Known_names> k = Known_names::of_binding(b.name.view());
      if (!k) continue;
      CoreTerm rhs = strip(b.rhs);
      const auto* v = std::get_if<Kind::Var>(&rhs->kind);
      if (!v || v->name.view() != Known_names::name(*k)) continue;
      // The entry is keyed by the definition reached, so other aliases of it are recognised too.
      if (auto d = denotation(table, v->name, int(i), false, alias_steps)) table.known_of_definition.insert_or_assign(*d, *k);
    }
  return table;
}

std::optional<Known_names> denotes(const Table& table, int position, bool inclusive, Sym name) {
  auto d = denotation(table, name, position, inclusive, alias_steps);
  if (!d) return std::nullopt;
  auto it = table.known_of_definition.find(*d);
  if (it == table.known_of_definition.end()) return std::nullopt;
  return it->second;
}

}  // namespace zorv::Top_identity
