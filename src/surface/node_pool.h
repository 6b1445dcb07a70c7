// Where surface nodes live: per-size free lists carved from large slabs instead of the
// general heap. A program of a megabyte makes about half a million nodes of four sizes, and
// the desugaring passes make and drop as many again; the general allocator's bookkeeping
// for blocks of these sizes (coalescing, sorting into bins) cost more than the passes
// themselves on long inputs, and each block carried a header of its own.
//
// Each thread takes from and gives back to its own lists (no lock on the way); a thread
// that ends hands what it holds to a shared reserve that the next thread starting out
// draws from first, so the blocks freed on a worker thread (the parser runs on one with a
// large stack) are used again. Slabs are never returned to the system; the first few
// megabytes come in small slabs, the rest in large-page slabs (far fewer page faults to
// take and pages to clear on a large program). Under the address sanitizer every node goes
// through the general heap, so that it still sees every misuse.
#pragma once

#include <cstddef>

namespace zorv::Surface::Node_pool {

// A block of `size` bytes (at most alignof(std::max_align_t)-aligned objects).
void* take(std::size_t size);
// Gives back a block that take(size) returned, with the same size.
void give(void* block, std::size_t size) noexcept;

}  // namespace zorv::Surface::Node_pool
