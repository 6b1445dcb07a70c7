// The compile errors of the code written in a file's spec blocks, for `check`: each item is
// compiled as the test run would compile it, never run, and its errors are moved back onto
// the item's place in the source. Items that only wait for unwritten code report nothing.
#pragma once

#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_context.h"

namespace zorv::Spec_runner {

// Examples first, then checkable properties, then `test` items, each in item order.
std::vector<Diagnostic> spec_diagnostics(const Env& env, const std::string& file, const std::string& source);

// One item each; `header` is the world program text followed by the harness imports.
std::vector<Diagnostic> example_compile_diags(const Env& env, const std::string& file, const std::string& program,
                                              const SpecExample& example);
std::vector<Diagnostic> prop_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                           const std::string& file, const std::string& header,
                                           const SpecProperty& property);
std::vector<Diagnostic> test_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                           const std::string& file, const std::string& header,
                                           const Spec_block::SpecTest& test);
std::vector<Diagnostic> do_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                         const std::string& file, const std::string& header, int32_t line,
                                         const SpecScope& scope, const Spec_block::DoBlock& block);

// The diagnostics, unless they only show code not written yet (or missing from the reference).
std::vector<Diagnostic> keep_unbound(const Spec_blocking::TestSubject& context, std::vector<Diagnostic> diagnostics);

}  // namespace zorv::Spec_runner
