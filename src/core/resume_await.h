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

// t with each call of a resume binder rs whose value t waits for run where it stands
// (`runAtBind`): the resumed body gives back the value of its handler, which is a computation
// when a clause of that handler performs an operation of an enclosing handler, and the code
// around the call wants its value. A call at a tail position of t, of a block's statement
// that the block runs (a bind or a line), or of a lambda's body is left as it is: what
// receives its value runs it. Blocks, lambdas and handlers written in t are walked too. t
// itself when there is no such call (the interpreter's view of what both back ends sequence).
CoreTerm run_awaited_resumes(const std::vector<Sym>& rs, const CoreTerm& t);

}  // namespace zorv::Core
