// `zorv lsp`: the language server on standard input and output, with the driver's
// callbacks for the language work.
#pragma once

#include "errors/catalog.h"

namespace zorv::Cli {

// Serves until the input ends (status 0); the `exit` notification ends the process through
// ExitRequest.
int run_lsp(const errors::Catalog& catalog);

}  // namespace zorv::Cli
