// Runtime values: the collector's heap, builders of the heap kinds, by-need cell
// transitions, list helpers and environments.
#define GC_THREADS
#include <gc/gc.h>
#include <gc/gc_inline.h>
#include <gc/gc_mark.h>
#include <sys/mman.h>

#include "eval/value.h"
#include "eval/small_alloc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "eval/big_num.h"
#include "eval/decimal_text.h"
#include "support/failure.h"

#ifdef __GLIBC__
extern "C" void* __libc_stack_end;  // the stack pointer the process started with
#endif

namespace zorv {

namespace {

// Whether memory the run is about to fill is faulted in ahead, a run of pages in one call to
// the kernel instead of a fault at each (ZORV_EVAL_NO_PREFAULT=1: each page at its first write).
bool prefaults_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_PREFAULT") == nullptr;
  return on;
}
// The whole pages within [from, from + n) faulted in, when there are more than one; their
// contents stay as they are (zero, for pages never touched), and a run that meets pages not
// mapped ends there.
void fault_in(const void* from, size_t n) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t page = 4096;
  const uintptr_t lo = (uintptr_t(from) + page - 1) & ~(page - 1), hi = (uintptr_t(from) + n) & ~(page - 1);
  if (hi > lo + page) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
#else
  (void)from, (void)n;
#endif
}

// Started before main, on the process's first thread: the collector must learn that
// thread's stack there, and other threads register themselves afterwards.
struct Gc_start {
  Gc_start() {
    // One marking thread: the live heaps of programs are small, and waking helper threads
    // for every collection cost more than the marking they shared (GC_MARKERS overrides).
    GC_set_markers_count(1);
    // The Markdown page checker forks copies of the process from the driver's thread: the
    // collector must then forget the threads that the copy does not have.
    GC_set_handle_fork(1);
#ifdef __GLIBC__
    // The first thread's frames all lie below the stack pointer the process started with:
    // told so, the collector does not look for the stack's end itself, which reads and
    // parses the whole of /proc/self/maps (a sixth of its start-up).
    GC_stack_base first_thread{};
    first_thread.mem_base = __libc_stack_end;
    GC_set_stackbottom(nullptr, &first_thread);
#endif
    // No collection at start: with nothing allocated yet it only marks from the roots (all
    // the libraries' data, 0.45 M instructions and 70 page faults of every start). The
    // first collection comes instead when the first heap is used up, which it must then be
    // large enough not to be at the first allocation. That heap is also a floor of every
    // run's peak memory: any program that allocates a few megabytes touches all of it (4 MiB
    // saved 1-5 % of the instructions of small programs against 1 MiB, for 3 MB more of
    // resident memory). Until the heap is used, its pages are not.
    GC_set_dont_precollect(1);
    GC_INIT();
    Gc_heap::reserve(size_t(1) << 20);
    GC_allow_register_threads();
    // A refused huge allocation is reported to the program, not warned about on stderr.
    GC_set_warn_proc(GC_ignore_warn_proc);
  }
};
const Gc_start gc_start_once;

}  // namespace

namespace Gc_heap {

namespace {
// Set when the collector refuses an allocation: the run that asked for it then ends with
// the heap limit's message, not as the tool itself running out of memory.
std::atomic<bool> refused{false};
}  // namespace

void refuse() {
  refused.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

namespace {
// The call `when_taken` arms: the bytes left before it, and the function.
struct Taken_mark {
  size_t left = 0;
  void (*fn)() = nullptr;
};
constinit thread_local Taken_mark taken_mark;

[[gnu::noinline]] void pass_taken_mark() {
  void (*fn)() = taken_mark.fn;
  taken_mark.fn = nullptr;
  fn();
}
// Counts what an allocation's slow path took (never the inline pops).
inline void note_taken(size_t bytes) {
  if (__builtin_expect(taken_mark.fn == nullptr, 1)) return;
  if (bytes < taken_mark.left) taken_mark.left -= bytes;
  else pass_taken_mark();
}
constexpr size_t block_bytes = 4096;  // what a refill of a list takes: one block of the collector
}  // namespace

void when_taken(size_t bytes, void (*fn)()) { taken_mark = Taken_mark{bytes, fn}; }

// Small objects (cells, list nodes, closures) are taken from per-thread lists that the
// collector fills a block at a time (`GC_malloc_many`), so most allocations are a pop
// instead of a call into the collector (`small_alloc.h`). A thread's lists (a few KB at
// most) are not given back when it ends.
constinit thread_local Small_lists* small_lists = nullptr;

namespace {
// This thread's lists (`slot`), made on first use in an uncollectable object.
template <class Lists>
Lists* thread_lists(Lists*& slot) {
  if (slot == nullptr) {
    slot = static_cast<Lists*>(GC_MALLOC_UNCOLLECTABLE(sizeof(Lists)));
    if (slot == nullptr) refuse();
  }
  return slot;
}
}  // namespace

namespace {
// While a Live_run makes its objects, the pages after a fresh block are faulted in ahead, a
// run of them in one call to the kernel instead of a fault at each: the collector takes the
// blocks of a grown heap one after the other. `ahead` is what the run has still to make, at
// most; the pages in [lo, hi) are in.
struct Prefault {
  uintptr_t lo = 0, hi = 0;
  size_t ahead = 0;
};
thread_local Prefault prefault;

[[gnu::noinline]] void prefault_after(const void* block) {
  Prefault& f = prefault;
  const uintptr_t at = uintptr_t(block) & ~uintptr_t(block_bytes - 1);
  if (at >= f.lo && at < f.hi) return;
  constexpr size_t run = size_t(64) << 10;
  const size_t n = std::min(f.ahead, run) & ~(block_bytes - 1);
  f.lo = at;
  f.hi = at + std::max(n, block_bytes);
  fault_in(block, n);
}
}  // namespace

[[gnu::noinline]] void* refill_small(size_t granules) {
  Small_lists* l = thread_lists(small_lists);
  void* p = l->head[granules];
  if (p == nullptr) {
    // Every object of the list has `granules` granules: the request leaves room for the
    // byte the collector adds at the end of each object.
    p = GC_malloc_many(granules * 16 - 1);
    if (p == nullptr) refuse();
    note_taken(block_bytes);
    if (prefault.ahead != 0) prefault_after(p);
  }
  l->head[granules] = GC_NEXT(p);
  GC_NEXT(p) = nullptr;
  return p;
}

namespace {
// Small pointer-free objects (texts' bytes, big numbers' limbs) likewise, without the call
// into the collector and its own per-thread lookup. Their lists cannot be chained through
// the objects, which the collector does not read: each size keeps a stack of the objects
// a refill gave, in an uncollectable object that the collector scans, so the objects
// waiting there stay reserved. A refill that gives more than a stack holds leaves the rest
// to the next collection.
constexpr uint32_t atomic_stack = 256;  // a block of 4 KB holds 256 objects of one granule
struct Atomic_lists {
  uint32_t count[small_granules + 1];
  void* objects[small_granules + 1][atomic_stack];
};
thread_local Atomic_lists* atomic_lists = nullptr;

[[gnu::noinline]] void* refill_atomic(size_t granules) {
  Atomic_lists* l = thread_lists(atomic_lists);
  if (l->count[granules] == 0) {
    void* p = nullptr;
    // The size asked is the objects' whole size (the added byte included), as the
    // collector's own inline allocation asks it; `p` is read only here, on the stack the
    // collector scans, until its objects are held.
    GC_generic_malloc_many(granules * 16, GC_I_PTRFREE, &p);
    if (p == nullptr) refuse();
    note_taken(block_bytes);
    uint32_t n = 0;
    for (; p != nullptr && n < atomic_stack; p = GC_NEXT(p)) l->objects[granules][n++] = p;
    l->count[granules] = n;
  }
  return l->objects[granules][--l->count[granules]];
}

[[gnu::always_inline]] inline void* alloc_atomic_small(size_t granules) {
  Atomic_lists* l = atomic_lists;
  if (__builtin_expect(l == nullptr || l->count[granules] == 0, 0)) return refill_atomic(granules);
  return l->objects[granules][--l->count[granules]];
}

// An object of `granules` granules of 16 bytes: from the small lists when it is small.
inline void* alloc_granules(size_t bytes, size_t granules) {
  if (granules <= small_granules && bytes > 0) return alloc_small(granules);
  void* p = GC_MALLOC(bytes);
  if (p == nullptr) refuse();
  note_taken(bytes);
  return p;
}
}  // namespace

// With interior pointers on, the collector adds one byte to every object.
void* alloc(size_t bytes) { return alloc_granules(bytes, (bytes + 16) / 16); }
// The collector does not read the last word of an ordinary object: it expects the added
// byte there. So an object allocated at its exact size must end in a `Value`, whose second
// word never points into the heap (a pointer kept there would not keep its target alive:
// when environment cells still ended in their `next` pointer, two cells of 48 bytes lost
// the cell that pointer reached).
void* alloc_exact(size_t bytes) { return alloc_granules(bytes, (bytes + 15) / 16); }
void* alloc_atomic(size_t bytes) {
  if (const size_t granules = (bytes + 16) / 16; granules <= small_granules && bytes > 0)
    return alloc_atomic_small(granules);
  void* p = GC_MALLOC_ATOMIC(bytes);
  if (p == nullptr) refuse();
  note_taken(bytes);
  return p;
}
void* try_alloc(size_t bytes) {
  note_taken(bytes);
  return GC_MALLOC(bytes);
}
void* try_alloc_atomic(size_t bytes) {
  note_taken(bytes);
  return GC_MALLOC_ATOMIC(bytes);
}
void* alloc_root(size_t bytes) {
  void* p = GC_MALLOC_UNCOLLECTABLE(bytes);
  if (p == nullptr) refuse();
  return p;
}
void free_root(void* p) { GC_FREE(p); }

bool attach_current_thread() {
  if (GC_thread_is_registered()) return false;
  GC_stack_base sb;
  if (GC_get_stack_base(&sb) != GC_SUCCESS) throw InternalError("the collector cannot find this thread's stack");
  return GC_register_my_thread(&sb) == GC_SUCCESS;
}
void detach_current_thread() { GC_unregister_my_thread(); }
void reserve(size_t bytes) {
  size_t have = GC_get_heap_size();
  if (have < bytes) (void)GC_expand_hp(bytes - have);  // refused growth only costs speed
}
namespace {
// The Live_runs of the loop that goes on since the last collection: the bytes they made, and
// the bytes allocated since that collection when the last one started (see `Live_run`).
struct Live_runs {
  GC_word gc_no = ~GC_word(0);
  size_t made = 0;
  size_t since_at_start = 0;
};
thread_local Live_runs live_runs;
}  // namespace

bool Live_run::defer_collections(size_t bytes) {
  static const bool on = std::getenv("ZORV_EVAL_NO_LIVE_RUNS") == nullptr;
  constexpr size_t least = size_t(256) << 10;  // below it a loop sees a collection or none
  if (!on || bytes < least) return false;
  Live_runs& l = live_runs;
  if (l.gc_no != GC_get_gc_no()) l = Live_runs{GC_get_gc_no(), 0, 0};
  const size_t since = GC_get_bytes_since_gc();
  if (since - std::min(since, l.made) > bytes) return false;  // much garbage may wait
  // An eighth more: the blocks the loop's objects are taken from are filled a block at a
  // time. The room an earlier run grew the heap by and did not fill serves first.
  const size_t want = bytes + bytes / 8, free = GC_get_free_bytes();
  if (free < want && GC_expand_hp(want - free) == 0) return false;  // past the heap's limit
  l.since_at_start = since;
  GC_disable();
  if (prefaults_on()) prefault.ahead = bytes;
  return true;
}
void Live_run::end_deferral(bool goes_on) {
  // No collection ran since the start: what was allocated since then is the loop's. A loop
  // that has ended leaves its list to the program, which may drop it.
  if (goes_on) live_runs.made += GC_get_bytes_since_gc() - live_runs.since_at_start;
  else live_runs.made = 0;
  prefault.ahead = 0;
  GC_enable();
}
void collect() { GC_gcollect(); }
namespace {
size_t max_heap = 0;  // as `limit_to` set it
}  // namespace
void limit_to(size_t bytes) {
  max_heap = bytes;
  GC_set_max_heap_size(bytes);
}
size_t heap_limit() { return max_heap; }
bool take_refusal() { return refused.exchange(false, std::memory_order_relaxed); }

namespace {
// The linked root ranges; the collector reads them through its hook for other roots.
struct Root_ranges {
  Root_range* first = nullptr;
  GC_push_other_roots_proc next_hook = nullptr;
  bool hooked = false;
};
Root_ranges root_ranges;

// The pages of a range well above its top go back to the system: after a deep recursion
// returns, its frames' pages would otherwise stay resident while the heap grows for what the
// program does next, and the run's peak would hold both (a list built by a recursion a
// million calls deep left 64 MB of frame pages behind it). A range keeps as much room above
// its top as it uses (at least 1 MiB), so a recursion that goes up and down again within
// twice its depth touches no page anew; a tail under 1 MiB is left alone. Runs while the
// world is stopped, when no owner writes above its top.
void release_tail(const Root_range& r) {
  constexpr uintptr_t page = 4096;
  constexpr size_t least = size_t(1) << 20;
  if (r.limit == nullptr) return;
  const auto base = reinterpret_cast<uintptr_t>(r.base);
  const auto top = reinterpret_cast<uintptr_t>(r.top);
  const auto limit = reinterpret_cast<uintptr_t>(r.limit);
  const uintptr_t keep = (top + std::max<size_t>(least, top - base) + page - 1) & ~(page - 1);
  if (keep >= limit || limit - keep < least) return;
  (void)madvise(reinterpret_cast<void*>(keep), limit - keep, MADV_DONTNEED);  // a refusal only keeps pages
}

// Runs in every collection. The collector spaces collections by the bytes it must scan,
// counting a thread stack twice, but it does not see these ranges: a deep frame stack would
// be scanned over and over while the program allocates little between scans. So the least
// allocation between two collections follows the ranges' size the way it follows a stack.
void GC_CALLBACK push_root_ranges() {
  size_t bytes = 0;
  for (Root_range* r = root_ranges.first; r != nullptr; r = r->next) {
    if (r->top > r->base) {
      GC_push_all(r->base, r->top);
      bytes += size_t(static_cast<char*>(r->top) - static_cast<char*>(r->base));
    }
    release_tail(*r);
  }
  GC_set_min_bytes_allocd(std::max<size_t>(1, 2 * bytes / GC_get_free_space_divisor()));
  if (root_ranges.next_hook != nullptr) root_ranges.next_hook();
}
}  // namespace

void link_roots(Root_range* r) {
  if (!root_ranges.hooked) {
    root_ranges.next_hook = GC_get_push_other_roots();
    GC_set_push_other_roots(push_root_ranges);
    root_ranges.hooked = true;
  }
  r->prev = nullptr;
  r->next = root_ranges.first;
  if (r->next != nullptr) r->next->prev = r;
  root_ranges.first = r;
}
void unlink_roots(Root_range* r) {
  if (r->prev != nullptr) r->prev->next = r->next;
  else root_ranges.first = r->next;
  if (r->next != nullptr) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
}

namespace {
// Single pages given back by value stacks, kept for the next ones: every run of the
// machine makes its stacks anew, and a run of spec trials makes thousands of short runs,
// whose mappings and first-touch faults would otherwise cost more than the runs.
struct Spare_pages {
  static constexpr size_t page = 4096;
  static constexpr size_t kept = 64;
  std::vector<void*> pages;
  ~Spare_pages() {
    for (void* p : pages) munmap(p, page);
  }
};
thread_local Spare_pages spare_pages;
}  // namespace

void* map_pages(size_t bytes) {
  if (bytes == Spare_pages::page && !spare_pages.pages.empty()) {
    void* p = spare_pages.pages.back();
    spare_pages.pages.pop_back();
    return p;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}
void* grow_pages(void* p, size_t old_bytes, size_t new_bytes) {
  void* q = mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  if (new_bytes > old_bytes) note_taken(new_bytes - old_bytes);
  return q;
}
void unmap_pages(void* p, size_t bytes) {
  if (bytes == Spare_pages::page && spare_pages.pages.size() < Spare_pages::kept) {
    spare_pages.pages.push_back(p);
    return;
  }
  munmap(p, bytes);
}
size_t heap_size() { return GC_get_heap_size(); }
size_t total_allocated() { return GC_get_total_bytes(); }

}  // namespace Gc_heap

int Value::sign() const {
  if (is_small()) return small() < 0 ? -1 : small() > 0 ? 1 : 0;
  return big()->size < 0 ? -1 : 1;
}

Value Value::str(std::string_view bytes) {
  if (bytes.empty()) return str_slice(nullptr, 0);
  auto* data = static_cast<char*>(Gc_heap::alloc_atomic(bytes.size()));
  copy_bytes(data, bytes.data(), bytes.size());
  return str_slice(data, bytes.size());
}

namespace {
// A join buffer: the bytes in [lo, hi) are taken (slices show parts of them), the rest is
// room. The buffer is found from any byte inside it through the collector. Its bytes
// follow the header in the same allocation.
struct Join_buf {
  size_t lo, hi, cap;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
// Joins shorter than this are copied exactly: short texts rarely grow, and most are short.
constexpr size_t join_room_from = 64;

// The buffer a join last made or found, and the collection it was known in: until the
// next collection its bytes are not given to anything else, so a byte inside them is in it.
// A fold of joins finds the same buffer at each join without the collector's lookup.
struct Last_join_buf {
  Join_buf* buf = nullptr;
  GC_word gc_no = 0;
};
thread_local Last_join_buf last_join_buf;

bool join_cache_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_JOIN_CACHE") == nullptr;
  return on;
}

void remember_join_buf(Join_buf* b) {
  last_join_buf.buf = b;
  last_join_buf.gc_no = GC_get_gc_no();
}

Join_buf* join_buf_of(const char* byte) {
  Join_buf* last = last_join_buf.buf;
  // The collection first: after one, the old buffer's memory may be another object's.
  if (last != nullptr && last_join_buf.gc_no == GC_get_gc_no() && byte >= last->bytes() &&
      byte < last->bytes() + last->cap)
    return last;
  auto* b = static_cast<Join_buf*>(GC_base(const_cast<char*>(byte)));
  if (join_cache_on()) remember_join_buf(b);
  return b;
}
}  // namespace

Value Value::str_join(std::string_view x, bool x_growable, std::string_view y, bool y_growable) {
  const size_t n = x.size() + y.size();
  if (x_growable) {
    Join_buf* b = join_buf_of(x.data());
    if (x.data() + x.size() == b->bytes() + b->hi && b->cap - b->hi >= y.size()) {
      std::memcpy(b->bytes() + b->hi, y.data(), y.size());
      b->hi += y.size();
      return Value(bits_of(x.data()), uint64_t(VKind::String) | flag_growable | (uint64_t(n) << 16));
    }
  }
  if (y_growable) {
    Join_buf* b = join_buf_of(y.data());
    if (y.data() == b->bytes() + b->lo && b->lo >= x.size()) {
      b->lo -= x.size();
      std::memcpy(b->bytes() + b->lo, x.data(), x.size());
      return Value(bits_of(b->bytes() + b->lo), uint64_t(VKind::String) | flag_growable | (uint64_t(n) << 16));
    }
  }
  if (n < join_room_from) {
    auto* data = static_cast<char*>(Gc_heap::alloc_atomic(n));
    std::memcpy(data, x.data(), x.size());
    std::memcpy(data + x.size(), y.data(), y.size());
    return str_slice(data, n);
  }
  const size_t cap = 2 * n;
  auto* b = static_cast<Join_buf*>(Gc_heap::alloc_atomic(sizeof(Join_buf) + cap));
  b->cap = cap;
  b->lo = x.size() >= y.size() ? 0 : cap - n;
  b->hi = b->lo + n;
  if (join_cache_on()) remember_join_buf(b);
  std::memcpy(b->bytes() + b->lo, x.data(), x.size());
  std::memcpy(b->bytes() + b->lo + x.size(), y.data(), y.size());
  return Value(bits_of(b->bytes() + b->lo), uint64_t(VKind::String) | flag_growable | (uint64_t(n) << 16));
}

Value Value::str_append(Value x, Value y) {
  std::string_view a = x.as_str(), b = y.as_str();
  if (a.empty()) return y;
  if (b.empty()) return x;
  return str_join(a, (x.w1_ & flag_growable) != 0, b, (y.w1_ & flag_growable) != 0);
}

struct Value::Join_part {
  const char* data;
  size_t size;
  bool growable;
};

Value::Join_part Value::join_part(Value v) {
  return Join_part{static_cast<const char*>(v.ptr()), size_t(v.w1_ >> 16), (v.w1_ & flag_growable) != 0};
}

// The parts joined as `str_append` joins them from the right; `part(i)` gives the `i`th's
// bytes, `value(i)` the `i`th as a text.
template <class Part, class Val>
Value Value::join_parts(size_t n, Part part, Val value) {
  size_t total = 0, filled = 0, only = n - 1;
  bool room = false;
  for (size_t i = 0; i < n; ++i) {
    const Join_part p = part(i);
    total += p.size;
    if (p.size != 0) ++filled, only = i;
    room = room || p.growable;
  }
  // One part or none with bytes: the joins give it back as it is.
  if (filled <= 1) return value(only);
  // A first part that ends where its buffer's room starts, with room for the others: the
  // joins from the right would end by writing their text there, so the parts go there at
  // once, without the texts of the joins before it.
  if (const Join_part first = part(0); first.growable) {
    Join_buf* b = join_buf_of(first.data);
    if (first.data + first.size == b->bytes() + b->hi && b->cap - b->hi >= total - first.size) {
      for (size_t i = 1; i < n; ++i) {
        const Join_part x = part(i);
        copy_bytes(b->bytes() + b->hi, x.data, x.size);
        b->hi += x.size;
      }
      return Value(bits_of(first.data), uint64_t(VKind::String) | flag_growable | (uint64_t(total) << 16));
    }
  }
  // A part with room, or a long text, keeps the joins' own placing of room (a loop that joins
  // onto a text stays linear).
  if (!room && total < join_room_from) {
    auto* data = static_cast<char*>(Gc_heap::alloc_atomic(total));
    char* at = data;
    for (size_t i = 0; i < n; ++i) {
      const Join_part x = part(i);
      copy_bytes(at, x.data, x.size);
      at += x.size;
    }
    return str_slice(data, total);
  }
  Value r = value(n - 1);
  for (size_t i = n - 1; i-- > 0;) r = str_append(value(i), r);
  return r;
}

Value Value::str_concat(const Value* parts, size_t n) {
  return join_parts(
      n, [parts](size_t i) { return join_part(parts[i]); },
      [parts](size_t i) { return parts[i]; });
}

bool Value::str_concat_shown(const Value* parts, size_t n, uint32_t shown, Value& out) {
  // The widths first. A short text none of whose parts has room is the one `join_parts` makes
  // with one allocation: the parts are written there at once, the digits where they go.
  size_t width[max_shown_parts];
  size_t total = 0, filled = 0;
  bool room = false;
  for (size_t i = 0; i < n; ++i) {
    const Value v = parts[i];
    if (v.is(VKind::String)) {
      width[i] = size_t(v.w1_ >> 16);
      room = room || (v.w1_ & flag_growable) != 0;
    } else if ((shown >> i & 1) != 0 && v.is_small_int()) {
      width[i] = Decimal_text::width(v.small());
    } else {
      return false;
    }
    total += width[i];
    filled += width[i] != 0;
  }
  if (!room && filled >= 2 && total < join_room_from) {
    auto* data = static_cast<char*>(Gc_heap::alloc_atomic(total));
    char* at = data;
    for (size_t i = 0; i < n; ++i) {
      if (parts[i].is(VKind::String)) copy_bytes(at, static_cast<const char*>(parts[i].ptr()), width[i]);
      else Decimal_text::digits_before(parts[i].small(), at + width[i]);
      at += width[i];
    }
    out = str_slice(data, total);
    return true;
  }
  char digits[max_shown_parts][Decimal_text::room];
  Join_part text[max_shown_parts];
  for (size_t i = 0; i < n; ++i) {
    if ((shown >> i & 1) == 0 || parts[i].is(VKind::String)) {
      if (!parts[i].is(VKind::String)) return false;
      shown &= ~(1u << i);  // a text already: joined as any
      text[i] = join_part(parts[i]);
      continue;
    }
    if (!parts[i].is_small_int()) return false;
    char* const end = digits[i] + Decimal_text::room;
    const char* from = Decimal_text::digits_before(parts[i].small(), end);
    text[i] = Join_part{from, size_t(end - from), false};
  }
  out = join_parts(
      n, [&text](size_t i) { return text[i]; },
      [&](size_t i) { return (shown >> i & 1) != 0 ? str(std::string_view(text[i].data, text[i].size)) : parts[i]; });
  return true;
}

Value::Room Value::room_after(Value t) {
  Room r;
  if ((t.w1_ & flag_growable) == 0) return r;
  const std::string_view bytes = t.as_str();
  Join_buf* b = join_buf_of(bytes.data());
  if (bytes.data() + bytes.size() != b->bytes() + b->hi) return r;
  r.end = b->bytes() + b->hi;
  r.left = b->cap - b->hi;
  r.hi = &b->hi;
  return r;
}

bool Value::with_room_after(Value t, size_t extra, size_t next, Value& out) {
  const std::string_view bytes = t.as_str();
  const size_t cap = bytes.size() + extra, whole = sizeof(Join_buf) + cap;
  if (const size_t limit = Gc_heap::heap_limit(); limit != 0 && Gc_heap::heap_size() + whole > limit / 2) return false;
  auto* b = static_cast<Join_buf*>(Gc_heap::alloc_atomic(whole));
  b->cap = cap;
  b->lo = 0;
  b->hi = bytes.size();
  if (join_cache_on()) remember_join_buf(b);
  copy_bytes(b->bytes(), bytes.data(), bytes.size());
  if (prefaults_on()) fault_in(b->bytes() + bytes.size(), std::min(next, extra));
  out = Value(bits_of(b->bytes()), uint64_t(VKind::String) | flag_growable | (uint64_t(bytes.size()) << 16));
  return true;
}

Value Value::str_prepend(std::string_view x, Value y) {
  std::string_view b = y.as_str();
  if (b.empty()) return str(x);
  if (x.empty()) return y;
  return str_join(x, false, b, (y.w1_ & flag_growable) != 0);
}

Value* Value::con_fields(Sym key, size_t n) {
  if (con_in_word(key, n)) return static_cast<Value*>(Gc_heap::alloc_exact(n * sizeof(Value)));
  auto* o = static_cast<Con_obj*>(Gc_heap::alloc(Con_obj::bytes(n)));
  o->key = key;
  o->n = n;
  return o->args;
}

Value Value::con_sealed_wide(Value* fields) {
  const auto* o = reinterpret_cast<const Con_obj*>(reinterpret_cast<const char*>(fields) - offsetof(Con_obj, args));
  return Value(bits_of(o), uint64_t(VKind::Con));
}

Sym Value::con_wide_key() const { return static_cast<const Con_obj*>(ptr())->key; }

std::span<const Value> Value::con_wide_args() const {
  const auto* o = static_cast<const Con_obj*>(ptr());
  return {o->args, size_t(o->n)};
}

Value Value::con(Sym key, std::span<const Value> args) {
  if (args.empty()) return con(key);
  Value* fields = con_fields(key, args.size());
  std::copy(args.begin(), args.end(), fields);
  return con_sealed(key, fields, args.size());
}

Value Value::con2(Sym key, Value a, Value b) {
  Value* fields = con_fields(key, 2);
  fields[0] = a;
  fields[1] = b;
  return con_sealed(key, fields, 2);
}

Value Value::closure(const Code* code, Env env) {
  auto* o = static_cast<Closure_obj*>(Gc_heap::alloc(sizeof(Closure_obj)));
  new (o) Closure_obj{code, env};
  return of(VKind::Closure, o);
}

Value Value::builtin(const CorePrim& prim, std::span<const Value> args) {
  size_t extra = args.empty() ? 0 : args.size() - 1;
  auto* o = static_cast<Builtin_obj*>(Gc_heap::alloc(sizeof(Builtin_obj) + extra * sizeof(Value)));
  new (&o->prim) CorePrim(prim);
  o->n = args.size();
  std::copy(args.begin(), args.end(), o->args);
  return of(VKind::Builtin, o);
}

static_assert(offsetof(Thunk_obj, value) + sizeof(Value) == sizeof(Thunk_obj), "allocated at exact size");
static_assert(sizeof(Ref_obj) == sizeof(Value), "allocated at exact size");

Value Value::thunk(const Code* code, Env env, ThunkState state) {
  auto* o = static_cast<Thunk_obj*>(Gc_heap::alloc_exact(sizeof(Thunk_obj)));
  new (o) Thunk_obj{code, env, state, Value()};
  return of(VKind::Thunk, o);
}

Value Value::ref(Value v) {
  auto* o = static_cast<Ref_obj*>(Gc_heap::alloc_exact(sizeof(Ref_obj)));
  o->value = v;
  return of(VKind::Ref, o);
}

namespace {
// An array of `n` elements, unscanned when `plain` (none of them will refer to the heap
// before a write says otherwise); nullptr when the collector refuses the storage.
Array_obj* new_array(size_t n, bool plain) {
  // Overflow of the byte count is a refusal like any other.
  if (n > (SIZE_MAX - sizeof(Array_obj)) / sizeof(Value)) return nullptr;
  if (plain) {
    void* elems = Gc_heap::try_alloc_atomic(std::max<size_t>(1, n) * sizeof(Value));
    if (elems == nullptr) return nullptr;
    auto* o = static_cast<Array_obj*>(Gc_heap::alloc(sizeof(Array_obj)));
    *o = Array_obj{n, static_cast<Value*>(elems), true};
    return o;
  }
  void* mem = Gc_heap::try_alloc(sizeof(Array_obj) + n * sizeof(Value));
  if (mem == nullptr) return nullptr;
  auto* o = static_cast<Array_obj*>(mem);
  *o = Array_obj{n, reinterpret_cast<Value*>(o + 1), false};
  return o;
}
}  // namespace

void Array_obj::to_scanned() {
  auto* scanned = static_cast<Value*>(Gc_heap::alloc(std::max<uint64_t>(1, n) * sizeof(Value)));
  std::copy(elems, elems + n, scanned);
  elems = scanned;
  unscanned = false;
}

bool Value::array(size_t n, Value fill, Value* out) {
  Array_obj* o = new_array(n, !fill.refers_to_heap());
  if (o == nullptr) return false;
  std::fill(o->elems, o->elems + n, fill);
  *out = of(VKind::Array, o);
  return true;
}

Value Value::array_of(std::span<const Value> elems) {
  const bool plain = std::none_of(elems.begin(), elems.end(), [](Value v) { return v.refers_to_heap(); });
  Array_obj* o = new_array(elems.size(), plain);
  if (o == nullptr) Gc_heap::refuse();
  std::copy(elems.begin(), elems.end(), o->elems);
  return of(VKind::Array, o);
}

void Value::start(Thunk_obj& cell) {
  cell.state = cell.state == ThunkState::Delay_idle ? ThunkState::Delay_running : ThunkState::Named_running;
}

void Value::abandon(Thunk_obj& cell) {
  if (cell.state == ThunkState::Named_running) cell.state = ThunkState::Named_idle;
  else if (cell.state == ThunkState::Delay_running) cell.state = ThunkState::Delay_idle;
}

namespace {
// Interned once: the keys the runtime builds values with.
struct Runtime_keys {
  Sym unit{"Unit"}, nil{"Nil"}, cons{"::"}, true_{"True"}, false_{"False"};
};
const Runtime_keys runtime_key_table;
const Runtime_keys& runtime_keys() { return runtime_key_table; }
}  // namespace

Sym Value::k_unit() { return runtime_keys().unit; }
Sym Value::k_nil() { return runtime_keys().nil; }
Sym Value::k_cons() { return runtime_keys().cons; }
Sym Value::k_true() { return runtime_keys().true_; }
Sym Value::k_false() { return runtime_keys().false_; }

namespace Eval {

Gc_vector<Value> list_values(Value v) {
  Gc_vector<Value> out;
  Sym cons = Value::k_cons();
  while (v.is(VKind::Con) && v.con_arity() == 2 && v.con_key() == cons) {
    auto args = v.con_args();
    out.push_back(args[0]);
    v = args[1];
  }
  return out;
}

Value v_string_list(const std::vector<std::string>& strings) {
  return Value::list_of(strings, [](const std::string& s) { return Value::str(s); });
}

Env empty_env() { return make_globals(0); }

Env make_globals(size_t n) {
  size_t extra = n == 0 ? 0 : n - 1;
  auto* g = static_cast<Globals_obj*>(Gc_heap::alloc(sizeof(Globals_obj) + extra * sizeof(Value)));
  g->n = n;
  return Env{nullptr, g};
}

Env bind1(Value v, Env env) {
  auto* c = static_cast<Env_cell*>(Gc_heap::alloc_exact(sizeof(Env_cell)));
  c->value = v;
  c->next = env.locals;
  return Env{c, env.globals};
}

// The cells of several bindings come from one allocation (a pattern's variables, a case
// arm's bindings): the chain is the same, with one call to the collector instead of n.
Env bindn(std::span<const Value> vs, Env env) {
  const size_t n = vs.size();
  if (n < 2) return n == 0 ? env : bind1(vs[0], env);
  auto* c = static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
  for (size_t i = 0; i < n; ++i) {
    c[i].value = vs[i];
    c[i].next = i + 1 < n ? &c[i + 1] : env.locals;
  }
  return Env{c, env.globals};
}

Value env_local(const Env& env, size_t i) {
  Env_cell* c = env.locals;
  for (; c != nullptr && i > 0; --i) c = c->next;
  if (c == nullptr) throw InternalError("runtime environment: local index past the end");
  return c->value;
}

}  // namespace Eval
}  // namespace zorv
