// Range_guard: ranges [a ..], [a .. c], [a, b .. c] (and the exclusive forms) as calls of
// the Prelude's enumeration functions, and the zero-step guard. A step of zero would
// enumerate forever: the parser reports two equal literal first elements at once, and a
// range whose step cannot be seen to be non-zero from its text compares its first two
// elements at run time and stops the program when they are equal.
#pragma once

#include <functional>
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

// True when both expressions are literal bounds (as `literal_key` reads them) whose values
// differ: two numbers that differ as numbers (an integer also compared as the float it
// becomes at a floating type), or two characters with different code points. Keys alone
// cannot tell: 0.0 and -0.0, or 1 and 1.0, have different keys and equal values.
bool surely_distinct(const SurfaceExpr& first, const SurfaceExpr& second);

// The enumeration function of a range: enumFrom, enumFromTo, enumFromToExcl, enumFromThen,
// enumFromThenTo or enumFromThenToExcl.
std::string enumerator(const Surface::Range& r);

using Build = std::function<SurfaceExpr(const SurfaceExpr&, const SurfaceExpr&)>;

// The run-time guard, every node at `span`:
//   (\$rangeA -> (\$rangeB -> case (==) $rangeB $rangeA of
//        True -> panic rangeStepZeroMessage; False -> build $rangeA $rangeB) b) a
// so each bound is evaluated once, before any element is produced.
SurfaceExpr wrap(const Span& span, const SurfaceExpr& a, const SurfaceExpr& b, const Build& build);

// build a b when the step b - a is surely not zero (`surely_distinct`), else the guard.
SurfaceExpr guarded(const Span& span, const SurfaceExpr& a, const SurfaceExpr& b,
                    const Build& build);

// The enumeration call of a range, curried one argument at a time and guarded when it has a
// second element. Every node carries `span` except the function's name, which carries the
// range's own span. Prelude names are plain variables, resolved like any other name.
SurfaceExpr call(const Span& span, const Surface::Range& r);

}  // namespace zorv::Range_guard
