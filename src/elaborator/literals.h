// Number literals rewritten with their dictionary holes numbered later: the driver rewrites
// each definition while its Core is fresh and numbers the holes once every definition is made.
#pragma once

#include <unordered_set>
#include <vector>

#include "core/core_term.h"

namespace zorv::Elaborator {

// desugar_number_literals with its dictionary holes left unnumbered and appended to `holes`
// in the order it would have numbered them: number_deferred_holes, called on them later,
// gives its result.
// With `free`, it also gives the free names of its result (free_names_core's, in its order),
// taken in the walk that finds the literals.
CoreTerm desugar_number_literals_deferred(const CoreTerm& t, bool ints, bool floats, std::vector<CoreTerm>& holes,
                                          std::vector<Sym>* free = nullptr);
// The names that the rewrite of a literal node refers to, in the order a walk of its result
// meets them; none for another node or a literal of a kind not rewritten.
const std::vector<Sym>& literal_rewrite_names(const TermNode& t, bool ints, bool floats);
// free_names_core of the tree that the literal rewrite makes of `t`, read off `t` itself; the
// nodes with a rewritten literal at or below them go into `with_literal`.
std::vector<Sym> free_names_after_literals(const CoreTerm& t, bool ints, bool floats,
                                           std::unordered_set<const TermNode*>& with_literal);
void number_deferred_holes(const std::vector<CoreTerm>& holes);

}  // namespace zorv::Elaborator
