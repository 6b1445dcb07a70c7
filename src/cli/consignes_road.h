// `zorv consignes [--function f] <cible>`: the driver's services lent to the instruction tools.
#pragma once

#include <optional>
#include <string>

#include "errors/catalog.h"
#include "eval/limits.h"
#include "teaching/consignes_cmd.h"

namespace zorv::Cli {

// The environment loaders, the clause analysis and the flat units of this driver.
Consignes_cmd::ConsignesServices consignes_services(const errors::Catalog& catalog);
// The clause result of one function of a file; none when the file does not compile.
std::optional<Clauses::ClauseFnResult> consignes_clauses(const errors::Catalog& catalog, const std::string& file,
                                                         const std::string& function);
int consignes_command(const errors::Catalog& catalog, const RunLimits& limits, const std::string& target,
                      const std::optional<std::string>& function);

}  // namespace zorv::Cli
