// Deletion of reference-counted nodes with a bounded nesting of destructor calls.
#include "support/rc.h"

#include <vector>

namespace zorv {
namespace {

// Per thread: how many deletions are running inside each other, and the nodes queued by
// the deepest ones.
struct Rc_deletions {
  int depth = 0;
  std::vector<const RcObject*> queued;
};
thread_local Rc_deletions rc_deletions;

constexpr int rc_max_nested_deletions = 256;

}  // namespace

void rc_delete(const RcObject* node) {
  Rc_deletions& d = rc_deletions;
  if (d.depth >= rc_max_nested_deletions) {
    d.queued.push_back(node);
    return;
  }
  ++d.depth;
  delete node;
  if (d.depth == 1) {
    while (!d.queued.empty()) {
      const RcObject* next = d.queued.back();
      d.queued.pop_back();
      delete next;
    }
    d.queued.shrink_to_fit();
  }
  --d.depth;
}

}  // namespace zorv
