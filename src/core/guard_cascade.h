// Guard cascades: the Fall holes that elaboration leaves where an equation's guard fails.
#pragma once

#include "core/core_term.h"

namespace zorv::Guard_cascade {

// Whether a Fall hole occurs anywhere in the term (through lambdas and nested cases).
bool can_fall(const CoreTerm& t);

}  // namespace zorv::Guard_cascade
