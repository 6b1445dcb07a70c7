// Deciding one property of a spec block: its claim turned into a trial function of a seed,
// run for the configured number of seeded trials, a failing input shrunk one binder at a
// time, and every way it can end read as a PropertyVerdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_type.h"
#include "eval/spec_equal.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_examples.h"

namespace zorv::Spec_runner {

// One input of a counterexample: (binder, printed value), or (none, binder) when the
// binder's value could not be evaluated.
using Input = std::pair<std::optional<std::string>, std::string>;

namespace Prop {
struct CouldNotEvaluate {};
struct Untestable {
  std::string reason;
};
struct Unquantified {
  std::vector<std::string> names;
};
struct Pending {
  std::vector<std::string> names;
};
struct BlockedUnbound {
  std::vector<std::string> names;
};
struct NoReference {
  std::vector<std::string> names;
};
struct Passed {
  int64_t trials = 0;
};
struct GaveUp {
  int64_t passes = 0;
  int64_t discards = 0;
};
struct Failed {
  std::vector<Input> inputs;
  std::string left;
  std::string right;
  bool boolean = false;  // a Boolean claim: no sides, left and right are unused
};
struct Incomparable {
  Spec_equal::Opaque_kind kind;
  bool inside = false;
  std::string label;
  Span span;
};
struct TimedOut {
  Diagnostic diagnostic;
  Wall_kind wall;
};
struct Crashed {
  std::vector<Input> inputs;
  Diagnostic diagnostic;
};
struct TrialCompileFailed {
  std::vector<Diagnostic> diagnostics;
};
struct Bypassed {
  std::string owner;
  std::string winner;
};
}  // namespace Prop
using PropertyVerdict =
    std::variant<Prop::CouldNotEvaluate, Prop::Untestable, Prop::Unquantified, Prop::Pending, Prop::BlockedUnbound,
                 Prop::NoReference, Prop::Passed, Prop::GaveUp, Prop::Failed, Prop::Incomparable, Prop::TimedOut,
                 Prop::Crashed, Prop::TrialCompileFailed, Prop::Bypassed>;

namespace Trial {
struct Passed {
  int64_t passes = 0;
};
struct GaveUp {
  int64_t passes = 0;
  int64_t discards = 0;
};
struct Failed {
  int64_t seed = 0;
  std::string left;
  std::string right;
};
struct Crash {
  int64_t seed = 0;
  Diagnostic diagnostic;
};
struct Incomparable {
  Spec_equal::Opaque_kind kind;
  bool inside = false;
};
struct Malformed {};
struct CompileFailed {
  std::vector<Diagnostic> diagnostics;
};
struct Bypassed {
  std::string owner;
  std::string winner;
};
}  // namespace Trial
using TrialRun = std::variant<Trial::Passed, Trial::GaveUp, Trial::Failed, Trial::Crash, Trial::Incomparable,
                              Trial::Malformed, Trial::CompileFailed, Trial::Bypassed>;

// The seed of attempt k: root + 7919·k, wrapping around on 64 bits, so that every root seed
// gives a defined and repeatable sequence.
int64_t base_of(int64_t root, int64_t k);

// The trial loop: `trial` applies the trial function to a seed; `on_exception` turns an
// exception raised while judging a trial into its crash diagnostic. `required` passes (1 for
// a property without binders, else the trial count setting) end it with Passed.
TrialRun run_trials(int64_t required, const std::function<Diagnostic(const std::string&)>& on_exception,
                    const std::function<Eval::Eval_result(int64_t)>& trial);

// "(\(__base : Int) -> " scope prefix, the claim applied to one generated value per binder, ")".
ClaimText property_trial_lambda(const SpecProperty& p, const std::vector<CoreType>& types);
// The claim as a Boolean expression (shrinking and the final sides).
std::string judged_body(const SpecProperty& p);

// The import lines the harness modules need after a source: "" when it imports both
// Data.Gen and Data.Test, else a line feed and one "import M\n" per missing module.
std::string harness_imports(const Env& env, const std::string& file, const std::string& source);

struct Property_options {
  std::optional<std::vector<CoreType>> types;  // binder types the caller already knows
  bool exact = false;                          // compile from scratch; a crash is not replayed
  bool explain_unbound = false;                // unbound names of a claim are classified
  std::optional<Spec_blocking::TestSubject> subject;  // default: the property's owner
};

// `source` is the text the property compiles against (the file's code and the harness
// imports). Never throws: every failure is a verdict.
PropertyVerdict compute_property(const Env& env, const RunLimits& limits, const std::string& file,
                                 const std::string& source, const SpecProperty& p, const Property_options& options = {});

// After a crash in the context, whether the verdict of its replay from scratch is taken:
// only a pending, timed-out or crashed replay is; otherwise the first crash stands.
bool replay_stands(const PropertyVerdict& replay);

// The first binder type without a generator in the file's context, printed.
std::optional<std::string> missing_arbitrary(const Env& env, const std::string& file, const std::string& source,
                                             const std::vector<CoreType>& types);

// Empties the harness-imports memo (tests).
void reset_harness_imports();

}  // namespace zorv::Spec_runner
