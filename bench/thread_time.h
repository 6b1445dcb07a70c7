// CPU time of the calling thread: other load on the machine moves it less than wall time.
#pragma once

#include <time.h>

inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
