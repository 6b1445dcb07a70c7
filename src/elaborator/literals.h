// Number literals rewritten with their dictionary holes numbered later: the driver rewrites
// each definition while its Core is fresh and numbers the holes once every definition is made.
#pragma once

#include <vector>

#include "core/core_term.h"

namespace zorv::Elaborator {

// desugar_number_literals with its dictionary holes left unnumbered and appended to `holes`
// in the order it would have numbered them: number_deferred_holes, called on them later,
// gives its result.
CoreTerm desugar_number_literals_deferred(const CoreTerm& t, bool ints, bool floats, std::vector<CoreTerm>& holes);
void number_deferred_holes(const std::vector<CoreTerm>& holes);

}  // namespace zorv::Elaborator
