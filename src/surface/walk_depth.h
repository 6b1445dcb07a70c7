// The stack check of the recursive walks over surface trees (dump, equality, printer): a tree
// the parser built iteratively (a long application, a long operator chain) can be deeper than
// any stack, so each walk asks for room at every node and gives up cleanly instead.
#pragma once

#include "common/span.h"
#include "support/big_stack.h"

namespace zorv::Surface {

// Thrown when a walk runs short of stack, with the span of the node it stood on (Span::none
// when it stood on none); the caller reports it as E0020 `nesting_too_deep`.
struct Walk_too_deep {
  Span span;
};

// The room a walk keeps in reserve below the node it enters.
inline constexpr size_t walk_stack_margin = 256 * 1024;

inline void check_walk_depth(const Span& span) {
  if (!Big_stack::has_room(walk_stack_margin)) throw Walk_too_deep{span};
}

}  // namespace zorv::Surface
