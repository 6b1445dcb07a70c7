// `zorv search`: the standard library and the workspace indexed, the query read, matched,
// ranked and printed.
#pragma once

#include <optional>
#include <string>

#include "cli/args.h"
#include "errors/catalog.h"

namespace zorv::Cli {

// `manifest` is the project manifest found from the current directory, if any: its
// directory is the workspace when no --root is given. Returns the exit status.
int run_search(const errors::Catalog& catalog, const Cmd::Search& command, const std::optional<std::string>& manifest);

}  // namespace zorv::Cli
