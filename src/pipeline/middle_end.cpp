// Calls into the optimiser for the stage driver.
#include "pipeline/middle_end.h"

#include "optimiser/binding_audit.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fuse_general.h"
#include "optimiser/fixed_width.h"
#include "optimiser/js_simplify.h"

namespace zorv::Middle_end {

CoreTerm keep_reached(const CoreTerm& program) { return Binding_audit::keep_reached(program); }
CoreTerm promote(const DataEnv& data, const CoreTerm& program) { return Binding_audit::promote(&data, program); }
std::set<Sym> free_vars(const CoreTerm& t) { return Binding_audit::free(t); }
bool is_budget_exhausted(const std::exception& e) { return dynamic_cast<const Budget_exhausted*>(&e) != nullptr; }
void throw_budget_exhausted(const std::string& message) { throw Budget_exhausted(message); }

CoreTerm comp_fuse(const CoreTerm& program) { return Comp_fuse::run(program); }
CoreTerm fuse_general(const CoreTerm& program) { return Fuse_general::run(program); }

CoreTerm optimize(const CoreTerm& program, Opt_level level) {
  return Js_simplify::optimize(program, {false, Opt_level::params(level)});
}
CoreTerm specialize_fixed_width(const CoreTerm& program) { return Js_simplify::specialize_fixed_width(program); }

}  // namespace zorv::Middle_end
