#include "support/allocator.h"

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Weak: a program built without mimalloc (the sanitizer builds) links without it.
extern "C" void mi_option_set(mi_option_t option, long value) __attribute__((weak));
#define ZORV_MIMALLOC_OPTIONS 1
#endif

namespace zorv::Allocator {

void keep_freed_memory() {
#ifdef ZORV_MIMALLOC_OPTIONS
  // mimalloc hands freed pages back after 25 ms by default. A compilation frees one pass's
  // tree and builds the next one within that time again and again, and a page fault costs
  // microseconds on virtual machines: the fixity pass on a 1 MB program ran 15 % faster.
  if (mi_option_set) mi_option_set(mi_option_decommit_delay, 1000);
#endif
}

}  // namespace zorv::Allocator
