// How a run of the driver ends: whatever escapes a command turned into an exit status, the
// same for the program entry and for the copies of the process that run a page's examples.
#pragma once

#include <functional>

namespace zorv::Cli::Entry {

// Runs `body` and returns its status, or the status of what escaped it: an exit request's
// own; 1 after the message of a failed compile-time evaluation; 70 after a short message
// for an internal failure or any other exception.
int guarded(const std::function<int()>& body);

// Output that could not be written (a full disk, a closed standard output) is lost: the
// process must not then report success. Flushes standard output.
int after_output_written(int status);

}  // namespace zorv::Cli::Entry
