// Which names and types each compilation unit may see: type identities, names hidden by
// imports, type names captured by imports, private names, homes of types and interfaces,
// and reachability between units. The pipeline installs the facts before each elaboration;
// the elaborator and the type checker ask the queries. Nothing here reports anything.
//
// With nothing installed every unit reaches everything, nothing is hidden and nothing is
// private.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/qname.h"
#include "common/span.h"

namespace zorv::Name_scope {

// A name hidden by an import clause: owner is the type of a hidden constructor (absent for
// a type name); qualifier is how the name can still be written.
struct Hidden_name {
  std::string unit;
  std::string name;
  std::optional<std::string> owner;
  std::string qualifier;
};

// An imported declaration that takes a type name over; `site` is where the pipeline reports it.
struct Type_capture {
  std::string unit;
  std::string name;
  Span site;
  std::string identity;
};
struct Noted_capture {
  Span site;
  std::string name;
  std::string identity;
  friend bool operator==(const Noted_capture&, const Noted_capture&) = default;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;
struct ScopeFacts {
  std::vector<std::string> controlled_units;
  Pairs type_homes;          // bare type name, module
  Pairs identity_homes;      // type identity, module
  Pairs interface_homes;     // interface, module
  Pairs visible_interfaces;  // unit, interface
  Pairs reachable_units;     // unit, unit it reaches
  Pairs field_types;         // qualified field, identity of its record type
  Pairs module_units;        // module, unit
  Pairs qualifier_modules;   // import qualifier, module
};

// ---- setters (each replaces its tables) ----
void set_type_identities(const std::vector<std::tuple<std::string, std::string, std::string>>& entries);
void set_scope_facts(const ScopeFacts& facts);
void set_private_names(const std::vector<std::string>& names);
void set_hidden_names(const std::vector<Hidden_name>& entries);
void set_type_captures(const std::vector<Type_capture>& entries);
// Empties every table (tests).
void reset();

// ---- queries ----
std::optional<std::string> lookup_type_identity(std::string_view unit, std::string_view name);
// Whether lookup_type_identity finds an identity, without copying it.
bool has_type_identity(std::string_view unit, std::string_view name);
std::string resolve_type_name(std::string_view unit, std::string_view name);
bool type_name_is_hidden(std::string_view unit, std::string_view name);
std::optional<std::string> hidden_qualifier(std::string_view unit, std::string_view name);
bool con_owner_hidden(std::string_view unit, std::string_view con, std::string_view owner);
bool con_name_hidden(std::string_view unit, std::string_view con);
void note_type_capture(std::string_view unit, std::string_view name);
// The noted captures, latest first; empties them.
std::vector<Noted_capture> take_type_captures();
// Sorted home modules of a type the unit cannot see, or none.
std::optional<std::vector<std::string>> type_out_of_reach(std::string_view unit, std::string_view name);
std::optional<std::vector<std::string>> interface_out_of_reach(std::string_view unit, std::string_view iface);
bool type_reachable(std::string_view unit, std::string_view identity);
bool type_reachable_from_unit(std::string_view module, std::string_view identity);
bool unit_reachable(std::string_view unit, std::string_view other);
std::vector<std::string> identity_modules(std::string_view identity);
std::optional<std::string> field_type(std::string_view field);
std::string module_of_qualifier(std::string_view qualifier);
bool has_private_names();
bool private_outside(std::string_view home, std::string_view current, std::string_view name);
bool private_outside_file(std::string_view unit, std::string_view name);
// Sorted, deduplicated modules of a name in one of the three home tables; none when empty.
enum class Home_table { Types, Identities, Interfaces };
std::optional<std::vector<std::string>> homes_of(Home_table table, std::string_view key);

using Home_lookup = std::function<std::optional<std::string>(std::string_view owner)>;
bool con_qualifier_matches(const Home_lookup& home, std::string_view qualifier, std::string_view owner);
// (qualifier, bare name) cut at the namespace dot; none for an unqualified name.
std::optional<std::pair<std::string, std::string>> split_con_qualifier(std::string_view name);

// Owners whose bare owner name denotes exactly that owner in the unit; all when none does.
template <typename Owner>
std::vector<Owner> nearest_owners(std::string_view unit, const std::function<std::string(const Owner&)>& owner_name,
                                  const std::vector<Owner>& owners) {
  std::vector<Owner> kept;
  for (const Owner& o : owners) {
    std::string full = owner_name(o);
    auto id = lookup_type_identity(unit, Qname::bare_of(full));
    if (id && *id == full) kept.push_back(o);
  }
  return kept.empty() ? owners : kept;
}

// The candidates of a constructor name: those of the whole name, else those of its bare
// name whose owner matches the written qualifier (all of them when none matches).
template <typename Cand>
std::vector<Cand> con_candidates(const std::function<std::vector<Cand>(std::string_view)>& lookup,
                                 const std::function<std::string(const Cand&)>& owner_name, std::string_view name) {
  std::vector<Cand> whole = lookup(name);
  if (!whole.empty()) return whole;
  auto cut = split_con_qualifier(name);
  if (!cut) return {};
  std::vector<Cand> all = lookup(cut->second);
  std::vector<Cand> matching;
  for (const Cand& c : all) {
    std::string o = owner_name(c);
    std::string ns = Qname::namespace_of(o);
    const std::string& q = cut->first;
    if (q == o || q == Qname::bare_of(o) || q == ns || q == Qname::bare_of(ns)) matching.push_back(c);
  }
  return matching.empty() ? all : matching;
}

}  // namespace zorv::Name_scope
