// The `trace` command: a justified step-by-step evaluation of one expression, or the call
// tree of one function, checked against the interpreter's own result.
#pragma once

#include "cli/args.h"
#include "errors/catalog.h"
#include "eval/limits.h"

namespace zorv::Cli {

// Prints the trace and returns the exit status: 0, or 1 when the expression does not parse
// or compile, the trace gives up, or its result differs from the interpreter's.
int run_trace(const errors::Catalog& catalog, const Cmd::Trace& cmd, const RunLimits& run_limits,
              const RunLimits& test_limits);

}  // namespace zorv::Cli
