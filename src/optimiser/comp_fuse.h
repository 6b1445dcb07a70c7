// Comprehension fusion: every chain of binds in the List monad (a comprehension, or a do
// block over lists) becomes a call of a new top-level loop that walks the source list
// directly, so the intermediate lists of the binds are never built. Nested generators become
// nested loops; guards and local lets stay inside the loop body.
//
// The default lowering threads an accumulator through loops that walk their sources reversed
// (by the run's one reverse-append function), so that elements are computed last first, as
// the binds' right fold computes them, and land in order on the accumulator; the in-order
// lowering (for callers that ask, where the shape allows) builds the result front to back
// with the recursive call under a cons. Loops are named "$cf_go$uN" and the reverse-append
// function "$cf_revappend$uN".
#pragma once

#include "core/core_term.h"

namespace zorv::Comp_fuse {

// ZORV_NO_COMP_FUSE is exactly "1" (read at each run).
bool disabled();
// The pass; the program itself when nothing was fused.
CoreTerm run(const CoreTerm& program, bool in_order = false);

}  // namespace zorv::Comp_fuse
