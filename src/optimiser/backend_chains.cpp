#include "optimiser/backend_chains.h"

#include "optimiser/array_repr.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fixed_width.h"
#include "optimiser/js_simplify.h"
#include "optimiser/range_loops.h"
#include "optimiser/spec_recursive.h"

namespace zorv::Backend_chains {

CoreTerm c(const CoreTerm& program, const C_options& options) {
  CoreTerm t = Comp_fuse::run(program, options.in_order);
  if (options.lazy_spec) {
    Spec_recursive::Options lazy;
    lazy.dicts = false;
    lazy.lazy_spec = true;
    t = Spec_recursive::run(t, lazy);
  }
  t = Js_simplify::optimize(t);
  t = Spec_recursive::run(t);
  t = Js_simplify::specialize_fixed_width(t);
  return Js_simplify::select_array_repr(t);
}

CoreTerm js(const CoreTerm& program) {
  CoreTerm t = Js_simplify::optimize(Comp_fuse::run(program));
  t = Spec_recursive::run(t);
  t = Range_loops::rewrite(t);
  return Js_simplify::specialize_fixed_width(t);
}

CoreTerm audit(const CoreTerm& program) {
  CoreTerm t = Js_simplify::optimize(Comp_fuse::run(program));
  t = Spec_recursive::run(t);
  t = Js_simplify::specialize_fixed_width(t);
  return Js_simplify::select_array_repr(t);
}

}  // namespace zorv::Backend_chains
