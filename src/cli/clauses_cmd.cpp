/*
 * Type checks a target, then hands its functions to the clause analysis; the printed report and
 * the lookup of one function share that single examination. The source term and the file name come
 * from what the pipeline holds about its last compilation, so they must be read before another
 * target is compiled.
 */
#include "cli/clauses_cmd.h"

#include "loader/flat_unit.h"
#include "cli/run_road.h"
#include "pipeline/compile.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"
#include "sealed/oracle_resolve.h"

namespace zorv::Cli {

Clauses::ClauseOutcome examine_target(const errors::Catalog& catalog, const std::string& target,
                                      const std::optional<std::string>& function) {
  Typed_program typed = typecheck_target(false, false, catalog, target, true, /*keep_for_queries=*/true);
  // The program before optimisation, which inlines guards and drops unused functions.
  const std::optional<CoreTerm>& own = Pipeline::ann_source_term_of_last();
  // Copied, so the term no longer depends on the pipeline's own storage. When no source term was
  // kept, the typed program stands in for it.
  const CoreTerm program = own ? *own : typed.program;
  const std::vector<BindingGroup> outer = Pipeline::outer_items_for(*typed.env);
  const std::string file = Pipeline::last_typed_file().value_or(target);
  return Clauses::examine(typed.data_env, program, outer, file, function, Oracle_resolve::property_trials(),
                          [](const Span& s) { return Flat_unit::remap_last(s); }, &catalog);
}

int clauses_command(const errors::Catalog& catalog, const std::string& target,
                    const std::optional<std::string>& function) {
  Clauses::print_outcome(catalog, examine_target(catalog, target, function));
  return 0;
}

std::optional<Clauses::ClauseFnResult> clauses_capability(const errors::Catalog& catalog, const std::string& target,
                                                          const std::string& function) {
  Clauses::ClauseOutcome outcome = examine_target(catalog, target, function);
  // Moving the result out is fine because `outcome` is local. A name that is not among the results
  // gives nullopt.
  for (Clauses::ClauseFnResult& r : outcome.results)
    if (r.fn.name == function) return std::move(r);
  return std::nullopt;
}

}  // namespace zorv::Cli
