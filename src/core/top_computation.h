// Top-level values whose type performs effects (`v : Int with Ask`): such a value is a
// computation, run afresh at each use, never a result computed once and kept.
#pragma once

#include "core/core_term.h"

namespace zorv::Core {

// Whether binding b is a top-level value (not a function) whose type performs effects and
// whose right-hand side may start that computation when it is evaluated (a `handle`, a call,
// a case, ...): evaluated once and kept, it would hand every use the same started run, whose
// resumptions are spent. A block (`do`) is a computation not yet started, and a name, a
// forced name, a suspension or an operation starts nothing: none of them needs more.
bool runs_at_each_use(const CoreBinding& b);

// t as a block of one statement, t: a computation not yet started, whose run evaluates t.
CoreTerm unstarted(const CoreTerm& t);

// t with the right-hand side of every binding (top-level, let or letrec) for which
// runs_at_each_use holds made unstarted; t itself when there is none.
CoreTerm unstart_values(const CoreTerm& t);

}  // namespace zorv::Core
