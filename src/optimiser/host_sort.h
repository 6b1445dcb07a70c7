// Host sorts: `List.sort` at the order of Int, Nat, Char or String, in a program compiled for
// build-js, becomes a name the JavaScript back end writes as the runtime's sort of an array
// (its elements are numbers, BigInts or strings, and two equal ones cannot be told apart, so
// the host's sort gives the library's result).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/core_term.h"

namespace zorv::Host_sort {

// `List.sort dEq dOrd` at those orders replaced by the host names below.
CoreTerm rewrite(const CoreTerm& program);

// The host names: free in the Core they appear in.
const std::vector<Sym>& names();
// The runtime member a host name stands for ("RT.sortNums"), or nothing.
std::optional<std::string_view> runtime_member(std::string_view name);

}  // namespace zorv::Host_sort
