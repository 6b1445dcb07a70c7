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

// Makes the heaps of threads started from now on committed at once from their first segment
// on, so that they too are in 2 MiB pages (mimalloc otherwise commits a thread's first segment
// page by page): faster, for more resident memory. A no-op without mimalloc.
void commit_heaps_at_once();

// The process's resident memory now and at its peak, in KiB (-1 where the system does not
// say), for the phase reports of long compilations.
struct Resident {
  long now_kb = -1;
  long peak_kb = -1;
  long file_kb = -1;  // of `now_kb`: pages of mapped files (the program's code, its libraries')
  long anon_kb = -1;  // of `now_kb`: the heaps, the stacks and other private memory
};
Resident resident();

// Gives back to the system what a finished compilation leaves resident that a run of its
// program does not need again: the allocator's free pages, and the pages of the tool's and
// its libraries' code and read-only data touched so far. Those are clean pages of the files,
// which stay in the system's cache: the run reads the ones it executes again at the cost of
// a minor fault each, and the rest (the front end, the checker, the optimiser) no longer
// counts in the process's resident memory, whose peak is otherwise the compilation's pages
// plus the run's own.
void release_for_run();

// Once turned on, the end of a compilation's front end (`stage_done`) gives back the code
// pages touched so far, as `release_for_run` does: the resident set then holds the code of
// the stage that runs instead of the whole compiler's, and the next stage reads again the
// shared code it executes, at a minor fault a page. For a one-shot compilation whose program then runs
// (`zorv run`); a process that compiles again and again keeps it off.
void release_between_stages(bool on);
void stage_done();

// With ZORV_MEM_DEBUG=1, one line on standard error: the resident memory at `where`, split
// into mapped files and private memory, and its peak so far.
void report(const char* where);

}  // namespace zorv::Allocator
