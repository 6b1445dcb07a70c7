// RAII guards for state that must come back on every exit, exceptions included.
#pragma once

#include <utility>

namespace zorv {

// Restore<T>: remembers a variable's value and puts it back when the guard dies.
// `Restore g(flag, true);` sets the flag for the scope.
template <typename T>
class Restore {
 public:
  explicit Restore(T& var) : var_(var), saved_(var) {}
  Restore(T& var, T new_value) : var_(var), saved_(var) { var_ = std::move(new_value); }
  ~Restore() { var_ = std::move(saved_); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& var_;
  T saved_;
};

// ScopeExit: runs a function when the scope ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace zorv
