// Array literals built in place: a list literal converted to a mutable `Array` through
// `fromListLit` becomes a do-block that allocates the array with its first element and
// writes the others into it, so no intermediate list is built.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "errors/diagnostic.h"

namespace zorv::Array_birth {

// Dictionary-hole number to the dictionary type the hole stands for; the first entry of a
// number counts.
using HoleTable = std::vector<std::pair<int64_t, CoreType>>;

// The rewritten program and one E0099 "empty_array_literal_binding" per empty array
// literal, in walk order (a node's fields last to first).
std::pair<CoreTerm, std::vector<Diagnostic>> rewrite(bool in_prelude, const HoleTable& holes,
                                                     const CoreTerm& program);

}  // namespace zorv::Array_birth
