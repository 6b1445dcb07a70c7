// A crash of the tool itself (a bad memory access, an illegal instruction, an abort) is an
// internal failure like any other: it says so on standard error and ends with status 70,
// instead of vanishing with nothing said (which a pipeline then reports as success).
#pragma once

namespace zorv::Fatal_signal {

// False under the address sanitizer, whose own reports say more: nothing is installed.
bool available();

// Installs the process-wide handlers and gives the calling thread a stack to run them on.
void install();

// Gives the calling thread a stack of its own for the handlers, so that running out of the
// thread's stack is reported too; `release_this_thread` takes it back before the thread ends.
void on_this_thread();
void release_this_thread();

}  // namespace zorv::Fatal_signal
