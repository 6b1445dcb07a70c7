// Result<T, E>: a value or an error, for user errors that are values (diagnostics, I/O
// messages). Internal faults throw InternalError instead.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/failure.h"

namespace zorv {

// Err(e) builds the error side of any Result whose error type e converts to.
template <typename E>
struct ErrValue {
  E error;
};
template <typename E>
ErrValue<std::decay_t<E>> Err(E&& e) {
  return {std::forward<E>(e)};
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename E2>
  Result(ErrValue<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check(true);
    return std::get<0>(v_);
  }
  const T& value() const& {
    check(true);
    return std::get<0>(v_);
  }
  T&& value() && {
    check(true);
    return std::get<0>(std::move(v_));
  }
  const E& error() const& {
    check(false);
    return std::get<1>(v_);
  }
  E&& error() && {
    check(false);
    return std::get<1>(std::move(v_));
  }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  void check(bool want_ok) const {
    if (ok() != want_ok)
      throw InternalError(want_ok ? "Result: value() of an error" : "Result: error() of a value");
  }
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unit) {}
  template <typename E2>
  Result(ErrValue<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    if (ok()) throw InternalError("Result: error() of a value");
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) throw InternalError("Result: error() of a value");
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<Unit, E> v_;
};

}  // namespace zorv

// ZORV_TRY(var, expr): evaluates expr (a Result); on error returns that error from the
// enclosing function, otherwise moves the value into a new local `var`.
#define ZORV_CONCAT_INNER(a, b) a##b
#define ZORV_CONCAT(a, b) ZORV_CONCAT_INNER(a, b)
#define ZORV_TRY(var, expr) ZORV_TRY_IMPL(var, expr, ZORV_CONCAT(zorv_try_, __LINE__))
#define ZORV_TRY_IMPL(var, expr, tmp)                   \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) return ::zorv::Err(std::move(tmp).error()); \
  auto var = std::move(tmp).value()
// ZORV_CHECK(expr): as ZORV_TRY for a Result whose value is not needed.
#define ZORV_CHECK(expr) ZORV_CHECK_IMPL(expr, ZORV_CONCAT(zorv_chk_, __LINE__))
#define ZORV_CHECK_IMPL(expr, tmp) \
  do {                             \
    auto tmp = (expr);             \
    if (!tmp.ok()) return ::zorv::Err(std::move(tmp).error()); \
  } while (0)
