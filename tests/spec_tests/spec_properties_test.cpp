// Property trials below the verdicts: the seed of each attempt, the replay rule after a crash
// and the harness imports a source needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sealed/prelude_env.h"
#include "spec_tests/spec_properties.h"

namespace zorv {
namespace {

namespace P = Spec_runner::Prop;

// The seed is root + k * 7919 in 64-bit wrap-around arithmetic: 5 with k = 2 gives 5 + 15838 =
// 15843. One step from max passes to min and uses up one unit, hence min + 7918; a step back from
// min mirrors this.
TEST(PropertySeeds, AttemptSeedsStepBy7919AndWrapAround) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t root, k, seed;
  } cases[] = {
      {1, 0, 1},
      {5, 2, 15843},
      {-3, 1, 7916},
      {int64_t(1) << 61, 1, (int64_t(1) << 61) + 7919},
      {max, 1, min + 7918},
      {min, -1, max - 7918},
  };
  for (const auto& c : cases) EXPECT_EQ(Spec_runner::base_of(c.root, c.k), c.seed) << c.root << " " << c.k;
}

// A replay that reaches an ordinary result, whether passed, failed or not evaluated, leaves the
// first crash as the verdict.
TEST(PropertyReplay, OnlyAPendingTimedOutOrCrashedReplayReplacesTheCrash) {
  const Diagnostic d = Diagnostic::make("E0100", "division_by_zero", Severity::Error, Span::none, {});
  const struct {
    Spec_runner::PropertyVerdict replay;
    bool stands;
  } cases[] = {
      {P::Passed{100}, false},
      {P::Failed{{}, "1", "2"}, false},
      {P::CouldNotEvaluate{}, false},
      {P::Pending{{"f"}}, true},
      {P::TimedOut{d, Spec_runner::Wall_kind::Steps}, true},
      {P::Crashed{{}, d}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Spec_runner::replay_stands(c.replay), c.stands) << c.replay.index();
}

// An import under an alias does not count as plain, so Data.Gen as G still gets its own import
// line. The order in the source is irrelevant, and the added text starts with a newline unless it
// is empty.
TEST(HarnessImports, OnlyTheModulesNotImportedPlainly) {
  const auto env = testing_support::fresh_prelude_env();
  const struct {
    const char* source;
    const char* imports;
  } cases[] = {
      {"f x = x\n", "\nimport Data.Gen\nimport Data.Test\n"},
      {"import Data.Gen\nf x = x\n", "\nimport Data.Test\n"},
      {"import Data.Test\nimport Data.Gen\n", ""},
      {"import Data.Gen as G\nf x = x\n", "\nimport Data.Gen\nimport Data.Test\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Spec_runner::harness_imports(env, "h.zorv", c.source), c.imports) << c.source;
}

}  // namespace
}  // namespace zorv
