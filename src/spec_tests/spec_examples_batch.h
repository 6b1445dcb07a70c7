// A run's examples as one batch: every well-formed example becomes a small function of a
// tuple compiled and evaluated once, then each function is called on its own so that one
// failing example hides no other; a call that crashed is replayed in exact mode. When the
// batch cannot serve, the examples run one at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "spec_tests/spec_examples.h"

namespace zorv::Spec_examples_batch {

ClaimText claim_t(const SpecExample& example);
struct Batch_body {
  std::string expression;
  std::vector<int64_t> claim_offsets;  // in the program text (source, "\n", expression, "\n")
  Spec_runner::Positioned_claims claims;  // offsets inside the expression
};
Batch_body examples_batch_body(const std::string& source, const std::vector<SpecExample>& examples);
Gc_vector<Value> peel_batch_values(size_t n, Value value);
std::vector<std::optional<CoreType>> batch_component_tys(size_t n, const CoreType& type);
std::optional<CoreType> pair_component_ty(const CoreType& type);

}  // namespace zorv::Spec_examples_batch

namespace zorv::Spec_runner {

struct Example_callbacks {
  std::function<void(size_t)> on_start;
  std::function<void(size_t, const ExampleVerdict&)> on_verdict;
};

// One verdict per example, in input order; malformed examples are reported first.
std::vector<ExampleVerdict> compute_examples(const Env& env, const RunLimits& limits, const std::string& file,
                                             const std::string& source, const std::vector<SpecExample>& examples,
                                             const Example_callbacks& callbacks = {});
// Every given example in exact mode, batched when two or more.
std::vector<ExampleVerdict> exact_replay_batch(const Env& env, const RunLimits& limits, const std::string& file,
                                               const std::string& source, const std::vector<SpecExample>& examples,
                                               const std::function<void(size_t, const ExampleVerdict&)>& on_verdict = {});

}  // namespace zorv::Spec_runner
