// The list of the Prelude's declared types that type checking starts from (the index built
// from it is typechecker/resolution/prelude_index.h).
#pragma once

#include <utility>
#include <vector>

#include "core/core_type.h"
#include "support/rc.h"
#include "support/sym.h"

namespace zorv {

// The Prelude's top-level names with their declared Core types, in declaration order. Made
// once and never changed: its identity is what the cache compares.
struct PreludeTypes final : RcObject {
  explicit PreludeTypes(std::vector<std::pair<Sym, CoreType>> e) : entries(std::move(e)) {}
  const std::vector<std::pair<Sym, CoreType>> entries;
};
using PreludeTypeList = Rc<const PreludeTypes>;

}  // namespace zorv
