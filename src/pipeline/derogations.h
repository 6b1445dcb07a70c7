// The terminating-lets derogation applied to a program: under the switch (see
// common/derogations.h) every non-recursive local LetRec group becomes eager Lets.
#pragma once

#include "common/derogations.h"
#include "core/core_term.h"

namespace zorv::Derogations {

// eagerify(program) when the derogation is active, else the program itself.
CoreTerm apply(const CoreTerm& program);
// Top-level groups are never converted.
CoreTerm eagerify(const CoreTerm& term);

}  // namespace zorv::Derogations
