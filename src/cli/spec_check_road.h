// What `check` adds to the road of `run`: the compile errors of the code in a file's spec
// blocks. Kept apart from run_road.cpp so that the road of `run` and `build-c` does not reach
// the test runner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"

namespace zorv::Cli {

// The errors of the file's spec items, compiled in `env` (the Prelude's environment) as the
// test run would compile them, never run.
std::vector<Diagnostic> spec_block_diagnostics(const std::shared_ptr<const CompileEnv>& env, const std::string& path,
                                               const std::string& source);

}  // namespace zorv::Cli
