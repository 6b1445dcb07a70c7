// Process-wide settings of the allocator, made once when a program starts.
#pragma once

namespace zorv::Allocator {

// Memory freed by one pass stays with the process for a second before it goes back to the
// system, so that the next pass builds its tree in pages already mapped instead of faulting
// them in again. A no-op when the program is not linked with mimalloc (sanitizer builds).
void keep_freed_memory();

}  // namespace zorv::Allocator
