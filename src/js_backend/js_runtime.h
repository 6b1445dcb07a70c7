// Js_runtime: which variables of a program are surely in weak head normal form (WHNF facts,
// a journaled table of the generator), and the force decision every emitter asks before it
// reads a value through the runtime's `RT.f`.
#pragma once

#include <functional>
#include <string>

#include "core/core_term.h"

namespace zorv::Js_runtime {

// Literals, constructor applications, lambdas and primitive calls, through annotations.
bool is_value(const CoreTerm& t);
// A value, or (with variable elision on) a variable whose every binding binds one.
bool is_whnf(const CoreTerm& t);
// The translation, wrapped in "RT.f(...)" unless the value is known to be in WHNF.
std::string jsforce(const std::function<std::string(const CoreTerm&)>& translate, const CoreTerm& t);
// Fills the WHNF facts from the program (cleared first unless `keep`), then taints every
// by-need name.
void collect_whnf(bool keep, const CoreTerm& program);
// Reads ZORV_JS_NO_FORCE_ELIDE and ZORV_JS_NO_VAR_FORCE_ELIDE ("1" or "true" turns off).
void read_switches();

}  // namespace zorv::Js_runtime
