// Pure blocks: a do-block whose type performs no effect and whose lines perform nothing
// becomes a chain of lets and applications; a term of effect-free computation type that
// stands where a value is wanted is run on the spot with `runAtBind`; other do-blocks keep
// their form, with a trailing local value definition moved into their statements.
#pragma once

#include <utility>
#include <vector>

#include "core/core_term.h"
#include "errors/diagnostic.h"

namespace zorv::Pure_block {

// The rewritten program and the E0100 "untyped_line_in_pure_block" diagnostics, in walk
// order.
std::pair<CoreTerm, std::vector<Diagnostic>> rewrite(const CoreTerm& program);

// True for a let statement; for a bind or bare statement, when its term's node type is
// present and is not a computation, or is one without effects.
bool stmt_performs_nothing(const CoreStmt& s);

// A computation type whose row has no label and no tail.
bool is_pure_comp(const std::optional<CoreType>& t);

}  // namespace zorv::Pure_block
