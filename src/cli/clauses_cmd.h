// `zorv clauses FILE [--function f]`: the target type checked as `check` does, then every
// multi-equation function of it examined and reported.
#pragma once

#include <optional>
#include <string>

#include "clauses/clause_analysis.h"
#include "errors/catalog.h"

namespace zorv::Cli {

// The examination of the target's functions (of the one named, when given). Exits 1 through
// the type check when the target does not compile.
Clauses::ClauseOutcome examine_target(const errors::Catalog& catalog, const std::string& target,
                                      const std::optional<std::string>& function);
// Prints the report; exit status 0 whatever the verdicts.
int clauses_command(const errors::Catalog& catalog, const std::string& target,
                    const std::optional<std::string>& function);
// The first result of that name, for the callers that judge one function.
std::optional<Clauses::ClauseFnResult> clauses_capability(const errors::Catalog& catalog, const std::string& target,
                                                          const std::string& function);

}  // namespace zorv::Cli
