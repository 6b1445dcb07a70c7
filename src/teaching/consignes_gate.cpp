// The correctness gate from the counts of a test run.
#include "teaching/consignes_gate.h"

namespace zorv::Consignes_gate {

Gate of_counts(int64_t passed, int64_t pending, int64_t failed, int64_t untestable, int64_t total) {
  (void)untestable;  // untestable items neither open nor close the gate
  if (failed > 0) return Failing{failed, total};
  if (pending > 0) return Pending{pending, total};
  if (total == 0) return No_tests{};
  return Open{passed};
}

Gate of_reports(const std::vector<Spec_runner::SpecReport>& reports) {
  Spec_runner::ReportCounts sum;
  for (const auto& r : reports) Spec_runner::add_counts(sum, Spec_runner::report_counts(r));
  return of_counts(sum.passed, sum.pending, sum.failed, sum.untestable, sum.total);
}

}  // namespace zorv::Consignes_gate
