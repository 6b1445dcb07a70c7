/*
 * Forwards to the test runner's spec diagnostics, so that callers depend on this thin layer alone.
 */
#include "cli/spec_check_road.h"

#include "spec_tests/spec_check.h"

namespace zorv::Cli {

std::vector<Diagnostic> spec_block_diagnostics(const std::shared_ptr<const CompileEnv>& env, const std::string& path,
                                               const std::string& source) {
  return Spec_runner::spec_diagnostics(env, path, source);
}

}  // namespace zorv::Cli
