// Range loops: a strict walk of an Int range `[a .. b]` (or `[a, s .. b]`) over the range's
// Ints, so that the list's cells are never built. For build-js, after the recursive
// specialisation (the folds of `sum`, `length`, `maximum` … are loops over a list by then).
//
// A consumer is a top-level function whose body first matches one parameter against `Nil`
// and `x :: t` (the other columns of its match irrefutable), `t` being used only as that
// argument of its own saturated calls: `List.foldl` and what is made of it. Its range form
// takes, in that parameter's place, the current Int, the step and the value one step past the
// last (equal to the current Int when the range is empty) and tests `i == stop` for `Nil`.
// A producer is a function whose every tail is `Nil`, a stop of the program (a step of zero),
// the library's `intRange` building its list, or a saturated call of a producer; its range form gives those three Ints as nested
// pairs, computed as the list's bounds were (the same operations in the same order, so the
// same failure and message first), without the cells.
//
// A producer's call is rewritten where its list is only walked: the argument of a consumer's
// saturated call (the arguments before it literals or names), a strict `let` or a delayed
// one whose every use is such a walk, a match against `Nil` and `x :: t` whose tail is only
// walked. A list some use needs as cells is built as before.
// A walk a host sort sorts keeps its place under the sort, the range's Ints taken before it, so
// that the generator still fills the list sorted as an array.
#pragma once

#include "core/core_term.h"

namespace zorv::Range_loops {

// ZORV_NO_RANGE_LOOPS is exactly "1" (read at each run).
bool disabled();
// The pass; the program itself when it rewrites nothing.
CoreTerm rewrite(const CoreTerm& program);

}  // namespace zorv::Range_loops
