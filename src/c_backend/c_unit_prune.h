// The translation unit cut down to what its program reaches: every program carries the whole
// runtime text, of which it calls a part; gcc still reads the rest. This drops the static
// functions that nothing kept names, and their declarations.
#pragma once

#include <string>
#include <string_view>

namespace zorv::C_backend::Unit_prune {

// The unit without its unreached functions. A function is reached from `main`, from the
// unit's data, types and other declarations (all kept), from a function `constructor` runs
// before `main`, from a reached function or from a reached macro's body; a macro is kept
// whether reached or not. Names inside comments and literals count for nothing. Inside a
// function, the lines from `#if ZORV_REACHED(name)` to its `#endif` are written only when
// `name` is reached, and reach nothing before. A unit this reading does not fit (braces or
// parentheses that do not balance, token pasting, a section outside a function or with an
// `#else`) comes back as it was.
std::string prune(std::string_view unit);

}  // namespace zorv::C_backend::Unit_prune
