// `zorv doc`: the Markdown documentation of a file (the Prelude by default) or its
// standalone HTML page.
#pragma once

#include "cli/args.h"

namespace zorv::Cli {

// Returns the exit status.
int run_doc(const Cmd::Doc& command);

}  // namespace zorv::Cli
