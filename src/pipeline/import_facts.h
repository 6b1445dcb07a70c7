// What the loading of imported modules hands to later stages (pipeline/import_loader.h
// loads them): the names each unit imports, hides and sees, and where it imports them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/span.h"
#include "support/out_of_line.h"

namespace zorv::Pipeline {

using Names = std::vector<std::string>;
using Unit_names = std::vector<std::pair<std::string, Names>>;  // qualifier, names

struct Import_site {
  std::string qualifier;
  Span span;
  Names hidden;
};

// An alias declaration to make: `name` stands for `target`.
struct Import_alias {
  std::string name;
  std::string target;
  std::optional<Span> span;
  std::string qualifier;
};

// The nine lists, in their order.
struct ImportFacts {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(ImportFacts)

  Names registered;            // latest registration first
  Unit_names direct_imports;   // the program first, then modules latest loaded first
  Unit_names hidden_names;
  Unit_names visible_names;    // exposed names, re-published operations and carried methods
  std::vector<std::pair<std::string, std::vector<Import_site>>> import_sites;
  std::vector<std::pair<std::string, std::string>> type_owners;  // type, qualifier
  Names opaque_types;
  std::vector<std::pair<std::string, std::string>> owned_values;  // value name, qualifier
  std::vector<Import_alias> aliases;
};

}  // namespace zorv::Pipeline
