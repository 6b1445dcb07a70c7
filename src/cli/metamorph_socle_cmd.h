// `zorv metamorph --socle FILE`, `--socle-bench N FILE` and `--socle-type NAME`: the
// harness's self-checks, run with the environment every command compiles in.
#pragma once

#include "cli/args.h"
#include "errors/catalog.h"

namespace zorv::Cli {

// Prints the report and returns 0; an unreadable file exits 1.
int metamorph_socle_command(const errors::Catalog& catalog, const Cmd::MetamorphSocle& cmd);

}  // namespace zorv::Cli
