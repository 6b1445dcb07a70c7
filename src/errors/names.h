// Readable names for the placeholders that messages show: the type renderer prints an
// undetermined variable as "?3" (a row as "?e3") and a supply turns each into a short
// name, the same one everywhere in a diagnostic, avoiding names the user wrote.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/rc.h"

namespace zorv {

// One diagnostic's supply. Shared (through Rc) by every copy of the diagnostic, so a name
// given while printing one copy stays the same in the others. It only grows.
struct Names : RcObject {
  std::vector<std::string> reserved;  // newest first
  std::vector<std::pair<std::string, std::string>> assigned;  // (placeholder, name), oldest first
  // Indexes of the two lists above, so that naming n placeholders costs O(n), not O(n^2).
  std::unordered_set<std::string> taken_index;                  // reserved and given-out names
  std::unordered_map<std::string, size_t> assigned_index;       // placeholder -> place in assigned
  int type_counter = 0;       // next index of the type family
  int row_counter = 0;        // last number used by the row family
  int container_counter = 0;  // next index of the container family
  int scope_counter = 0;      // next index of the scope family
  std::vector<std::string> scope_placeholders;      // newest first
  std::vector<std::string> container_placeholders;  // newest first

  static Rc<Names> create(std::vector<std::string> reserved = {});

  // A placeholder's readable name (row or type family); a written name is returned as is.
  static std::string name(Names& s, std::string_view placeholder);
  static std::string name_container(Names& s, std::string_view placeholder);
  static std::string name_scope(Names& s, std::string_view placeholder);
  // Reserves written names and renames any given-out name that collides; true when some
  // name was replaced.
  static bool reserve(Names& s, const std::vector<std::string>& names);

  // Names given to container placeholders, in the order they were first named as such.
  static std::vector<std::string> containers(const Names& s);
  static std::vector<std::string> reserved_names(const Names& s) { return s.reserved; }
  // Every (placeholder, name) pair, oldest first.
  static std::vector<std::pair<std::string, std::string>> assigned_pairs(const Names& s);
  // Reserved names, then given-out names.
  static std::vector<std::string> taken(const Names& s);

  static bool is_sentinel(std::string_view name);
  static bool is_row_sentinel(std::string_view name);
  // a, b, ..., z, a1, b1, ...
  static std::string letter_of_index(int i);

  static std::string next_ty(Names& s);
  static std::string next_row(Names& s);
  static std::string next_con(Names& s);
  static std::string next_scope(Names& s);

  // An independent counter over the type family, for messages that need no shared supply.
  struct Namer {
    std::vector<std::string> reserved;
    int counter = 0;
  };
  static Namer fresh_namer(std::vector<std::string> reserved);
  static std::string next(Namer& n);
};

}  // namespace zorv
