// Which code of a handler's clause waits for the value of a resume it makes: both back ends
// sequence such code after the resumed body, which may stop at an operation of an enclosing
// handler before it has a value.
#pragma once

#include <vector>

#include "core/core_term.h"

namespace zorv::Core {

// Whether t holds a call of one of the resume binders rs (`r v ...`, or `(r v) a ...` under
// forces and annotations), outside lambdas, delays, blocks and handlers, whose value something
// in t still waits for: one that is not at a tail position of t (t itself, a let's body, a
// case's arm, under forces and annotations), or whose arguments hold such a call.
bool awaits_resume(const std::vector<Sym>& rs, const CoreTerm& t);

}  // namespace zorv::Core
