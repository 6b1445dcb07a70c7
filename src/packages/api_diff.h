// The public API of a package: the modules it is made of.
#pragma once

#include <string>
#include <vector>

#include "syntax_def/syntax_def.h"

namespace zorv::Api_diff {

// The dotted module names of the .zorv files under `dir`, every directory and file name
// read as a module name under the syntax; modules whose first component is in `excluded`
// are left out. Sorted by name.
std::vector<std::string> modules_under(const Syntax_def& syntax, const std::string& dir,
                                       const std::vector<std::string>& excluded);

}  // namespace zorv::Api_diff
