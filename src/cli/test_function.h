// `zorv test --function f PATH`: the spec items that use one function, in the unit that
// defines it and in the sealed suites beside it, then the teacher's instruction block for it.
#pragma once

#include <string>

#include "errors/catalog.h"
#include "eval/limits.h"

namespace zorv::Cli {

// Ends the process: status 1 when an item failed, the unit does not compile or no unit under
// the path defines `f`; 0 otherwise.
[[noreturn]] void test_target_function(const errors::Catalog& catalog, const RunLimits& limits, const std::string& f,
                                       const std::string& path);

}  // namespace zorv::Cli
