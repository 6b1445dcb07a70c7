// The optimiser's entries the stage driver calls, behind a header of their own: the
// optimiser's headers and the elaborator's cannot share a translation unit.
#pragma once

#include <exception>
#include <set>
#include <string>

#include "core/core_term.h"
#include "common/opt_level.h"
#include "core/env.h"

namespace zorv::Middle_end {

// The Prelude's bindings the program does not reach, dropped; with `entry_only`, the
// program's own definitions the entry does not reach too.
CoreTerm keep_reached(const CoreTerm& program, bool entry_only);
CoreTerm promote(const DataEnv& data, const CoreTerm& program);
// Comprehension fusion (reversed lowering), then general list-pipeline fusion.
CoreTerm comp_fuse(const CoreTerm& program);
CoreTerm fuse_general(const CoreTerm& program);
// `List.sort` at a primitive order as the host's sort (Host_sort): for build-js the runtime's,
// for the interpreter the machine's, with the library's sort for lists it cannot take.
CoreTerm host_sorts(const CoreTerm& program);
// The optimisation driver without dictionary specialisation, at the level's tuning numbers.
// Taken by value: moved in, the program's tree is let go once the simplifier has its copy.
CoreTerm optimize(CoreTerm program, Opt_level level);
// Copies of recursive functions for the known functions they are called with, then the
// simplifier again (dictionary specialisation off, the level's tuning numbers).
CoreTerm spec_recursive(const CoreTerm& program, Opt_level level);
// Arithmetic on fixed-width integers spelled through Int becomes the fixed-width primitives.
CoreTerm specialize_fixed_width(const CoreTerm& program);
// Arrays of Double and fixed-width elements are marked for unboxed layout.
CoreTerm select_array_repr(const CoreTerm& program);
// The free variables of a term.
std::set<Sym> free_vars(const CoreTerm& t);

}  // namespace zorv::Middle_end
