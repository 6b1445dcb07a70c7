// `test "…"` items and ranged properties through the test harness: the block's statements
// wrapped in the step protocol of Data.Test (`checkStart`, `checkStep`), the program run one
// trial per application, and every way it can end read as a DoVerdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_variants.h"

namespace zorv::Spec_runner {

namespace Do {
struct CouldNotEvaluate {};
struct Pending {
  std::vector<std::string> names;
};
struct BlockedUnbound {
  std::vector<std::string> names;
};
struct NoReference {
  std::vector<std::string> names;
};
struct TrialCompileFailed {
  std::vector<Diagnostic> diagnostics;
};
struct TimedOut {
  Diagnostic diagnostic;
  Wall_kind wall;
};
struct Crashed {
  Diagnostic diagnostic;
};
struct Passed {
  int64_t trials = 0;
  std::vector<std::pair<std::string, int64_t>> labels;
};
struct Falsified {
  std::vector<std::string> inputs;
  std::string message;
  std::vector<std::string> names;  // the binder of each input, when every draw is a named statement
};
struct Bypassed {
  std::string owner;
  std::string winner;
};
struct Incomparable {
  Diagnostic diagnostic;
};
}  // namespace Do
using DoVerdict = std::variant<Do::CouldNotEvaluate, Do::Pending, Do::BlockedUnbound, Do::NoReference,
                               Do::TrialCompileFailed, Do::TimedOut, Do::Crashed, Do::Passed, Do::Falsified,
                               Do::Bypassed, Do::Incomparable>;

// What a property or a `test` item yields: seeded trials, or a harness run.
using ItemVerdict = std::variant<PropertyVerdict, DoVerdict>;

struct Do_options {
  bool exact = false;  // compiled and optimised from scratch; a crash is not replayed
  std::optional<Spec_blocking::TestSubject> subject;  // default: no owner
  int32_t line = 0;  // the item's line, where diagnostics of generated code land
  SpecScope scope;   // a variant's scope
  bool shrink = true;  // a falsified run's inputs are shrunk (off for the run on the shrunk inputs)
};

// The block's statements, the properties written in it with their missing binder types
// filled in from the block's own typing.
ClaimText do_body(const Env& env, const std::string& file, const std::string& header, const SpecScope& scope,
                  const Spec_block::DoBlock& block);
// The scope text then "(checkStart, \(__st : Check) -> checkStep TRIALS 30 1 (do …) __st)".
ClaimText do_harness(const SpecScope& scope, bool trials, const ClaimText& body);

// `header` is the text the block compiles against (the file's code and the harness imports).
DoVerdict compute_do(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                     const Spec_block::DoBlock& block, const Do_options& options = {});
DoVerdict compute_do_text(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                          bool trials, const ClaimText& body, const Do_options& options = {});

// No guard and a range on at least one binder: the property runs as a harness block.
bool property_is_ranged(const SpecProperty& p);
// A ranged property through the harness, any other through seeded trials.
ItemVerdict compute_property_verdict(const Env& env, const RunLimits& limits, const std::string& file,
                                     const std::string& header, const SpecProperty& p,
                                     const Property_options& options = {});
bool property_passes(const ItemVerdict& v);
// One `test` item's run: its block through the harness, or the property it wraps.
ItemVerdict compute_test(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                         const Spec_block::SpecTest& t, const Spec_blocking::TestSubject& subject);

// A property, or a `test` item, run once in each variant its owner requires in the item's
// scope (once when there is none), with the verdict the variants' runs fold to.
std::pair<ItemVerdict, Variant_result> property_in_variants(const Env& env, const RunLimits& limits,
                                                            const std::string& file, const std::string& header,
                                                            const Variants_table& variants, const SpecProperty& p,
                                                            const Spec_blocking::TestSubject& subject);
std::pair<ItemVerdict, Variant_result> test_in_variants(const Env& env, const RunLimits& limits,
                                                        const std::string& file, const std::string& header,
                                                        const Variants_table& variants, const Spec_block::SpecTest& t,
                                                        const Spec_blocking::TestSubject& subject);

}  // namespace zorv::Spec_runner
