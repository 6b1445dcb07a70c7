// Timing helpers of the benchmarks.
#pragma once

#include <time.h>

#include <chrono>

#include "bench_programs.h"

// CPU time of the calling thread: other load on the machine moves it less than wall time.

inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time of one call of f, whose result the optimiser must keep.
template <typename F>
double seconds(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}
