// Calls into the optimiser for the stage driver.
#include "pipeline/middle_end.h"

#include "optimiser/array_repr.h"
#include "optimiser/binding_audit.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fuse_general.h"
#include "optimiser/fixed_width.h"
#include "optimiser/host_sort.h"
#include "optimiser/js_simplify.h"
#include "optimiser/spec_recursive.h"

namespace zorv::Middle_end {

CoreTerm keep_reached(const CoreTerm& program, bool entry_only) {
  return Binding_audit::keep_reached(program, entry_only ? Binding_audit::Reach::Every_layer
                                                         : Binding_audit::Reach::Outer_layer);
}
CoreTerm promote(const DataEnv& data, const CoreTerm& program) { return Binding_audit::promote(&data, program); }
std::set<Sym> free_vars(const CoreTerm& t) { return Binding_audit::free(t); }

CoreTerm comp_fuse(const CoreTerm& program) { return Comp_fuse::run(program); }
CoreTerm fuse_general(const CoreTerm& program) { return Fuse_general::run(program); }
CoreTerm host_sorts(const CoreTerm& program) {
  const Fuse_general::Settings& s = Fuse_general::settings();
  if (s.user_defines_list) return program;
  if (s.backend_target == 1) return Host_sort::rewrite(program);
  return s.backend_target == 0 ? Host_sort::with_library(program) : program;
}

CoreTerm optimize(CoreTerm program, Opt_level level) {
  return Js_simplify::optimize(std::move(program), {false, Opt_level::params(level)});
}
CoreTerm spec_recursive(const CoreTerm& program, Opt_level level) {
  Spec_recursive::Options o;
  o.dicts = false;
  o.params = Opt_level::params(level);
  // A copy's body may pass a known function on to another recursive function (a sort's copy
  // to its merge): another round specialises that call too, while rounds still change
  // something, at most three.
  CoreTerm out = program;
  for (int round = 0; round < 3; ++round) {
    CoreTerm next = Spec_recursive::run(out, o);
    if (next.get() == out.get()) break;
    out = std::move(next);
  }
  return out;
}
CoreTerm specialize_fixed_width(const CoreTerm& program) { return Js_simplify::specialize_fixed_width(program); }
CoreTerm select_array_repr(const CoreTerm& program) { return Js_simplify::select_array_repr(program); }

}  // namespace zorv::Middle_end
