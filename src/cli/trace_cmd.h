// The `trace` command: a justified step-by-step evaluation of one expression, or the call
// tree of one function, checked against the interpreter's own result.
#pragma once

#include "cli/args.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "trace/trace.h"

namespace zorv::Cli {

// The interpreter's answer for a primitive application the tracer meets: its value read
// back, or nothing. It runs against the file's text under the run limits; answers are kept
// by the application's text for the life of the callback. The catalogue, the limits and
// the environment must outlive it.
Trace::Prim_eval prim_eval(const errors::Catalog& catalog, const RunLimits& run_limits, const std::string& file_text,
                           const Trace::TraceEnv& env);

// Prints the trace and returns the exit status: 0, or 1 when the expression does not parse
// or compile, the trace gives up, or its result differs from the interpreter's.
int run_trace(const errors::Catalog& catalog, const Cmd::Trace& cmd, const RunLimits& run_limits,
              const RunLimits& test_limits);

}  // namespace zorv::Cli
