// The optimisation chains the code generators and `audit-bindings` run over a typed program
// of their own (the pipeline's middle end runs its chain in the stage driver): all of them
// with dictionary specialisation on and the balanced tuning numbers.
#pragma once

#include "core/core_term.h"

namespace zorv::Backend_chains {

struct C_options {
  // Comprehensions lowered in order (reference counting with tail calls modulo constructor).
  bool in_order = false;
  // The first run of recursive specialisation, in lazy-list mode.
  bool lazy_spec = true;
};

// Comprehension fusion, recursive specialisation in lazy-list mode, the simplifier,
// recursive specialisation, fixed-width specialisation, array representations.
CoreTerm c(const CoreTerm& program, const C_options& options = {});
// Comprehension fusion, the simplifier, recursive specialisation, fixed-width specialisation.
CoreTerm js(const CoreTerm& program);
// Comprehension fusion, the simplifier, recursive specialisation, fixed-width
// specialisation, array representations.
CoreTerm audit(const CoreTerm& program);

}  // namespace zorv::Backend_chains
