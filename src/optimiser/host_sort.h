// Host sorts: `List.sort` at the order of Int, Nat, Char or String, in a program compiled for
// build-js, becomes a name the JavaScript back end writes as the runtime's sort of an array
// (its elements are numbers, BigInts or strings, and two equal ones cannot be told apart, so
// the host's sort gives the library's result). For the interpreter the same call becomes a
// name applied to the library's sort, which the machine sorts with in the host when the list
// and its elements are all computed, and calls otherwise (`with_library`).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/core_term.h"

namespace zorv::Host_sort {

// `List.sort dEq dOrd` at those orders replaced by the host names below.
CoreTerm rewrite(const CoreTerm& program);
// `List.sort dEq dOrd` at those orders as `NAME (List.sort dEq dOrd)`, with the interpreter's
// names (`core/host_sort_names.h`).
CoreTerm with_library(const CoreTerm& program);

// The host names: free in the Core they appear in (both forms').
const std::vector<Sym>& names();

// The runtime member a host name stands for ("RT.sortNums"), or nothing.
std::optional<std::string_view> runtime_member(std::string_view name);

}  // namespace zorv::Host_sort
