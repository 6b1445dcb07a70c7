// Deletion of reference-counted nodes with a bounded nesting of destructor calls.
#include "support/rc.h"

#include <vector>

namespace zorv {
namespace {

// Per thread: how many deletions are running inside each other. A plain integer, so that
// the deletion of every node reads it without the guard of a thread-local object that has a
// destructor.
thread_local int rc_depth = 0;

// Per thread: the nodes queued by the deepest deletions, read only past the nesting bound
// and when the outermost deletion ends with nodes queued.
thread_local std::vector<const RcObject*> rc_queued;

constexpr int rc_max_nested_deletions = 256;

// Frees the queued nodes from the outermost deletion (its depth still counted, so that the
// nodes they free are themselves bounded), then gives the queue's storage back.
[[gnu::noinline, gnu::cold]] void rc_drain_queued() {
  std::vector<const RcObject*>& queued = rc_queued;
  ++rc_depth;
  while (!queued.empty()) {
    const RcObject* next = queued.back();
    queued.pop_back();
    delete next;
  }
  queued.shrink_to_fit();
  --rc_depth;
}

[[gnu::noinline, gnu::cold]] void rc_queue(const RcObject* node) { rc_queued.push_back(node); }

}  // namespace

void rc_delete(const RcObject* node) {
  if (rc_depth >= rc_max_nested_deletions) {
    rc_queue(node);
    return;
  }
  ++rc_depth;
  delete node;
  // Only the outermost deletion drains, and only a deletion past the bound has queued.
  if (--rc_depth == 0 && !rc_queued.empty()) rc_drain_queued();
}

}  // namespace zorv
