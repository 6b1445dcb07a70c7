// Prefetching tree nodes a walk is about to read. A surface node is larger than a cache
// line and keeps its children at the start of its description but the kind at the end, so
// a walk that reads a node cold waits for two lines one after the other; asking for both
// (and for the next sibling's while the first child is walked) lets the waits overlap.
#pragma once

#include "surface/surface.h"

namespace zorv::Node_prefetch {

template <typename Desc>
inline void node(const Surface::Located<Desc>* n) {
  const char* desc = reinterpret_cast<const char*>(&n->desc);
  __builtin_prefetch(desc);
  __builtin_prefetch(desc + sizeof(Desc) - 1);
}

template <typename Node>
inline void node(const Rc<Node>& n) {
  node(n.get());
}

}  // namespace zorv::Node_prefetch
