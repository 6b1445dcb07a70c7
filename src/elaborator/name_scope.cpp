// The scope tables: one struct of process-wide tables, replaced by the setters before each
// compilation and read by the queries.

#include "elaborator/name_scope.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zorv::Name_scope {
namespace {

using Multi = std::unordered_map<std::string, std::vector<std::string>>;

struct Scope_tables {
  std::unordered_map<std::string, std::string> type_identities;  // pair key -> identity
  std::unordered_set<std::string> visible_identities;            // pair keys
  std::unordered_map<std::string, std::vector<Hidden_name>> hidden_names;  // latest first
  std::unordered_map<std::string, std::pair<Span, std::string>> type_captures;
  std::vector<Noted_capture> noted_captures;  // latest first
  std::unordered_set<std::string> controlled_units;
  Multi type_homes, identity_homes, interface_homes;
  std::unordered_set<std::string> visible_interfaces, reachable_units;  // pair keys
  std::unordered_map<std::string, std::string> field_types, module_units, qualifier_modules;
  std::unordered_set<std::string> private_names;
  // type_out_of_reach's answers by pair key: every written type name asks it (in the kind
  // check and again in elaboration), and its five lookups build a key each. Emptied by
  // every setter, since the answers read the tables.
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> out_of_reach;
};

Scope_tables& tables() {
  static Scope_tables t;
  return t;
}

// The queries below answer at once when their table is empty, as it is for a unit without
// imports (and for the Prelude), before building a pair key.
bool controlled(std::string_view unit) {
  const auto& units = tables().controlled_units;
  return !units.empty() && units.count(std::string(unit)) != 0;
}

std::optional<std::string> find_in(const std::unordered_map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string scope_key(std::string_view unit, std::string_view name) {
  std::string k(unit);
  k.push_back('\0');
  k.append(name);
  return k;
}

void set_type_identities(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  auto& t = tables();
  t.out_of_reach.clear();
  t.type_identities.clear();
  t.visible_identities.clear();
  for (const auto& [unit, name, identity] : entries) {
    t.type_identities[scope_key(unit, name)] = identity;
    t.visible_identities.insert(scope_key(unit, identity));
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
  auto fill_pairs = [](std::unordered_set<std::string>& s, const Pairs& ps) {
    s.clear();
    for (const auto& [a, b] : ps) s.insert(scope_key(a, b));
  };
  fill_pairs(t.visible_interfaces, f.visible_interfaces);
  fill_pairs(t.reachable_units, f.reachable_units);
  auto fill_single = [](std::unordered_map<std::string, std::string>& m, const Pairs& ps) {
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
    auto& list = h[scope_key(e.unit, e.name)];
    list.insert(list.begin(), e);
  }
}

void set_type_captures(const std::vector<Type_capture>& entries) {
  auto& t = tables();
  t.out_of_reach.clear();
  t.type_captures.clear();
  t.noted_captures.clear();
  for (const Type_capture& c : entries) t.type_captures[scope_key(c.unit, c.name)] = {c.site, c.identity};
}

void reset() { tables() = Scope_tables{}; }

std::optional<std::string> lookup_type_identity(std::string_view unit, std::string_view name) {
  if (tables().type_identities.empty()) return std::nullopt;
  return find_in(tables().type_identities, scope_key(unit, name));
}

std::string resolve_type_name(std::string_view unit, std::string_view name) {
  if (auto id = lookup_type_identity(unit, name)) return *id;
  return Qname::bare_of(name);
}

bool type_name_is_hidden(std::string_view unit, std::string_view name) {
  if (tables().hidden_names.empty() || lookup_type_identity(unit, name)) return false;
  auto it = tables().hidden_names.find(scope_key(unit, name));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const Hidden_name& h) { return !h.owner; });
}

std::optional<std::string> hidden_qualifier(std::string_view unit, std::string_view name) {
  if (tables().hidden_names.empty()) return std::nullopt;
  auto it = tables().hidden_names.find(scope_key(unit, name));
  if (it == tables().hidden_names.end() || it->second.empty()) return std::nullopt;
  return it->second.front().qualifier;
}

bool con_owner_hidden(std::string_view unit, std::string_view con, std::string_view owner) {
  if (tables().hidden_names.empty()) return false;
  auto it = tables().hidden_names.find(scope_key(unit, con));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Hidden_name& h) { return h.owner && *h.owner == owner; });
}

bool con_name_hidden(std::string_view unit, std::string_view con) {
  if (tables().hidden_names.empty()) return false;
  auto it = tables().hidden_names.find(scope_key(unit, con));
  if (it == tables().hidden_names.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const Hidden_name& h) { return h.owner.has_value(); });
}

void note_type_capture(std::string_view unit, std::string_view name) {
  auto& t = tables();
  if (t.type_captures.empty()) return;
  auto it = t.type_captures.find(scope_key(unit, name));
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
  auto it = m.find(std::string(key));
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
  if (lookup_type_identity(unit, name) || lookup_type_identity(unit, bare)) return std::nullopt;
  if (type_name_is_hidden(unit, name) || type_name_is_hidden(unit, bare)) return std::nullopt;
  return homes_of(Home_table::Types, bare);
}

}  // namespace

std::optional<std::vector<std::string>> type_out_of_reach(std::string_view unit, std::string_view name) {
  auto& t = tables();
  if (t.controlled_units.empty()) return std::nullopt;
  std::string key = scope_key(unit, name);
  if (auto it = t.out_of_reach.find(key); it != t.out_of_reach.end()) return it->second;
  auto answer = type_out_of_reach_uncached(unit, name);
  t.out_of_reach.emplace(std::move(key), answer);
  return answer;
}

std::optional<std::vector<std::string>> interface_out_of_reach(std::string_view unit, std::string_view iface) {
  if (!controlled(unit) || tables().visible_interfaces.count(scope_key(unit, iface))) return std::nullopt;
  return homes_of(Home_table::Interfaces, iface);
}

bool type_reachable(std::string_view unit, std::string_view identity) {
  if (!controlled(unit)) return true;
  if (tables().visible_identities.count(scope_key(unit, identity))) return true;
  return !homes_of(Home_table::Identities, identity).has_value();
}

bool type_reachable_from_unit(std::string_view module, std::string_view identity) {
  auto unit = find_in(tables().module_units, std::string(module));
  return !unit || type_reachable(*unit, identity);
}

bool unit_reachable(std::string_view unit, std::string_view other) {
  return !controlled(unit) || tables().reachable_units.count(scope_key(unit, other)) != 0;
}

std::vector<std::string> identity_modules(std::string_view identity) {
  return homes_of(Home_table::Identities, identity).value_or(std::vector<std::string>{});
}

std::optional<std::string> field_type(std::string_view field) {
  return find_in(tables().field_types, std::string(field));
}

std::string module_of_qualifier(std::string_view qualifier) {
  return find_in(tables().qualifier_modules, std::string(qualifier)).value_or(std::string(qualifier));
}

bool has_private_names() { return !tables().private_names.empty(); }

bool private_outside(std::string_view home, std::string_view current, std::string_view name) {
  const auto& p = tables().private_names;
  return !p.empty() && p.count(std::string(name)) && home != current;
}

bool private_outside_file(std::string_view unit, std::string_view name) {
  const auto& p = tables().private_names;
  if (p.empty() || !p.count(std::string(name)) || !controlled(unit)) return false;
  auto owner = find_in(tables().module_units, Qname::namespace_of(name));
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
