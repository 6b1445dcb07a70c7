// Two list operations shared across the compiler.
#pragma once

#include <algorithm>
#include <vector>

#include "support/result.h"

namespace zorv::List_util {

// Applies f in order; the first error stops the walk and is returned unchanged.
template <typename T, typename E, typename A, typename F>
Result<std::vector<T>, E> map_result(const std::vector<A>& xs, F f) {
  std::vector<T> out;
  out.reserve(xs.size());
  for (const auto& x : xs) {
    Result<T, E> r = f(x);
    if (!r.ok()) return Err(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// Keeps the first occurrence of every element, in order.
template <typename T>
std::vector<T> dedup(const std::vector<T>& xs) {
  std::vector<T> out;
  for (const auto& x : xs)
    if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
  return out;
}

}  // namespace zorv::List_util
