// Range_guard: the compile-time test the parser runs on stepped ranges [a, b .. c]: a step
// of zero would enumerate forever, so two literal first elements that are equal are
// reported at once.
#pragma once

#include <optional>
#include <string>

#include "surface/surface.h"

namespace zorv::Range_guard {

// A text naming the value of a literal bound, or nothing: "i" and the decimal digits of an
// integer, "f" and the twelve-significant-digit rendering of a float ("." appended when it
// holds only digits and a sign), "c" and the decimal code point of a character. Looks
// through parentheses and annotations; a negation counts only directly on an integer or
// float literal.
std::optional<std::string> literal_key(const SurfaceExpr& e);

// True exactly when both expressions have literal keys and the keys are equal. Reads only
// the two expressions.
bool step_zero(const SurfaceExpr& first, const SurfaceExpr& second);

}  // namespace zorv::Range_guard
