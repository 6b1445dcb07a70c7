// Guard cascades: every case whose rows can fall (a guard failed: elaboration left a Fall
// hole) becomes a chain of continuations, one per row, each trying its row and calling the
// next one on a failed match or a fall; the last one ends in a NoMatch hole.
//
// An equation-shaped definition f becomes f, f$g1, f$g2, ...; an anonymous equation-shaped
// lambda inside a top-level binding h gets helpers h$m1$g1, ... lifted next to h, taking
// the parameters of h's enclosing lambdas first. When its rows use a variable of an
// enclosing let, pattern, handler, do-statement or equation, its cascade stays local (a
// LetRec of h$m1 and its helpers in place of the lambda). Any other case that can fall is
// rewritten in place into local continuations ($gk0, ...) over its scrutinee values.
#pragma once

#include <string_view>
#include <vector>

#include "core/core_term.h"
#include "core/shown_value.h"

namespace zorv::Guard_cascade {

// The program with every Fall removed. Helpers of the main expression go in one more
// recursive top-level group after the last (a LetRec around the program when it is not a
// LetTop). With `show_values`, a definition or a `case` whose last guard fails stops with a
// message that names the values that fell through, written with the Prelude functions of
// `stop_helpers` (the caller checks that they are there) from the values' types, looked up
// in `types` (without them, only numbers, characters and texts are written), and the stop
// of an implementation's method names the method found in `ifaces`; otherwise with the
// plain hole.
CoreTerm rewrite(const CoreTerm& program, bool show_values = false, const Shown_value::Types* types = nullptr,
                 const IfaceEnv* ifaces = nullptr);

// The Prelude functions the stops of `rewrite` call, as Core names them.
const std::vector<std::string_view>& stop_helpers();

// Each top-level binding rewritten alone, followed by the helpers lifted out of it.
std::vector<CoreBinding> rewrite_group(const std::vector<CoreBinding>& bindings);

// Whether a Fall hole occurs anywhere in the term (through lambdas and nested cases).
bool can_fall(const CoreTerm& t);

}  // namespace zorv::Guard_cascade
