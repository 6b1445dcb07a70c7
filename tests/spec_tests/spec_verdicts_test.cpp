// Verdict lines and outcomes below the goldens: the explanation told once per owner, the
// label shares of a passed harness run, the rows without inputs, file budgets and progress.
#include <gtest/gtest.h>

#include "spec_tests/spec_verdicts.h"

namespace zorv {
namespace {

namespace SR = Spec_runner;
namespace SB = Spec_blocking;
namespace P = Spec_runner::Prop;
namespace D = Spec_runner::Do;

// The catalog is built on the first call and then shared by reference. Expected texts and printed
// lines both go through it, so they come from the same source.
const errors::Catalog& empty_catalog() {
  static const errors::Catalog c = errors::Catalog::load_from_string("").value();
  return c;
}

// Returns what the callback writes to standard output. The capture is process-wide and cannot be
// nested, so a callback must not call printed itself, and a status it computes has to leave
// through a captured variable.
std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

TEST(VerdictLines, PendingReasonToldOncePerOwner) {
  const SR::PropertyVerdict pending = P::Pending{{"g"}};
  const SR::PropertyVerdict passed = P::Passed{3};
  // The reason is taken from pending_text rather than spelled out, so these runs pin where it
  // appears, its eight-space indent and how often it is told, but not its wording.
  const std::string reason = "        " + SB::pending_text(empty_catalog(), {"g"}) + "\n";
  struct Step {
    std::string owner;
    SR::PropertyVerdict verdict;
    std::string lines;
  };
  // Steps of one run share a Told. A second pending verdict of f in a row drops the reason, while
  // a pass in between brings it back. Another owner gets the reason again, and the empty owner
  // gets it at each step because there is no function to remember it for.
  const std::vector<std::vector<Step>> runs = {
      {{"f", pending, "  PENDING  a\n" + reason}, {"f", pending, "  PENDING  a\n"}},
      {{"f", pending, "  PENDING  a\n" + reason}, {"f", passed, "  PASS  a   (3 tests)\n"},
       {"f", pending, "  PENDING  a\n" + reason}},
      {{"f", pending, "  PENDING  a\n" + reason}, {"h", pending, "  PENDING  a\n" + reason}},
      {{"", pending, "  PENDING  a\n" + reason}, {"", pending, "  PENDING  a\n" + reason}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    // A fresh record per run is needed: the first run ends with f already told, so a shared one
    // would swallow the reason expected at the start of the second.
    SR::Told told = SR::new_told();
    for (size_t i = 0; i < runs[r].size(); ++i) {
      const Step& s = runs[r][i];
      EXPECT_EQ(printed([&] { SR::print_prop_verdict(empty_catalog(), told, SB::subject_fn(s.owner), "a", s.verdict); }),
                s.lines)
          << "run " << r << " step " << i;
    }
  }
}

TEST(VerdictLines, HarnessAndPropertyRows) {
  // Shares are cut down, not rounded: 3 of 8 tests is 37.5 and prints 37%. With 0 tests a label
  // counted twice still prints 0%, so the division must be guarded. An input with a name prints as
  // "x = 0", one without as the bare value, and the counterexample row vanishes when there are no
  // inputs. Untestable and gave-up verdicts print different rows but share one status.
  const struct {
    SR::ItemVerdict verdict;
    std::string lines;
    SR::TestStatus status;
  } cases[] = {
      {SR::DoVerdict{D::Passed{8, {{"small", 3}, {"none", 0}}}},
       "  PASS  t   (8 tests)\n        37% small\n        0% none\n", SR::TestStatus::pass},
      {SR::DoVerdict{D::Passed{0, {{"small", 2}}}}, "  PASS  t   (0 tests)\n        0% small\n", SR::TestStatus::pass},
      {SR::DoVerdict{D::Falsified{{}, "left = 1, right = 2", {}}}, "  FAIL  t\n        left = 1, right = 2\n",
       SR::TestStatus::fail},
      {SR::DoVerdict{D::Falsified{{"3", "\"a\""}, "m", {}}}, "  FAIL  t\n        counterexample: 3, \"a\"\n        m\n",
       SR::TestStatus::fail},
      {SR::DoVerdict{D::CouldNotEvaluate{}}, "  FAIL  t  (could not evaluate)\n", SR::TestStatus::fail},
      {SR::PropertyVerdict{P::Failed{{}, "1", "2"}}, "  FAIL  t\n        left = 1, right = 2\n", SR::TestStatus::fail},
      {SR::PropertyVerdict{P::Failed{{{"x", "0"}, {std::nullopt, "y"}}, "1", "2"}},
       "  FAIL  t\n        counterexample: x = 0, y\n        left = 1, right = 2\n", SR::TestStatus::fail},
      {SR::PropertyVerdict{P::Untestable{"no Arbitrary for T"}}, "  SKIP  t\n        untestable: no Arbitrary for T\n",
       SR::TestStatus::untestable},
      {SR::PropertyVerdict{P::GaveUp{0, 2000}}, "  GAVE UP  t\n        " + SR::gaveup_msg(0, 2000) + "\n",
       SR::TestStatus::untestable},
  };
  for (const auto& c : cases) {
    SR::Told told = SR::new_told();
    SR::TestStatus status{};
    // The status is assigned inside the callback because printed hands back only the text; one
    // call therefore yields both halves of the comparison.
    EXPECT_EQ(printed([&] { status = SR::print_property_verdict(empty_catalog(), told, SB::subject_fn("f"), "t", c.verdict); }),
              c.lines);
    EXPECT_EQ(status, c.status) << c.lines;
  }
}

TEST(VerdictOutcomes, FieldsOfTheVerdicts) {
  const SB::TestSubject f = SB::subject_fn("f");
  // Of the two numbers in GaveUp, the second becomes the trials of the outcome: {3, 2000} gives
  // 2000.
  const SR::TestOutcome gave_up = SR::outcome_of_property(empty_catalog(), f, "p", P::GaveUp{3, 2000});
  EXPECT_EQ(gave_up.status, SR::TestStatus::untestable);
  EXPECT_EQ(gave_up.trials, 2000);
  const SR::TestOutcome pending = SR::outcome_of_property(empty_catalog(), f, "p", P::Pending{{"g"}});
  EXPECT_EQ(pending.status, SR::TestStatus::pending);
  EXPECT_FALSE(pending.scope);
  const SR::TestOutcome labels = SR::outcome_of_do(empty_catalog(), f, "t", D::Passed{8, {{"l", 3}}});
  EXPECT_EQ(labels.trials, 8);
  EXPECT_EQ(labels.labels, (std::vector<std::pair<std::string, int64_t>>{{"l", 3}}));
  const SR::TestOutcome falsified = SR::outcome_of_do(empty_catalog(), f, "t", D::Falsified{{"3"}, "m", {}});
  // Harness inputs carry no names, so each value is paired with nullopt to fit the same field that
  // holds named property inputs.
  EXPECT_EQ(falsified.inputs, (std::vector<std::pair<std::optional<std::string>, std::string>>{{std::nullopt, "3"}}));
  EXPECT_EQ(falsified.message, std::optional<std::string>("m"));
  EXPECT_EQ(SR::outcome_of_do(empty_catalog(), f, "t", D::CouldNotEvaluate{}).message,
            std::optional<std::string>("could not evaluate"));
}

TEST(TestLimits, FileBudgetRaisesStepsInProportion) {
  RunLimits base;
  base.budget_ms = 5000;
  base.budget_steps = 1000000;
  // The file asks for 10000 ms against 5000, a factor of 2, so 1000000 steps become 2000000 and
  // both origins change to the test file.
  const RunLimits raised = SR::with_file_budget(base, 10000);
  EXPECT_EQ(raised.budget_ms, 10000);
  EXPECT_EQ(raised.budget_steps, 2000000);
  EXPECT_EQ(raised.steps_origin, LimitOrigin::test_file);
  EXPECT_EQ(raised.ms_origin, LimitOrigin::test_file);
  // A file budget below the current one changes nothing: 4000 leaves 5000 ms, and the origin of
  // the steps stays the default.
  const RunLimits same = SR::with_file_budget(base, 4000);
  EXPECT_EQ(same.budget_ms, 5000);
  EXPECT_EQ(same.steps_origin, LimitOrigin::default_);
  // The factor here is 10, and 2^61 times 10 does not fit in int64_t, so the result must stop at
  // 2^62 - 1 instead of wrapping.
  base.budget_steps = int64_t(1) << 61;
  EXPECT_EQ(SR::with_file_budget(base, 50000).budget_steps, (int64_t(1) << 62) - 1);
  // The tests flag and the tests' own defaults, the command line first.
  const RunLimits tests = SR::test_config(
      Eval::default_limits(), LimitHost::cli,
      [](LimitKind k) -> std::optional<std::pair<int64_t, LimitOrigin>> {
        if (k == LimitKind::test_budget_ms) return std::pair<int64_t, LimitOrigin>{700, LimitOrigin::flag};
        return std::nullopt;
      },
      [](LimitKind) -> std::optional<int64_t> { return std::nullopt; });
  EXPECT_TRUE(tests.test);
  EXPECT_EQ(tests.budget_ms, 700);
  EXPECT_EQ(tests.ms_origin, LimitOrigin::flag);
  // Neither callback answers for steps, so this figure does not come from them.
  EXPECT_EQ(tests.budget_steps, 100000000);
}

TEST(Progress, HookRestoredAndItemsStartedOnceFinishedWhenAllRunsHaveAVerdict) {
  std::vector<std::string> events;
  auto hook = [&](const SR::ProgressEvent& e) {
    if (const auto* s = std::get_if<SR::Progress::Started>(&e)) events.push_back("start " + s->label);
  };
  SR::Expanded<int> expanded;
  expanded.flat = {1, 2, 2, 2};
  // The empty run list of item 0 still takes one slot, slot 0; the three runs of item 1 take slots
  // 1 to 3, matching the four entries of flat.
  expanded.runs = {{}, {{1, "", SpecScope{}}, {2, "b", SpecScope{}}, {3, "", SpecScope{}}}};
  std::vector<std::string> finished;
  SR::with_progress(hook, [&] {
    auto progress = SR::item_progress<int, bool>(
        expanded, [](bool v) { return v; }, [](size_t g) { return "item" + std::to_string(g); },
        [&](size_t g, const std::pair<bool, SR::Variant_result>& r) {
          finished.push_back(std::to_string(g) + (r.first ? " pass" : " fail"));
        });
    // Four slots start but only two start events are expected, since slots 2 and 3 belong to an
    // item already announced.
    for (size_t slot = 0; slot < 4; ++slot) progress.on_start(slot);
    // Verdicts arrive out of slot order on purpose. After slots 3, 0 and 1, item 1 still lacks
    // slot 2, so only item 0 has finished.
    progress.on_verdict(3, true);
    progress.on_verdict(0, true);
    progress.on_verdict(1, true);
    EXPECT_EQ(finished, (std::vector<std::string>{"0 pass"}));
    // The last missing verdict finishes item 1, and this single failure outweighs its two passes.
    progress.on_verdict(2, false);
  });
  EXPECT_EQ(events, (std::vector<std::string>{"start item0", "start item1"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"0 pass", "1 fail"}));
  SR::emit(SR::Progress::Started{"dropped"});  // no hook any more
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace zorv
