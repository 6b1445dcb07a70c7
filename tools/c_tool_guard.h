// How the C generator's tools end on its failures: an exit request keeps its status, an
// internal error is reported as the command line reports it (status 70), a refused construct
// and a term nested too deep end with status 1; anything else ends as the driver ends it.
#pragma once

#include <functional>
#include <iostream>

#include "c_backend/c_backend.h"
#include "cli/entry.h"
#include "core/core_term.h"
#include "support/failure.h"

namespace zorv::C_tool {

// body's status, or the status of the failure it raised; with `at`, a refused construct is
// reported with its line and column.
inline int guarded(const std::function<int()>& body, bool at = false) {
  return Cli::Entry::guarded([&]() -> int {
    try {
      return body();
    } catch (const C_backend::Backend_ice& e) {
      std::cerr << "internal compiler error (please report): native backend \xe2\x80\x94 " << e.text << "\n";
      return 70;
    } catch (const C_backend::Backend_unsupported& e) {
      std::cerr << "unsupported";
      if (at) std::cerr << " at " << e.span.start.line << ":" << e.span.start.col;
      std::cerr << ": " << e.text << "\n";
      return 1;
    } catch (const Core_too_deep&) {
      std::cerr << "nesting too deep\n";
      return 1;
    }
  });
}

}  // namespace zorv::C_tool
