// Two measurements compared alike: the best of `rounds` runs of each, run in turn (a, b, a,
// b, ...), so that both sides meet the same machine whichever way its load drifts, and
// neither runs back to back with caches still warm from itself.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>

// The best (smallest) figure of a and of b; a negative figure (a failure) ends the rounds
// and is returned as that side's result.
inline std::pair<double, double> best_in_turn(int rounds, const std::function<double()>& a,
                                              const std::function<double()>& b) {
  double best_a = 1e9, best_b = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const double x = a();
    if (x < 0) return {x, best_b};
    const double y = b();
    if (y < 0) return {best_a, y};
    best_a = std::min(best_a, x);
    best_b = std::min(best_b, y);
  }
  return {best_a, best_b};
}
