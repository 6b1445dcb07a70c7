/*
 * Names item statuses and tallies a report's outcomes by status, using plain functions that keep
 * no state.
 */
#include "spec_tests/spec_results.h"

namespace zorv::Spec_runner {

std::string_view status_str(TestStatus status) {
  switch (status) {
    case TestStatus::pass: return "pass";
    case TestStatus::fail: return "fail";
    case TestStatus::pending: return "pending";
    case TestStatus::timed_out: return "timed_out";
    case TestStatus::crashed: return "crashed";
    case TestStatus::untestable: return "untestable";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

bool is_failing(TestStatus status) {
  return status == TestStatus::fail || status == TestStatus::timed_out || status == TestStatus::crashed;
}

ReportCounts report_counts(const SpecReport& report) {
  ReportCounts c;
  for (const auto& [kind, outcomes] : report.sections)
    for (const TestOutcome& o : outcomes) {
      // The final branch takes fail, timed_out and crashed, the same three that is_failing
      // accepts. Each outcome enters exactly one bucket, so total equals the sum of the other
      // four.
      if (o.status == TestStatus::pass) ++c.passed;
      else if (o.status == TestStatus::pending) ++c.pending;
      else if (o.status == TestStatus::untestable) ++c.untestable;
      else ++c.failed;
      ++c.total;
    }
  return c;
}

void add_counts(ReportCounts& into, const ReportCounts& more) {
  into.passed += more.passed;
  into.pending += more.pending;
  into.failed += more.failed;
  into.untestable += more.untestable;
  into.total += more.total;
}

}  // namespace zorv::Spec_runner
