// Process-wide settings of the allocator, made once when a program starts.
#pragma once

namespace zorv::Allocator {

// Sets the allocator up for a compiler's work. A no-op when the program is not linked with
// mimalloc (sanitizer builds).
// - Memory freed by one pass stays with the process for a second before it goes back to the
//   system, so that the next pass builds its tree in pages already mapped instead of
//   faulting them in again.
// - The heap is mapped in 2 MiB pages where the system allows it: the checker's tables and
//   type graphs are read at random over hundreds of megabytes on a long program, and with
//   4 KiB pages most of those reads also missed the address translation cache.
void set_up();

// The process's resident memory now and at its peak, in KiB (-1 where the system does not
// say), for the phase reports of long compilations.
struct Resident {
  long now_kb = -1;
  long peak_kb = -1;
};
Resident resident();

}  // namespace zorv::Allocator
