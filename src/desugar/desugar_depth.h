// How deep the desugaring passes may recurse on a user's tree: a walk that finds little
// stack left stops and reports E0020 `nesting_too_deep` at the node it stood on.
#pragma once

#include "common/span.h"
#include "errors/diagnostic.h"
#include "surface/walk_depth.h"

namespace zorv::Desugar_depth {

// Thrown by the walks that return no Result (the comprehension pass); the caller turns it
// into `too_deep(span)`. It is the exception of every walk over the surface tree, the shared
// traversal (surface/surface_children.h) included.
using Too_deep = Surface::Walk_too_deep;

// True while enough stack remains for one more level and for unwinding.
bool has_room();
// Throws Too_deep at span when no room is left.
void check(const Span& span);
// E0020 nesting_too_deep at span.
Diagnostic too_deep(const Span& span);

}  // namespace zorv::Desugar_depth
