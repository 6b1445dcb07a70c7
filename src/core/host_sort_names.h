// The names the interpreter's road gives `List.sort` at the order of numbers and characters
// (Int, Nat, Char) or of texts, applied to the library's sort (`Host_sort::with_library`): the
// interpreter sorts with the host when the list and its elements are all computed, and calls
// the library's sort otherwise. Free in the Core they appear in.
#pragma once

#include <string_view>

namespace zorv::Host_sort_names {

inline constexpr std::string_view numbers = "$host$sortNumsOr";
inline constexpr std::string_view texts = "$host$sortStrsOr";

}  // namespace zorv::Host_sort_names
