// What a top-level binding of a compiled program reaches through the right-hand sides of the
// other top-level bindings: tells a test blocked by a stub it depends on from one that waits.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/core_term.h"
#include "support/ordered_map.h"

namespace zorv::Spec_depends {

// Top-level binding name -> its right-hand side (a later binding of a name replaces an earlier one).
using Graph = OrderedMap<Sym, CoreTerm>;

// The bindings of the program's spine of top-level groups; nothing below it.
Graph of_term(const CoreTerm& program);
const Graph& empty();
// The top-level names reached from the right-hand sides of the bindings whose name satisfies
// `root` (a root itself only when something visited refers to it).
std::vector<Sym> reach(const Graph& graph, const std::function<bool(Sym)>& root);

}  // namespace zorv::Spec_depends

namespace zorv::Spec_engine {

// A batched evaluation engine for a step budget: there is none, every item runs on the
// interpreter.
struct Engine;
inline const Engine* on(int64_t /*budget*/) { return nullptr; }

}  // namespace zorv::Spec_engine
