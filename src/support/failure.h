// The two ways a command leaves the normal road: an internal fault (a bug of ours, exit 70)
// and a request to end the process with a status.
#pragma once

#include <stdexcept>
#include <string>

namespace zorv {

// An invariant of the compiler was broken. The entry reports it and exits with 70.
class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& what) : std::runtime_error(what) {}
};

// Ends the process with `status`. Deliberately not a std::exception: a handler that
// catches std::exception must never swallow an exit. Only main catches it.
struct ExitRequest {
  int status;
};

}  // namespace zorv
