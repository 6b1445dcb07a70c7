// Array representation selection: every boxed `arrOfList` construction whose node type is a
// Vector of Double or of a fixed-width integer, or a mutable Array of Double, names the
// unboxed element representation in its primitive, so the back ends lay the array out flat.
#pragma once

#include "core/core_term.h"

namespace zorv::Js_simplify {

CoreTerm select_array_repr(const CoreTerm& t);
// Lazy a gives a, a computation its result type, repeatedly.
CoreType un(const CoreType& t);

}  // namespace zorv::Js_simplify
