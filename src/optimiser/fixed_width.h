// Fixed-width integer specialisation: arithmetic on Int8 .. Int64 and Word8 .. Word64 that
// optimised Core still spells through the arbitrary-precision Int (operands converted by
// `val`, an Int primitive, the result brought back by `wrap`) becomes the direct fixed-width
// primitive (`fixAdd`, `fixDiv`, `fixShl`, ...), and comparisons of converted values compare
// the values themselves. One walk over the whole program, run after the simplifier.
//
// ZORV_NO_FIX64, set to anything (the empty text included), keeps 64-bit operations and
// everything that needs to look through variables off; it is read at every test.
#pragma once

#include <optional>
#include <unordered_map>

#include "core/core_term.h"

namespace zorv::Js_simplify {

// Let-bound variables to the (already specialised) transparent right-hand sides they stand
// for: a variable, or `val` of one argument.
using Fw_env = std::unordered_map<Sym, CoreTerm>;

CoreTerm specialize_fixed_width(const CoreTerm& t);
CoreTerm spec_fw(Fw_env& env, const CoreTerm& t);

bool fix64_on();
bool venv_transparent(const CoreTerm& t);
// Stripped, then followed through bound variables to the first term that is not one.
CoreTerm venv_resolve(const Fw_env& env, const CoreTerm& t);
// x when t is `val` (signed, width) of x (through bound variables when 64-bit is on).
std::optional<CoreTerm> as_to_int(const Fw_env& env, bool is_signed, int width, const CoreTerm& t);
// (x, y) when a and b are conversions of one signedness and width, fixed by a.
std::optional<std::pair<CoreTerm, CoreTerm>> as_to_int_pair(const Fw_env& env, const CoreTerm& a, const CoreTerm& b);
// Whether t is `wrap` of one argument that strips to the variable x.
bool wrap_of_var(const CoreTerm& t, Sym x);

}  // namespace zorv::Js_simplify
