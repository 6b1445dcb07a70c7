// Packed_optional<T>: std::optional's interface in the room of a T alone, for types that have
// a value no engaged option holds (a null pointer, a span with an impossible line). A tree
// node keeps several optional fields; the flag std::optional adds to each is padded to a
// word and can push the node into the allocator's next size class.
//
// A type opts in by specialising Packed_none<T> with `static T make()` (the empty state)
// and `static bool is(const T&)`. Storing a T that is the empty state empties the option.
#pragma once

#include <optional>
#include <utility>

namespace zorv {

template <typename T>
struct Packed_none;

template <typename T>
class Packed_optional {
  using None = Packed_none<T>;

 public:
  using value_type = T;

  Packed_optional() : v_(None::make()) {}
  Packed_optional(std::nullopt_t) : Packed_optional() {}
  Packed_optional(const T& v) : v_(v) {}
  Packed_optional(T&& v) : v_(std::move(v)) {}
  Packed_optional(const std::optional<T>& o) : v_(o ? *o : None::make()) {}
  Packed_optional(std::optional<T>&& o) : v_(o ? std::move(*o) : None::make()) {}
  operator std::optional<T>() const& { return has_value() ? std::optional<T>(v_) : std::nullopt; }
  operator std::optional<T>() && { return has_value() ? std::optional<T>(std::move(v_)) : std::nullopt; }

  bool has_value() const { return !None::is(v_); }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const& { return v_; }
  T& operator*() & { return v_; }
  T&& operator*() && { return std::move(v_); }
  const T* operator->() const { return &v_; }
  T* operator->() { return &v_; }
  const T& value() const& {
    if (!has_value()) throw std::bad_optional_access();
    return v_;
  }
  T value_or(const T& fallback) const { return has_value() ? v_ : fallback; }
  void reset() { v_ = None::make(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    v_ = T(std::forward<Args>(args)...);
    return v_;
  }

  friend bool operator==(const Packed_optional& a, const Packed_optional& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
  }
  friend bool operator==(const Packed_optional& a, std::nullopt_t) { return !a.has_value(); }

 private:
  T v_;
};

}  // namespace zorv
