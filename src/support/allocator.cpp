#include "support/allocator.h"

#include <cerrno>
#include <cstdio>

#include "support/out_of_memory.h"

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Weak: a program built without mimalloc (the sanitizer builds) links without it.
extern "C" void mi_option_set(mi_option_t option, long value) __attribute__((weak));
extern "C" void mi_register_error(mi_error_fun* fun, void* arg) __attribute__((weak));
#define ZORV_MIMALLOC_OPTIONS 1
#endif

namespace zorv::Allocator {

#ifdef ZORV_MIMALLOC_OPTIONS
namespace {
// mimalloc's `new` ends the process with abort() when memory runs out, whatever new
// handler is set (its C build cannot throw); it tells its error function first.
void on_error(int err, void*) {
  if (err == ENOMEM) Out_of_memory::stop();
}
}  // namespace
#endif

void set_up() {
#ifdef ZORV_MIMALLOC_OPTIONS
  if (mi_register_error) mi_register_error(on_error, nullptr);
  // mimalloc hands freed pages back after 25 ms by default. A compilation frees one pass's
  // tree and builds the next one within that time again and again, and a page fault costs
  // microseconds on virtual machines: the fixity pass on a 1 MB program ran 15 % faster.
  if (!mi_option_set) return;
  mi_option_set(mi_option_decommit_delay, 1000);
  // Transparent huge pages, asked for by madvise (mimalloc falls back to small pages when the
  // system has none): checking a 40,000-line program took 8 % less time, with no cost at
  // start-up (a hello-world run maps 2 MB more).
  mi_option_set(mi_option_large_os_pages, 1);
#endif
}

Resident resident() {
  Resident r;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      std::sscanf(line, "VmRSS: %ld kB", &r.now_kb);
      std::sscanf(line, "VmHWM: %ld kB", &r.peak_kb);
    }
    std::fclose(status);
  }
  return r;
}

}  // namespace zorv::Allocator
