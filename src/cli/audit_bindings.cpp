// `audit-bindings [--reachable-effect-ops] TARGET`: the target type-checked without the
// pipeline's middle end, then the audit chain of optimisations, then the classification
// report of its bindings, or the effect operations its entry can reach.
#include <cstdio>

#include "loader/prim_table.h"
#include "cli/run_road.h"
#include "common/span.h"
#include "optimiser/backend_chains.h"
#include "optimiser/binding_audit.h"

namespace zorv::Cli {

int audit_bindings_target(const errors::Catalog& catalog, const std::string& target, bool reachable_effect_ops) {
  Typed_program typed = typecheck_target(false, false, catalog, target, false);
  CoreTerm program = Backend_chains::audit(typed.program);
  if (reachable_effect_ops) {
    for (const std::string& name : Binding_audit::reachable_effect_ops(primitive_table(), program))
      std::printf("%s\n", name.c_str());
    return 0;
  }
  Binding_audit::run(target, program);
  return 0;
}

}  // namespace zorv::Cli
