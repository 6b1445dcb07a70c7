// The slabs and free lists behind surface nodes (node_pool.h).
#include "surface/node_pool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_NODE_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_NODE_POOL_OFF 1
#endif
#endif

namespace zorv::Surface::Node_pool {
#ifndef ZORV_NODE_POOL_OFF
namespace {

constexpr std::size_t pool_grain = 16;
constexpr std::size_t pool_largest = 512;  // larger blocks go to the general heap
constexpr std::size_t pool_classes = pool_largest / pool_grain + 1;
// Small slabs first, so that a small program stays small; past pool_small_total bytes of
// slabs, large ones in large pages, which fault (and are cleared) far fewer times.
constexpr std::size_t pool_small_slab_bytes = std::size_t(64) << 10;
constexpr std::size_t pool_slab_bytes = std::size_t(2) << 20;
constexpr std::size_t pool_small_total = std::size_t(4) << 20;
std::atomic<std::size_t> pool_slab_total{0};

struct Pool_free_block {
  Pool_free_block* next;
};

std::size_t pool_class_of(std::size_t size) { return (size + pool_grain - 1) / pool_grain; }

// One thread's lists: freed blocks (newest first, the oldest kept as the tail so that the
// list is handed over in one step), then the unused end of the current slab.
struct Pool_lists {
  Pool_free_block* head[pool_classes];
  Pool_free_block* tail[pool_classes];
  char* bump[pool_classes];
  char* bump_end[pool_classes];
};
thread_local Pool_lists pool_lists{};

// What ended threads left, for any thread to take: their freed blocks, and the unused ends
// of their slabs (kept as stretches: never touched, so never made resident for nothing).
struct Pool_reserve {
  std::mutex lock;
  Pool_free_block* head[pool_classes] = {};
  Pool_free_block* tail[pool_classes] = {};
  std::vector<std::pair<char*, char*>> spare[pool_classes];
};
Pool_reserve& pool_reserve() {
  static Pool_reserve* r = new Pool_reserve();  // never freed: blocks may be given back at exit
  return *r;
}

void pool_hand_over(Pool_lists& l) {
  Pool_reserve& r = pool_reserve();
  std::lock_guard<std::mutex> guard(r.lock);
  for (std::size_t c = 1; c < pool_classes; ++c) {
    if (l.bump[c] && l.bump[c] + c * pool_grain <= l.bump_end[c]) r.spare[c].emplace_back(l.bump[c], l.bump_end[c]);
    l.bump[c] = l.bump_end[c] = nullptr;
    if (!l.head[c]) continue;
    l.tail[c]->next = r.head[c];
    if (!r.head[c]) r.tail[c] = l.tail[c];
    r.head[c] = l.head[c];
    l.head[c] = l.tail[c] = nullptr;
  }
}

// Armed on a thread's first refill: hands its lists over when the thread ends.
struct Pool_exit_hook {
  bool armed = false;
  ~Pool_exit_hook() {
    if (armed) pool_hand_over(pool_lists);
  }
};
thread_local Pool_exit_hook pool_exit_hook;

// The thread's list of class c is empty: a block from the current slab, else from what
// ended threads left, else from a new slab.
void* pool_refill(std::size_t c) {
  Pool_lists& l = pool_lists;
  pool_exit_hook.armed = true;
  const std::size_t size = c * pool_grain;
  if (!l.bump[c] || l.bump[c] + size > l.bump_end[c]) {
    Pool_reserve& r = pool_reserve();
    std::unique_lock<std::mutex> guard(r.lock);
    if (Pool_free_block* b = r.head[c]) {
      l.head[c] = b->next;
      l.tail[c] = b->next ? r.tail[c] : nullptr;
      r.head[c] = r.tail[c] = nullptr;
      return b;
    }
    if (!r.spare[c].empty()) {
      std::tie(l.bump[c], l.bump_end[c]) = r.spare[c].back();
      r.spare[c].pop_back();
    } else {
      guard.unlock();
      const bool small = pool_slab_total.load(std::memory_order_relaxed) < pool_small_total;
      const std::size_t bytes = small ? pool_small_slab_bytes : pool_slab_bytes;
      void* slab = small ? ::operator new(bytes) : std::aligned_alloc(bytes, bytes);
      if (!slab) throw std::bad_alloc();
      if (!small) madvise(slab, bytes, MADV_HUGEPAGE);
      pool_slab_total.fetch_add(bytes, std::memory_order_relaxed);
      l.bump[c] = static_cast<char*>(slab);
      l.bump_end[c] = l.bump[c] + bytes;
    }
  }
  void* p = l.bump[c];
  l.bump[c] += size;
  return p;
}

}  // namespace
#endif

void* take(std::size_t size) {
#ifdef ZORV_NODE_POOL_OFF
  return ::operator new(size);
#else
  if (size > pool_largest) return ::operator new(size);
  const std::size_t c = pool_class_of(size);
  Pool_lists& l = pool_lists;
  if (Pool_free_block* b = l.head[c]) {
    l.head[c] = b->next;
    if (b->next)
      __builtin_prefetch(b->next, 1);  // its link is read, and the block written, soon
    else
      l.tail[c] = nullptr;
    return b;
  }
  return pool_refill(c);
#endif
}

void give(void* block, std::size_t size) noexcept {
#ifdef ZORV_NODE_POOL_OFF
  (void)size;
  ::operator delete(block);
#else
  if (size > pool_largest) {
    ::operator delete(block);
    return;
  }
  auto* b = static_cast<Pool_free_block*>(block);
  Pool_lists& l = pool_lists;
  const std::size_t c = pool_class_of(size);
  b->next = l.head[c];
  if (!l.head[c]) l.tail[c] = b;
  l.head[c] = b;
#endif
}

}  // namespace zorv::Surface::Node_pool
