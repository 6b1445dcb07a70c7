// Rc<T>: an intrusive, non-atomic reference-counted pointer for immutable tree nodes.
// The count lives in the node (derive from RcObject), so an Rc is one pointer wide and
// an Rc can be rebuilt from a raw node pointer. Identity is the pointer.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "support/packed_optional.h"

namespace zorv {

class RcObject;

// Deletes a node whose count reached zero. A chain of nodes each holding the next (a long
// application, a long list) would otherwise be freed by one recursive destructor call per
// node and could exhaust the stack: past a few hundred nested deletions, nodes are queued
// and the outermost deletion frees them one after another.
void rc_delete(const RcObject* node);

class RcObject {
 public:
  RcObject() = default;
  // A copied node starts with its own count: counts never travel with the contents.
  RcObject(const RcObject&) : refs_(0) {}
  RcObject& operator=(const RcObject&) { return *this; }
  virtual ~RcObject() = default;

  int32_t rc_count() const { return refs_; }

 private:
  template <typename T>
  friend class Rc;
  mutable int32_t refs_ = 0;
};

template <typename T>
class Rc {
 public:
  Rc() = default;
  Rc(std::nullptr_t) {}
  explicit Rc(T* p) : p_(p) { acquire(); }
  [[gnu::always_inline]] Rc(const Rc& o) : p_(o.p_) { acquire(); }
  Rc(Rc&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Only from a handle of a derived type: a handle of an unrelated type must not look
  // convertible to an overload set taking one handle type per case.
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Rc(const Rc<U>& o) : p_(o.get()) { acquire(); }
  [[gnu::always_inline]] ~Rc() { release(); }

  Rc& operator=(const Rc& o) {
    Rc(o).swap(*this);
    return *this;
  }
  Rc& operator=(Rc&& o) noexcept {
    Rc(std::move(o)).swap(*this);
    return *this;
  }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void swap(Rc& o) noexcept { std::swap(p_, o.p_); }
  // Lets go of the node without counting down: the caller keeps the count, and gives it back
  // to a handle with `adopt`. For a holder that packs a handle into a tagged word.
  T* leak() { return std::exchange(p_, nullptr); }
  static Rc adopt(T* p) {
    Rc r;
    r.p_ = p;
    return r;
  }

  // Identity comparison: two Rc are equal when they hold the same node.
  friend bool operator==(const Rc& a, const Rc& b) { return a.p_ == b.p_; }
  friend bool operator==(const Rc& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  // Always inlined, with the copy and the destructor: they run at every copy and destruction
  // of a node handle, which the compiler otherwise leaves out of line in large functions, at
  // a call per count change.
  [[gnu::always_inline]] void acquire() {
    if (p_) ++static_cast<const RcObject*>(p_)->refs_;
  }
  [[gnu::always_inline]] void release() {
    if (p_ && --static_cast<const RcObject*>(p_)->refs_ == 0) rc_delete(p_);
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

// An optional node is a possibly null Rc.
template <typename T>
struct Packed_none<Rc<T>> {
  static Rc<T> make() { return Rc<T>(); }
  static bool is(const Rc<T>& r) { return !r; }
};

template <typename T, typename... Args>
Rc<T> make_rc(Args&&... args) {
  return Rc<T>(new T(std::forward<Args>(args)...));
}

}  // namespace zorv
