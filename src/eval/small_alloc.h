// The per-thread lists of small scanned objects (cells, list nodes, closures), which the
// collector fills a block at a time: their pop, inline where the machine allocates most
// (a constructor's fields in register code). `value.cpp` owns the lists and their refill.
#pragma once

#include <cstddef>

namespace zorv::Gc_heap {

inline constexpr size_t small_granules = 8;  // objects up to 8 granules of 16 bytes
struct Small_lists {
  void* head[small_granules + 1];
};
// The list heads live in an uncollectable object: the collector scans it, so the objects
// waiting there stay reserved for this thread.
extern constinit thread_local Small_lists* small_lists;

// The list of `granules` is empty (or this thread has none yet): the collector fills it.
void* refill_small(size_t granules);

// An object of `granules` (1 to `small_granules`) granules, zeroed: most are a pop.
[[gnu::always_inline]] inline void* alloc_small(size_t granules) {
  Small_lists* l = small_lists;
  void* p;
  if (__builtin_expect(l == nullptr || (p = l->head[granules]) == nullptr, 0)) return refill_small(granules);
  l->head[granules] = *static_cast<void**>(p);  // the list's link, in the object's first word
  *static_cast<void**>(p) = nullptr;
  return p;
}

}  // namespace zorv::Gc_heap
