// The scope tables: one struct of process-wide tables, replaced by the setters before each
// compilation and read by the queries.

#include "elaborator/name_scope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "support/sym.h"

namespace zorv::Name_scope {
namespace {

// The tables are keyed by strings and asked with views, so a query builds no string.
struct Text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using Text_map = std::unordered_map<std::string, V, Text_hash, std::equal_to<>>;
using Text_set = std::unordered_set<std::string, Text_hash, std::equal_to<>>;

// A pair key, a name as a unit sees it, is kept as its two texts and asked with two views.
// Nothing walks a table in its hash order, so the hash is free to mix the two parts' own.
// The unit's text is interned (units are few, and interned texts live as long as the
// process), so the entries of a unit share it.
struct Pair_key {
  std::string_view unit;
  std::string name;
};
struct Pair_view {
  std::string_view unit;
  std::string_view name;
};
struct Pair_hash {
  using is_transparent = void;
  // A unit is told apart by its length and its last sixteen bytes (file names differ at
  // their end): two loads instead of a hash of a whole path. Units that agree there only
  // share buckets, where the comparison of the texts tells them apart.
  static uint64_t unit_mix(std::string_view u) {
    const char* p = u.data();
    const size_t n = u.size();
    uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, p + (n >= 16 ? n - 16 : 0), 8);
      std::memcpy(&b, p + n - 8, 8);
    } else {
      for (size_t i = 0; i < n; ++i) a = a << 8 | static_cast<unsigned char>(p[i]);
    }
    uint64_t h = (a ^ n) * 0x9e3779b97f4a7c15ull + b * 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 31);
  }
  static size_t of(std::string_view unit, std::string_view name) {
    return std::hash<std::string_view>{}(name) ^ unit_mix(unit);
  }
  size_t operator()(const Pair_key& k) const noexcept { return of(k.unit, k.name); }
  size_t operator()(const Pair_view& k) const noexcept { return of(k.unit, k.name); }
};
struct Pair_eq {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.name) == std::string_view(b.name) && std::string_view(a.unit) == std::string_view(b.unit);
  }
};
template <typename V>
using Pair_map = std::unordered_map<Pair_key, V, Pair_hash, Pair_eq>;
using Pair_set = std::unordered_set<Pair_key, Pair_hash, Pair_eq>;

Pair_key pair_key(std::string_view unit, std::string_view name) {
  // The setters give the entries of a unit together: its text is interned once for them.
  thread_local Sym last;
  if (last.view() != unit) last = Sym(unit);
  return {last.view(), std::string(name)};
}
Pair_view pair_view(std::string_view unit, std::string_view name) { return {unit, name}; }

using Multi = Text_map<std::vector<std::string>>;

struct Scope_tables {
  Pair_map<std::string> type_identities;  // -> identity
  Pair_set visible_identities;            // unit, identity
  Pair_map<std::vector<Hidden_name>> hidden_names;  // latest first
  Pair_map<std::pair<Span, std::string>> type_captures;
  std::vector<Noted_capture> noted_captures;  // latest first
  Text_set controlled_units;
  Multi type_homes, identity_homes, interface_homes;
  Pair_set visible_interfaces, reachable_units;
  Text_map<std::string> field_types, module_units, qualifier_modules;
  Text_set private_names;
  // type_out_of_reach's answers: every written type name asks it (in the kind check and
  // again in elaboration), and it makes up to five lookups. Emptied by every setter, since
  // the answers read the tables.
  Pair_map<std::optional<std::vector<std::string>>> out_of_reach;
};

// Made once and never destroyed, like the pipeline's state: nothing reads the tables at the
// process's exit, and freeing them there costs a run for nothing.
Scope_tables& tables() {
  static Scope_tables* t = new Scope_tables();
  return *t;
}

// The queries below answer at once when their table is empty, as it is for a unit without
// imports (and for the Prelude), before building a pair key.
bool controlled(std::string_view unit) {
  const auto& units = tables().controlled_units;
  return !units.empty() && units.find(unit) != units.end();
}

const std::string* find_text(const Text_map<std::string>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

std::optional<std::string> find_in(const Text_map<std::string>& m, std::string_view k) {
  if (const std::string* v = find_text(m, k)) return *v;
  return std::nullopt;
}

const std::string* identity_of(std::string_view unit, std::string_view name) {
  const auto& ids = tables().type_identities;
  if (ids.empty()) return nullptr;
  auto it = ids.find(pair_view(unit, name));
  return it == ids.end() ? nullptr : &it->second;
}

}  // namespace

void set_type_identities(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  auto& t = tables();
  t.out_of_reach.clear();
  t.type_identities.clear();
  t.visible_identities.clear();
  // Room for every entry at once: the tables are filled before each compilation.
  t.type_identities.reserve(entries.size());
  t.visible_identities.reserve(entries.size());
  for (const auto& [unit, name, identity] : entries) {
    t.type_identities[pair_key(unit, name)] = identity;
    t.visible_identities.insert(pair_key(unit, identity));
  }
}

void set_scope_facts(const ScopeFacts& f) {
  auto& t = tables();
  t.out_of_reach.clear();
  t.controlled_units = {f.controlled_units.begin(), f.controlled_units.end()};
  auto fill_multi = [](Multi& m, const Pairs& ps) {
    m.clear();
    for (const auto& [k, v] : ps) m[k].push_back(v);
  };
  fill_multi(t.type_homes, f.type_homes);
  fill_multi(t.identity_homes, f.identity_homes);
  fill_multi(t.interface_homes, f.interface_homes);
  auto fill_pairs = [](Pair_set& s, const Pairs& ps) {
    s.clear();
    for (const auto& [a, b] : ps) s.insert(pair_key(a, b));
  };
  fill_pairs(t.visible_interfaces, f.visible_interfaces);
  fill_pairs(t.reachable_units, f.reachable_units);
  auto fill_single = [](Text_map<std::string>& m, const Pairs& ps) {
    m.clear();
    for (const auto& [k, v] : ps) m[k] = v;
  };
  fill_single(t.field_types, f.field_types);
  fill_single(t.module_units, f.module_units);
  fill_single(t.qualifier_modules, f.qualifier_modules);
}

void set_private_names(const std::vector<std::string>& names) {
  tables().out_of_reach.clear();
  tables().private_names = {names.begin(), names.end()};
}

void set_hidden_names(const std::vector<Hidden_name>& entries) {
  tables().out_of_reach.clear();
  auto& h = tables().hidden_names;
  h.clear();
  for (const Hidden_name& e : entries) {
    auto& list = h[pair_key(e.unit, e.name)];
    list.insert(list.begin(), e);
  }
}

void set_type_captures(const std::vector<Type_capture>& entries) {
  auto& t = tables();
  t.out_of_reach.clear();
  t.type_captures.clear();
  t.noted_captures.clear();
  for (const Type_capture& c : entries) t.type_captures[pair_key(c.unit, c.name)] = {c.site, c.identity};
}

void reset() { tables() = Scope_tables{}; }

std::optional<std::string> lookup_type_identity(std::string_view unit, std::string_view name) {
  if (const std::string* id = identity_of(unit, name)) return *id;
  return std::nullopt;
}

bool has_type_identity(std::string_view unit, std::string_view name) { return identity_of(unit, name) != nullptr; }

std::string resolve_type_name(std::string_view unit, std::string_view name) {
  if (const std::string* id = identity_of(unit, name)) return *id;
  return Qname::bare_of(name);
}

bool type_name_is_hidden(std::string_view unit, std::string_view name) {
  if (tables().hidden_names.empty() || identity_of(unit, name)) return false;
  auto it = tables().hidden_names.find(pair_view(unit, name));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const Hidden_name& h) { return !h.owner; });
}

std::optional<std::string> hidden_qualifier(std::string_view unit, std::string_view name) {
  if (tables().hidden_names.empty()) return std::nullopt;
  auto it = tables().hidden_names.find(pair_view(unit, name));
  if (it == tables().hidden_names.end() || it->second.empty()) return std::nullopt;
  return it->second.front().qualifier;
}

bool con_owner_hidden(std::string_view unit, std::string_view con, std::string_view owner) {
  if (tables().hidden_names.empty()) return false;
  auto it = tables().hidden_names.find(pair_view(unit, con));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Hidden_name& h) { return h.owner && *h.owner == owner; });
}

bool con_name_hidden(std::string_view unit, std::string_view con) {
  if (tables().hidden_names.empty()) return false;
  auto it = tables().hidden_names.find(pair_view(unit, con));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const Hidden_name& h) { return h.owner.has_value(); });
}

void note_type_capture(std::string_view unit, std::string_view name) {
  auto& t = tables();
  if (t.type_captures.empty()) return;
  auto it = t.type_captures.find(pair_view(unit, name));
  if (it == t.type_captures.end()) return;
  Noted_capture n{it->second.first, std::string(name), it->second.second};
  if (std::find(t.noted_captures.begin(), t.noted_captures.end(), n) != t.noted_captures.end()) return;
  t.noted_captures.insert(t.noted_captures.begin(), std::move(n));
}

std::vector<Noted_capture> take_type_captures() {
  std::vector<Noted_capture> out = std::move(tables().noted_captures);
  tables().noted_captures.clear();
  return out;
}

std::optional<std::vector<std::string>> homes_of(Home_table table, std::string_view key) {
  const Multi& m = table == Home_table::Types        ? tables().type_homes
                   : table == Home_table::Identities ? tables().identity_homes
                                                     : tables().interface_homes;
  auto it = m.find(key);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  std::vector<std::string> out = it->second;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

std::optional<std::vector<std::string>> type_out_of_reach_uncached(std::string_view unit, std::string_view name) {
  if (!controlled(unit)) return std::nullopt;
  std::string bare = Qname::bare_of(name);
  if (identity_of(unit, name) || identity_of(unit, bare)) return std::nullopt;
  if (type_name_is_hidden(unit, name) || type_name_is_hidden(unit, bare)) return std::nullopt;
  return homes_of(Home_table::Types, bare);
}

}  // namespace

std::optional<std::vector<std::string>> type_out_of_reach(std::string_view unit, std::string_view name) {
  auto& t = tables();
  if (t.controlled_units.empty()) return std::nullopt;
  if (auto it = t.out_of_reach.find(pair_view(unit, name)); it != t.out_of_reach.end()) return it->second;
  auto answer = type_out_of_reach_uncached(unit, name);
  t.out_of_reach.emplace(pair_key(unit, name), answer);
  return answer;
}

std::optional<std::vector<std::string>> interface_out_of_reach(std::string_view unit, std::string_view iface) {
  if (!controlled(unit) || tables().visible_interfaces.count(pair_view(unit, iface))) return std::nullopt;
  return homes_of(Home_table::Interfaces, iface);
}

bool type_reachable(std::string_view unit, std::string_view identity) {
  if (!controlled(unit)) return true;
  if (tables().visible_identities.count(pair_view(unit, identity))) return true;
  return !homes_of(Home_table::Identities, identity).has_value();
}

bool type_reachable_from_unit(std::string_view module, std::string_view identity) {
  const std::string* unit = find_text(tables().module_units, module);
  return !unit || type_reachable(*unit, identity);
}

bool unit_reachable(std::string_view unit, std::string_view other) {
  return !controlled(unit) || tables().reachable_units.count(pair_view(unit, other)) != 0;
}

std::vector<std::string> identity_modules(std::string_view identity) {
  return homes_of(Home_table::Identities, identity).value_or(std::vector<std::string>{});
}

std::optional<std::string> field_type(std::string_view field) {
  return find_in(tables().field_types, field);
}

std::string module_of_qualifier(std::string_view qualifier) {
  if (const std::string* m = find_text(tables().qualifier_modules, qualifier)) return *m;
  return std::string(qualifier);
}

bool has_private_names() { return !tables().private_names.empty(); }

bool private_outside(std::string_view home, std::string_view current, std::string_view name) {
  const auto& p = tables().private_names;
  return !p.empty() && p.count(name) && home != current;
}

bool private_outside_file(std::string_view unit, std::string_view name) {
  const auto& p = tables().private_names;
  if (p.empty() || !p.count(name) || !controlled(unit)) return false;
  const std::string* owner = find_text(tables().module_units, Qname::namespace_of(name));
  return !owner || *owner != unit;
}

bool con_qualifier_matches(const Home_lookup& home, std::string_view q, std::string_view owner) {
  std::string ns = Qname::namespace_of(owner);
  if (q == owner || q == Qname::bare_of(owner) || q == ns || q == Qname::bare_of(ns)) return true;
  auto m = home ? home(owner) : std::nullopt;
  if (!m) return q == "Prelude";
  return q == *m || q == Qname::bare_of(*m);
}

std::optional<std::pair<std::string, std::string>> split_con_qualifier(std::string_view name) {
  auto dot = Qname::namespace_dot(name);
  if (!dot) return std::nullopt;
  return std::make_pair(std::string(name.substr(0, *dot)), std::string(name.substr(*dot + 1)));
}

}  // namespace zorv::Name_scope
