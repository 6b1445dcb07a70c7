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
// function, the lines from `#if ZORV_REACHED(name)` (or `ZORV_REACHED(a) || ZORV_REACHED(b)`)
// to its `#endif` are written only when one of its names is reached, and reach nothing
// before; at the top, such a section of preprocessor lines (an `#include` that only some
// functions need) is written on the same terms. A unit this reading does not fit (braces or
// parentheses that do not balance, token pasting, a section at the top holding a declaration,
// a section with an `#else`) comes back as it was.
std::string prune(std::string_view unit);

}  // namespace zorv::C_backend::Unit_prune
