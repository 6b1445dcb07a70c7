// Shared by the interface and implementation tests: a unit of interface and implementation
// declarations processed in order as the driver does, with a report of each result.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "elaborator/elaborator.h"

namespace zorv::elab_test {

struct Iface_unit {
  std::vector<SurfaceDecl> decls;
  DataEnv data;
  IfaceEnv ifaces;
  std::unordered_set<Sym> keys;
  std::vector<DefinitionGroup> defaults;
  std::string report;  // per declaration: its bindings ("name : type" and dump) or diagnostics
};

// The names separated by spaces, in the set's (byte) order.
std::string names_text(const NameSet& names);

// Fresh state, then the interfaces and implementations of `text` in order. An existing
// environment (an earlier unit, such as a library) may be given; its key table is not.
Iface_unit process_unit(const std::string& text, const IfaceEnv* incoming = nullptr,
                        const std::string& origin = "");

}  // namespace zorv::elab_test
