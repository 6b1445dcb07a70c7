// `zorv metamorph FILE` (the family of variants of an erroring program) and its self-checks
// `--socle FILE`, `--socle-bench N FILE` and `--socle-type NAME`, run with the environment
// every command compiles in.
#pragma once

#include "cli/args.h"
#include "errors/catalog.h"

namespace zorv::Cli {

// Prints the report and returns 0; an unreadable file exits 1.
int metamorph_socle_command(const errors::Catalog& catalog, const Cmd::MetamorphSocle& cmd);
// An unknown `--only` name exits 2; otherwise the family's report ends the process with its
// own status.
int metamorph_command(const errors::Catalog& catalog, const Cmd::Metamorph& cmd);

}  // namespace zorv::Cli
