// The primitive table: the names the Prelude writes after "prim.", each with the Core
// primitive it binds. Built once; the elaborator receives it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/prim.h"

namespace zorv::Cli {

// 170 entries: 78 primitives, the 32 System operations (each key bound to the host
// operation's own name and arity), 20 more primitives, then the 40 fixed-width entries.
const std::vector<std::pair<std::string, CorePrim>>& primitive_table();

}  // namespace zorv::Cli
