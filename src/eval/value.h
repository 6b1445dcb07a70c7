// Runtime values of the interpreter: a 16-byte tagged word (payload word + kind/aux word),
// with small integers, doubles, characters, string slices and nullary constructors held
// inline and every other kind pointing into the collector's heap. No GMP or gc header here.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/span.h"
#include "core/prim.h"
#include "support/sym.h"

namespace zorv {

// The kinds, in their fixed order (consumers dispatch on this number).
enum class VKind : uint8_t { Int, Nat, Double, Char, String, Con, Closure, Builtin, Thunk, Comp, Ref, Array, Cont };

// Runtime code is compiled by the machine; values only point at it.
struct Code;

class Value;
struct Big_limbs;
struct Con_obj;
struct Closure_obj;
struct Builtin_obj;
struct Thunk_obj;
struct Comp_obj;
struct Ref_obj;
struct Array_obj;
struct Cont_obj;

// The collector's heap. Values and the objects they point at live there; a host container of
// values must use `Gc_alloc` (its storage is scanned and freed by hand), and a thread that
// touches values must be attached (the driver's big-stack thread included).
namespace Gc_heap {
void* alloc(size_t bytes);         // scanned, collected; zeroed; throws std::bad_alloc
void* alloc_atomic(size_t bytes);  // holds no pointers (bytes, limbs); throws std::bad_alloc
// As alloc, without room for the byte the collector otherwise adds after each object (so
// that an address just past an object's end still keeps that object): for the machine's
// small objects, which are reached through their start or an address inside them, never
// through their end alone. A 32-byte list cell then takes 32 bytes, not 48.
void* alloc_exact(size_t bytes);
void* try_alloc(size_t bytes);     // as alloc, nullptr when the collector refuses
void* try_alloc_atomic(size_t bytes);  // as alloc_atomic, nullptr when the collector refuses
void* alloc_root(size_t bytes);    // scanned, never collected: freed with free_root
void free_root(void* p);
// Registers the calling thread with the collector (its stack becomes a root) unless it is
// already known. Returns whether this call registered it.
bool attach_current_thread();
void detach_current_thread();
// Attaches for a scope: wrap the body that runs on the driver's big-stack thread with it.
class Thread_scope {
 public:
  Thread_scope() : registered_(attach_current_thread()) {}
  ~Thread_scope() {
    if (registered_) detach_current_thread();
  }
  Thread_scope(const Thread_scope&) = delete;
  Thread_scope& operator=(const Thread_scope&) = delete;

 private:
  bool registered_;
};
// Grows the heap to at least `bytes` (once per process is enough): with a tiny live heap
// the collector would otherwise run, and wake its marker threads, every few megabytes.
void reserve(size_t bytes);
// A host loop about to make `bytes` of objects that all stay reachable until it ends (a list
// built cell by cell, its last cell held): the heap grows by that much at once, and no
// collection runs until the scope ends, since one could free only what was garbage before the
// loop and would mark the growing list again. Declined (collections as usual) for a small
// loop, when more was allocated since the last collection than the loop will make (what a
// collection would free is then not small beside it), when the heap may not grow that much, or
// under ZORV_EVAL_NO_LIVE_RUNS=1.
class Live_run {
 public:
  explicit Live_run(size_t bytes) : deferred_(defer_collections(bytes)) {}
  ~Live_run() {
    if (deferred_) end_deferral(goes_on_);
  }
  Live_run(const Live_run&) = delete;
  Live_run& operator=(const Live_run&) = delete;
  // The loop stops for the clock's check and goes on in the next Live_run: what this one
  // made is then not garbage that a collection would free before the next one.
  void goes_on() { goes_on_ = true; }

 private:
  static bool defer_collections(size_t bytes);
  static void end_deferral(bool goes_on);
  bool deferred_, goes_on_ = false;
};

void collect();  // a full collection (tests)
// The most the heap may grow to, in bytes (0: no limit). Once it is reached, an allocation
// the collector cannot serve throws std::bad_alloc.
void limit_to(size_t bytes);
size_t heap_limit();  // as set by `limit_to`
// Whether the collector refused an allocation since the last call (which forgets it).
bool take_refusal();
// Remembers a refusal and throws std::bad_alloc.
[[noreturn]] void refuse();
// Memory outside the heap whose bytes in [base, top) the collector reads as roots at every
// collection; the owner moves `top` as it pleases and must keep both valid while linked.
// When `limit` is set, [top, limit) are pages the owner mapped and holds nothing in: a
// collection may give those well above `top` back to the system (they read as zeros when
// touched again), so that the pages a deep recursion touched do not stay resident while the
// heap grows afterwards. The owner must then move `top` over an entry before writing it.
struct Root_range {
  void* base = nullptr;
  void* top = nullptr;
  void* limit = nullptr;
  Root_range* prev = nullptr;
  Root_range* next = nullptr;
};
void link_roots(Root_range* r);
void unlink_roots(Root_range* r);
// Pages of memory outside the heap (zero when fresh); `grow` may move them.
void* map_pages(size_t bytes);
void* grow_pages(void* p, size_t old_bytes, size_t new_bytes);
void unmap_pages(void* p, size_t bytes);
size_t heap_size();
size_t total_allocated();  // bytes handed out since start (benchmarks)
// Calls `fn` once, on this thread, when it has taken about `bytes` more from the heap (a
// block of small objects at a time, a large object, the growth of a frame stack), from the
// allocation that passes the mark: what is worth doing only for a run that allocates.
void when_taken(size_t bytes, void (*fn)());
}  // namespace Gc_heap

// Allocator for host containers of values: their storage is visible to the collector.
template <typename T>
struct Gc_alloc {
  using value_type = T;
  Gc_alloc() = default;
  template <typename U>
  Gc_alloc(const Gc_alloc<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(Gc_heap::alloc_root(n * sizeof(T))); }
  void deallocate(T* p, size_t) { Gc_heap::free_root(p); }
  friend bool operator==(const Gc_alloc&, const Gc_alloc&) { return true; }
};
template <typename T>
using Gc_vector = std::vector<T, Gc_alloc<T>>;

// A stack of values (or of records holding values) that the collector reads only up to its
// top: popped entries keep nothing alive, and growing it moves pages instead of copying
// them. For the machine's frames and scratch space, which grow and shrink all the time.
template <typename T>
class Root_stack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Root_stack() {
    cap_ = initial;
    data_ = static_cast<T*>(Gc_heap::map_pages(cap_ * sizeof(T)));
    r_.base = data_;
    r_.top = data_;
    r_.limit = data_ + cap_;
    Gc_heap::link_roots(&r_);
  }
  ~Root_stack() {
    Gc_heap::unlink_roots(&r_);
    Gc_heap::unmap_pages(data_, cap_ * sizeof(T));
  }
  Root_stack(const Root_stack&) = delete;
  Root_stack& operator=(const Root_stack&) = delete;

  size_t size() const { return size_t(end() - data_); }
  size_t capacity() const { return cap_; }
  bool empty() const { return end() == data_; }
  T* data() { return data_; }
  T* begin() { return data_; }
  T* end() const { return static_cast<T*>(r_.top); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return end()[-1]; }
  const T& back() const { return end()[-1]; }
  // Out of line: growing is rare, and inlined into the machine's loops it only widens their
  // host frames, which the collector reads conservatively.
  [[gnu::noinline]] void reserve(size_t n) {
    if (n <= cap_) return;
    size_t used = size();
    data_ = static_cast<T*>(Gc_heap::grow_pages(data_, cap_ * sizeof(T), n * sizeof(T)));
    cap_ = n;
    r_.base = data_;
    r_.top = data_ + used;
    r_.limit = data_ + cap_;
  }
  // Every write above the top moves the top over it first (see `Root_range::limit`); the
  // fence keeps the compiler from writing the entry before the top, since a collection may
  // stop this thread between the two.
  [[gnu::always_inline]] T& emplace_back() {
    T* slot = grow_one();
    new (slot) T();
    return *slot;
  }
  // `emplace_back` with the entry written once, from `v`.
  [[gnu::always_inline]] void push_back(const T& v) { *grow_one() = v; }
  void pop_back() { r_.top = end() - 1; }
  void clear() { r_.top = data_; }
  // Shrinks to n entries, or grows with fresh entries.
  void resize(size_t n) {
    if (n > cap_) reserve(std::max(n, cap_ * 2));
    T* from = end();
    r_.top = data_ + n;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (T* p = from; p < data_ + n; ++p) new (p) T();
  }
  // `resize`, always inlined: for the few entries a call's frame takes and gives back.
  [[gnu::always_inline]] void set_size(size_t n) {
    if (__builtin_expect(n > cap_, 0)) reserve(std::max(n, cap_ * 2));
    T* from = end();
    r_.top = data_ + n;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (T* p = from; p < data_ + n; ++p) new (p) T();
  }
  // The top raised to `n` entries when it lies below; unlike `set_size`, the new entries keep
  // what they held when they were last below the top (for entries the owner writes before it
  // reads them; the collector reads them meanwhile). Nothing done when the top lies there or
  // above.
  [[gnu::always_inline]] void raise_top(size_t n) {
    T* want = data_ + n;
    if (want <= end()) return;
    if (__builtin_expect(n > cap_, 0)) {
      reserve(std::max(n, cap_ * 2));
      want = data_ + n;
    }
    r_.top = want;
  }
  // The top moved to `n` entries, which the stack had room for (a top it had before): no
  // room to check; the entries it moves over keep what they held, as `raise_top`'s.
  [[gnu::always_inline]] void move_top_within(size_t n) { r_.top = data_ + n; }
  void append(const T* first, const T* last) {
    size_t n = size() + size_t(last - first);
    if (n > cap_) reserve(std::max(n, cap_ * 2));
    T* to = end();
    r_.top = data_ + n;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::copy(first, last, to);
  }
  operator std::span<const T>() const { return {data_, size()}; }

 private:
  // The entry above the top, the top moved over it (see `emplace_back`).
  [[gnu::always_inline]] T* grow_one() {
    T* slot = end();
    if (__builtin_expect(slot == static_cast<T*>(r_.limit), 0)) {
      reserve(cap_ * 2);
      slot = end();
    }
    r_.top = slot + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return slot;
  }
  static constexpr size_t initial = 4096 / sizeof(T) > 0 ? 4096 / sizeof(T) : 1;
  T* data_ = nullptr;
  size_t cap_ = 0;
  Gc_heap::Root_range r_;
};

// States of a by-need cell.
enum class ThunkState : uint8_t { Named_idle, Named_running, Delay_idle, Delay_running, Done };

// The locals of an environment: a shared list, innermost first.
struct Env_cell;
struct Globals_obj;
struct Env {
  Env_cell* locals = nullptr;
  Globals_obj* globals = nullptr;
};

class Value {
 public:
  // Int 0.
  constexpr Value() : w0_(0), w1_(0) {}

  VKind kind() const { return VKind(w1_ & 0xff); }
  bool is(VKind k) const { return kind() == k; }

  // Integers: inline when they fit int64, else a normalised limb vector.
  static Value int_(int64_t n) { return Value(uint64_t(n), uint64_t(VKind::Int)); }
  static Value nat(int64_t n) { return Value(uint64_t(n), uint64_t(VKind::Nat)); }
  bool is_small() const { return (w1_ & flag_boxed) == 0; }                       // Int/Nat
  bool is_small_int() const { return (w1_ & (0xff | flag_boxed)) == uint64_t(VKind::Int); }
  // Both small Ints, in one test (Int's kind is 0).
  static bool small_ints(Value a, Value b) { return ((a.w1_ | b.w1_) & (0xff | flag_boxed)) == 0; }
  int64_t small() const { return int64_t(w0_); }
  const Big_limbs* big() const { return static_cast<const Big_limbs*>(ptr()); }
  static Value big_of(VKind k, const Big_limbs* b) { return Value(bits_of(b), uint64_t(k) | flag_boxed); }
  // Sign of an Int or Nat: -1, 0, 1.
  int sign() const;

  static Value dbl(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return Value(b, uint64_t(VKind::Double));
  }
  double as_double() const {
    double d;
    std::memcpy(&d, &w0_, 8);
    return d;
  }

  static Value chr(int32_t cp) { return Value(uint64_t(uint32_t(cp)), uint64_t(VKind::Char)); }
  int32_t as_char() const { return int32_t(uint32_t(w0_)); }

  // A string is a slice of bytes over a shared, never-written buffer.
  static Value str(std::string_view bytes);  // copies into the heap
  static Value str_slice(const char* data, size_t len) {
    return Value(bits_of(data), uint64_t(VKind::String) | (uint64_t(len) << 16));
  }
  std::string_view as_str() const { return {static_cast<const char*>(ptr()), size_t(w1_ >> 16)}; }
  // The two texts joined. A join of long texts leaves room in its buffer on the side that
  // is likely to grow (after a longer left part, before a longer right part), and a later
  // join that starts where that room starts writes into it instead of copying: `acc ++ x`
  // and `x ++ acc` in a loop take linear time, not quadratic. Bytes a slice shows are never
  // written, so sharing stays invisible.
  static Value str_append(Value x, Value y);
  // The same with a left part given as bytes (a character in front of a text).
  static Value str_prepend(std::string_view x, Value y);
  // The `n` (> 0) texts at `parts` joined, as `str_append` joins them from the right: a short
  // text none of whose parts has room is made at once, with one allocation.
  static Value str_concat(const Value* parts, size_t n);
  // The same with the parts whose bit is set in `shown` small Ints, each standing for its
  // decimal text (`show n` joined): the digits written where the join puts them, with no text
  // of their own when the join makes none; a text there is joined as any. At most
  // `max_shown_parts` parts. False (and `out` untouched) when a part is not of its kind.
  static constexpr size_t max_shown_parts = 16;
  static bool str_concat_shown(const Value* parts, size_t n, uint32_t shown, Value& out);
  // The room of a join buffer after a text that ends where it starts (see `str_append`); `end`
  // null when the text has none.
  struct Room {
    char* end = nullptr;
    size_t left = 0;
    size_t* hi = nullptr;
  };
  static Room room_after(Value t);
  // `t` copied to the start of a new join buffer with room for `extra` bytes after it (a fold
  // that knows what it is about to join onto it), the pages of the first `next` of them, which
  // the caller writes next, faulted in at once: false, nothing allocated, when that would
  // take the heap past half its limit, where a join's own allocation is left to fail in its
  // place.
  static bool with_room_after(Value t, size_t extra, size_t next, Value& out);
  // `t`, which ends at `r.end`, followed by the bytes written in the room up to `at`: they are
  // taken, the text the join of `t` and those bytes gives, which it would write there too.
  static Value grown(Value t, Room& r, char* at) {
    const size_t n = size_t(at - r.end);
    r.end = at;
    r.left -= n;
    *r.hi += n;
    return Value(t.w0_, t.w1_ + (uint64_t(n) << 16));
  }
  // Copies `n` bytes; a short run (a number's digits, a separator) by two loads and two stores
  // that may overlap, without the call to the library's copy.
  // The shortest runs are tested first: they are the most frequent.
  static void copy_bytes(char* to, const char* from, size_t n) {
    if (n < 4) {
      if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
      }
    } else if (n < 8) {
      copy_ends<uint32_t>(to, from, n);
    } else if (n <= 16) {
      copy_ends<uint64_t>(to, from, n);
    } else {
      std::memcpy(to, from, n);
    }
  }
  // The first and last words of `n` bytes (sizeof(W) <= n <= 2 * sizeof(W)), which cover them.
  template <class W>
  static void copy_ends(char* to, const char* from, size_t n) {
    W a, b;
    std::memcpy(&a, from, sizeof(W));
    std::memcpy(&b, from + n - sizeof(W), sizeof(W));
    std::memcpy(to, &a, sizeof(W));
    std::memcpy(to + n - sizeof(W), &b, sizeof(W));
  }

  // Constructor applications. A nullary one is inline (no allocation for Bool, Nil, Unit...).
  // One of 1 to 31 fields keeps its key and arity in the value's second word, so that its
  // object is its fields alone (a list cell is 32 bytes); a wider one points at a `Con_obj`
  // holding both.
  static Value con(Sym key) {
    static_assert(sizeof(Sym) == 8 && std::is_trivially_copyable_v<Sym>);
    return Value(std::bit_cast<uint64_t>(key), uint64_t(VKind::Con) | flag_nullary);
  }
  static Value con(Sym key, std::span<const Value> args);
  static Value con2(Sym key, Value a, Value b);
  // Storage for the `n` (> 0) fields of a constructor, to be filled and then made a value
  // by `con_sealed` with the same key and count.
  static Value* con_fields(Sym key, size_t n);
  static Value con_sealed(Sym key, Value* fields, size_t n) {
    if (const uint64_t w = con_word(key, n)) return Value(bits_of(fields), w);
    return con_sealed_wide(fields);
  }
  // `con_sealed` for a constructor whose word (`con_word`, not 0) is known already.
  static Value con_of_word(uint64_t word, Value* fields) { return Value(bits_of(fields), word); }
  // The second word of every value of the constructor `key` with `n` (> 0) fields when its
  // key and arity are held there (its first word then points at the fields); 0 when a
  // `Con_obj` holds them.
  static uint64_t con_word(Sym key, size_t n) {
    if (!con_in_word(key, n)) return 0;
    return uint64_t(VKind::Con) | (uint64_t(n) << con_arity_shift) | (std::bit_cast<uint64_t>(key) << 16);
  }
  Sym con_key() const {
    if (w1_ & flag_nullary) return std::bit_cast<Sym>(w0_);
    if (w1_ & con_arity_mask) return std::bit_cast<Sym>(w1_ >> 16);
    return con_wide_key();
  }
  std::span<const Value> con_args() const {
    if (w1_ & flag_nullary) return {};
    if (size_t n = (w1_ & con_arity_mask) >> con_arity_shift) return {static_cast<const Value*>(ptr()), n};
    return con_wide_args();
  }
  size_t con_arity() const {
    if (w1_ & flag_nullary) return 0;
    if (size_t n = (w1_ & con_arity_mask) >> con_arity_shift) return n;
    return con_wide_args().size();
  }

  static Value of(VKind k, const void* obj) { return Value(bits_of(obj), uint64_t(k)); }
  Closure_obj* closure() const { return static_cast<Closure_obj*>(ptr()); }
  Builtin_obj* builtin() const { return static_cast<Builtin_obj*>(ptr()); }
  Thunk_obj* thunk() const { return static_cast<Thunk_obj*>(ptr()); }
  Comp_obj* comp() const { return static_cast<Comp_obj*>(ptr()); }
  Ref_obj* ref() const { return static_cast<Ref_obj*>(ptr()); }
  Array_obj* array() const { return static_cast<Array_obj*>(ptr()); }
  Cont_obj* cont() const { return static_cast<Cont_obj*>(ptr()); }

  // Builders of the heap kinds.
  static Value closure(const Code* code, Env env);
  static Value builtin(const CorePrim& prim, std::span<const Value> args);
  static Value thunk(const Code* code, Env env, ThunkState state);
  static Value ref(Value v);
  // Nothing when the collector refuses the storage.
  static bool array(size_t n, Value fill, Value* out);
  static Value array_of(std::span<const Value> elems);

  // The by-need cell state transitions.
  static void start(Thunk_obj& cell);
  static void abandon(Thunk_obj& cell);
  // The value of a cell in the Done state, else nullptr.
  const Value* done_value() const;

  // List values.
  template <typename T, typename F>
  static Value list_of(const std::vector<T>& xs, F f);
  template <typename T, typename F>
  static Value list_of_rev(const std::vector<T>& xs, F f);

  // Shared constructor keys of the runtime.
  static Sym k_unit();
  static Sym k_nil();
  static Sym k_cons();
  static Sym k_true();
  static Sym k_false();
  static Value unit() { return con(k_unit()); }
  static Value nil() { return con(k_nil()); }
  static Value boolean(bool b) { return con(b ? k_true() : k_false()); }
  static Value cons(Value h, Value t) { return con2(k_cons(), h, t); }

  // Whether the value may keep an object of the collector's heap alive (its payload is a
  // pointer): false for small Ints and Nats, Doubles, Chars and nullary constructors (whose
  // key lies outside the heap).
  bool refers_to_heap() const {
    switch (kind()) {
      case VKind::Int:
      case VKind::Nat: return !is_small();
      case VKind::Double:
      case VKind::Char: return false;
      case VKind::Con: return (w1_ & flag_nullary) == 0;
      default: return true;
    }
  }

  uint64_t raw0() const { return w0_; }
  uint64_t raw1() const { return w1_; }

 private:
  static constexpr uint64_t flag_boxed = 1u << 8;
  static constexpr uint64_t flag_nullary = 1u << 9;
  static constexpr uint64_t flag_growable = 1u << 10;  // String: the bytes lie in a join buffer
  // Con with fields: the arity, when the key is in bits 16..63 (0: a `Con_obj` holds both).
  static constexpr unsigned con_arity_shift = 11;
  static constexpr uint64_t con_arity_mask = uint64_t(31) << con_arity_shift;
  static bool con_in_word(Sym key, size_t n) {
    return n <= 31 && (std::bit_cast<uint64_t>(key) >> 48) == 0;
  }
  static Value con_sealed_wide(Value* fields);
  Sym con_wide_key() const;
  std::span<const Value> con_wide_args() const;
  static Value str_join(std::string_view x, bool x_growable, std::string_view y, bool y_growable);
  // A part of a join: its bytes, and whether they lie in a join buffer.
  struct Join_part;
  static Join_part join_part(Value v);
  template <class Part, class Val>
  static Value join_parts(size_t n, Part part, Val value);
  constexpr Value(uint64_t w0, uint64_t w1) : w0_(w0), w1_(w1) {}
  static uint64_t bits_of(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
  void* ptr() const { return reinterpret_cast<void*>(uintptr_t(w0_)); }

  uint64_t w0_;
  uint64_t w1_;
};
static_assert(sizeof(Value) == 16 && std::is_trivially_copyable_v<Value>);
static_assert(uint8_t(VKind::Int) == 0, "Value::small_ints tests both kinds at once");

// Heap objects. Variable-length ones end in their elements.
// A constructor whose key and arity do not fit in its value's word (32 fields or more).
struct Con_obj {
  Sym key;
  uint64_t n;
  Value args[1];
  static size_t bytes(size_t n) { return offsetof(Con_obj, args) + n * sizeof(Value); }
};
// A function value: its name and place are those of its code's function information, so
// the object stays small (curried calls make one per argument but the last).
struct Closure_obj {
  const Code* code;
  Env env;
};
struct Builtin_obj {
  CorePrim prim;
  uint64_t n;
  Value args[1];
};
struct Thunk_obj {
  const Code* code;
  Env env;  // rewritten once by a recursive group
  ThunkState state;
  Value value;  // meaningful in the Done state
};
// Inline: the machine asks it of every cell it meets on a list or in a loop's frame.
inline const Value* Value::done_value() const {
  if (!is(VKind::Thunk)) return nullptr;
  const Thunk_obj* t = thunk();
  return t->state == ThunkState::Done ? &t->value : nullptr;
}
struct Ref_obj {
  Value value;
};
// An array. While none of its elements refers to the collector's heap (an array of Ints,
// Doubles, Bools...) they lie in storage the collector never scans, so that a large array
// costs nothing at each collection; otherwise right after the header. Every write goes
// through `set`, which moves the elements to scanned storage before the first value that
// refers to the heap is stored.
struct Array_obj {
  uint64_t n;
  Value* elems;
  bool unscanned;
  void set(uint64_t i, Value v) {
    if (unscanned && v.refers_to_heap()) to_scanned();
    elems[i] = v;
  }
  void to_scanned();
};
// A suspended action and a one-shot resumer, built by the machine; allocate them with
// `gc_new` (their destructors never run, so their fields must be collector-visible data).
// `machine` is set by the machine's own kinds, which it then takes apart without a cast
// through the type information.
struct Comp_obj {
  virtual Value run() = 0;
  bool machine = false;

 protected:
  ~Comp_obj() = default;
};
struct Cont_obj {
  virtual Value resume(Value v) = 0;
  bool machine = false;

 protected:
  ~Cont_obj() = default;
};

template <typename T, typename... A>
T* gc_new(A&&... a) {
  return new (Gc_heap::alloc(sizeof(T))) T(std::forward<A>(a)...);
}

// Environments. A cell ends in its value, so that cells may be allocated at their exact size
// (see `Gc_heap::alloc_exact`): two cells bound together take 48 bytes, not 64.
struct Env_cell {
  Env_cell* next;
  Value value;
};
static_assert(offsetof(Env_cell, value) + sizeof(Value) == sizeof(Env_cell));
struct Globals_obj {
  uint64_t n;
  Value slots[1];
};

template <typename T, typename F>
Value Value::list_of(const std::vector<T>& xs, F f) {
  Gc_vector<Value> mapped;
  mapped.reserve(xs.size());
  for (const T& x : xs) mapped.push_back(f(x));
  Value out = nil();
  for (size_t i = mapped.size(); i-- > 0;) out = cons(mapped[i], out);
  return out;
}
template <typename T, typename F>
Value Value::list_of_rev(const std::vector<T>& xs, F f) {
  Value out = nil();
  for (const T& x : xs) out = cons(f(x), out);
  return out;
}

namespace Eval {
// Elements of a list value up to the first node that is not a two-argument "::" cell.
Gc_vector<Value> list_values(Value v);
Value v_string_list(const std::vector<std::string>& strings);
Env empty_env();
Env make_globals(size_t n);
Env bind1(Value v, Env env);
Env bindn(std::span<const Value> vs, Env env);
Value env_local(const Env& env, size_t i);  // InternalError past the end
}  // namespace Eval

}  // namespace zorv
