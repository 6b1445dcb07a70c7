// Number literals rewritten with their dictionary holes numbered later: the driver rewrites
// each definition while its Core is fresh and numbers the holes once every definition is made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/core_term.h"

namespace zorv::Elaborator {

class Free_walk;

// The walk of free_names_after_literals kept from one term to the next, so that a list of
// definitions makes its table of names once rather than once per definition.
class Free_names_walk {
 public:
  Free_names_walk();
  ~Free_names_walk();
  Free_names_walk(const Free_names_walk&) = delete;
  Free_names_walk& operator=(const Free_names_walk&) = delete;
  // free_names_after_literals(t, ints, floats).
  std::vector<Sym> after_literals(const CoreTerm& t, bool ints, bool floats);

 private:
  std::unique_ptr<Free_walk> walk_;
};

// desugar_number_literals with its dictionary holes left unnumbered and appended to `holes`
// in the order it would have numbered them: number_deferred_holes, called on them later,
// gives its result.
// With `free`, it also gives the free names of its result (free_names_core's, in its order),
// taken in the walk that finds the literals (`walk`'s, when given).
CoreTerm desugar_number_literals_deferred(const CoreTerm& t, bool ints, bool floats, std::vector<CoreTerm>& holes,
                                          std::vector<Sym>* free = nullptr, Free_names_walk* walk = nullptr);
// The names that the rewrite of a literal node refers to, in the order a walk of its result
// meets them; none for another node or a literal of a kind not rewritten.
const std::vector<Sym>& literal_rewrite_names(const TermNode& t, bool ints, bool floats);
// The literal rewrite's mark in a node's scratch word: the walk that finds the literals sets it
// on every node with a rewritten literal at or below it, and the rewrite, which passes every
// such node, clears it again. A mark on a node without a literal below would only make the
// rewrite look at that node's children.
inline constexpr uint32_t literal_below_mark = 1;
// free_names_core of the tree that the literal rewrite makes of `t`, read off `t` itself; the
// nodes with a rewritten literal at or below them get literal_below_mark.
std::vector<Sym> free_names_after_literals(const CoreTerm& t, bool ints, bool floats);
void number_deferred_holes(const std::vector<CoreTerm>& holes);

}  // namespace zorv::Elaborator
