// Running out of memory is a stop like running out of stack: the tool says so on standard
// error in the user's language and ends with the status of a diagnostic, not as an internal
// failure.
#pragma once

#include <string>

namespace zorv::Out_of_memory {

// The status the tool ends with when memory runs out: that of a compilation stopped by a
// diagnostic (a nesting too deep for the stack ends the same way).
inline constexpr int exit_status = 1;

// Makes a failed `new` throw std::bad_alloc (mimalloc ends the process when no handler is
// set) and remembers that memory ran out.
void install();

// The text to print when memory runs out, rendered ahead of need in the user's language and
// detail: by then there may be no memory left to render it. Until it is set, an English line.
void set_message(const std::string& text);

// Whether an allocation has failed in this process.
bool seen();

// Writes the message to standard error without allocating (safe in a signal handler).
void report();

// Reports and ends the process at once, for an allocator that cannot give back a failure.
// Standard output is left as it is, as a fatal signal leaves it: each printed line is flushed
// when printed.
[[noreturn]] void stop();

}  // namespace zorv::Out_of_memory
