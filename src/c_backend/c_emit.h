// Small texts of the C generator: C identifiers from source names, C literals, fixed-width
// wrapping, and the block of ZORV_EF_ defines that carries the catalogue's run-time error
// messages into a generated program.
#pragma once

#include <string>
#include <string_view>

#include "core/core_term.h"
#include "errors/catalog.h"
#include "surface/big_int.h"

namespace zorv::C_emit {

// Letters and digits stay, "_" doubles, any other byte is "_" and two lowercase hex digits.
std::string mangle(std::string_view name);
std::string cname(std::string_view name);  // "o_" + mangled
std::string ctag(std::string_view name);   // "CTAG_" + mangled
std::string csing(std::string_view name);  // "S_" + mangled

std::string dbl_lit(double d);
std::string dbl_lit_test(std::string_view value, double d);
std::string int_lit_test(std::string_view value, const Big_int& n);
std::string fix_wrap(bool is_signed, int width, std::string_view expr);

// The body of a C string literal holding exactly these bytes.
std::string c_string_lit(std::string_view bytes);
std::string c_slot_spec(std::string_view slot);

// The comment line, the 21 ZORV_EF_ defines and ZORV_LIB_STOPS (the library's own stops,
// `Runtime_emit::library_stop_keys`, with their slots named), from the catalogue at its
// detail level. A template whose slots do not match what the runtime passes is an
// InternalError naming the key.
std::string c_runtime_error_defs(const errors::Catalog& catalog);

// The message of a hole reached at run time.
std::string c_hole_message(const errors::Catalog& catalog, const HoleKind& hole);

}  // namespace zorv::C_emit
