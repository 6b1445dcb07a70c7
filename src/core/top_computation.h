// Top-level values whose type performs effects (`v : Int with Ask`): such a value is a
// computation, run afresh at each use, never a result computed once and kept.
#pragma once

#include "core/core_term.h"

namespace zorv::Core {

// Whether binding b (top-level or local) is a value whose type performs effects and whose
// right-hand side starts that computation when it is evaluated: it runs a `handle` or calls a
// function (outside lambdas, blocks and suspensions), which may run one. Evaluated once and
// kept, it would hand every use the same started run, whose resumptions are spent. `main` is
// kept as it is: the program runs it once.
bool runs_at_each_use(const CoreBinding& b);

// t as a block of one statement, t: a computation not yet started, whose run evaluates t.
CoreTerm unstarted(const CoreTerm& t);

// t with the right-hand side of every binding (top-level, let or letrec) for which
// runs_at_each_use holds made unstarted; t itself when there is none.
CoreTerm unstart_values(const CoreTerm& t);

}  // namespace zorv::Core
