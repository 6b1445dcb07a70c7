// Deciding one example of a spec block: its claim compiled against the file's declarations
// (in the test context, or as a whole program in exact mode), evaluated, and its two sides
// compared; and the pieces the batched run of a file's examples shares with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "eval/spec_equal.h"
#include "spec_tests/spec_claims.h"

namespace zorv::Spec_runner {

namespace Verdict {
struct Pass {};
struct CouldNotEvaluate {};
struct Malformed {};
struct Mismatch {
  std::string left;
  std::string right;
};
struct Incomparable {
  Spec_equal::Opaque_kind kind;
  bool inside;
  std::string conn;
  Span span;
};
struct CompileError {
  std::vector<Diagnostic> diagnostics;
};
struct RuntimeError {
  Diagnostic diagnostic;
};
struct Bypassed {
  std::string owner;
  std::string winner;
};
}  // namespace Verdict
using ExampleVerdict = std::variant<Verdict::Pass, Verdict::CouldNotEvaluate, Verdict::Malformed, Verdict::Mismatch,
                                    Verdict::Incomparable, Verdict::CompileError, Verdict::RuntimeError,
                                    Verdict::Bypassed>;

enum class Wall_kind : uint8_t { Steps, Time };
struct TimedOut {
  Wall_kind wall;
};
struct Crashed {};
using EvalOutcome = std::variant<TimedOut, Crashed>;

using Relocation = std::function<Diagnostic(const Diagnostic&)>;

ExampleVerdict compute_example(const Env& env, const RunLimits& limits, const std::string& file,
                               const std::string& source, const SpecExample& example, bool exact = false);
// How each example of the last run was carried out (read by the dump tool): in the batch, by
// a single run, or in exact mode (replayed after a crash, or asked for).
enum class Example_road : uint8_t { none, batched, single, exact };
struct Example_trace {
  bool last_exact = false;  // the last compute_example ended in exact mode
  std::vector<Example_road> roads;  // of the last compute_examples, in input order
};
Example_trace& example_trace();
std::pair<Pipeline::CompileResult, Relocation> example_compile(const Env& env, const std::string& file,
                                                               const std::string& source, const SpecExample& example,
                                                               bool exact = false);
ExampleVerdict example_pair_verdict(const std::string& file, const DataEnv* data_env,
                                    const std::optional<CoreType>& compared, const SpecExample& example, Value left,
                                    Value right);
Span example_claim_span(const std::string& file, const SpecExample& example);
// The example's claim: ((lhs, rhs) : Prelude.Pair a a).
ClaimText example_claim(const SpecExample& example);

std::string bare_spec_name(const std::string& name);
std::optional<std::pair<std::string, std::string>> owner_bypassed(const std::string& owner,
                                                                  const std::vector<Diagnostic>& warnings);
std::optional<std::pair<std::string, std::string>> any_bypassed(const std::vector<Diagnostic>& warnings);

EvalOutcome eval_outcome(const Diagnostic& d);
bool named_stub(const Diagnostic& d);
std::string pp_fail(const DataEnv* data_env, const std::optional<CoreType>& compared, Value v);
std::string malformed_example_message(const errors::Catalog& catalog);

}  // namespace zorv::Spec_runner
