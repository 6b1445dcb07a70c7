// The correctness gate: instruction verdicts mean something only once the function's tests
// pass, so the counts of a test run decide whether the automatic checks run.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "spec_tests/spec_results.h"

namespace zorv::Consignes_gate {

struct No_tests {};
struct Failing {
  int64_t failed = 0;
  int64_t total = 0;
};
struct Pending {
  int64_t pending = 0;
  int64_t total = 0;
};
struct Open {
  int64_t passed = 0;
};
using Gate = std::variant<No_tests, Failing, Pending, Open>;

Gate of_counts(int64_t passed, int64_t pending, int64_t failed, int64_t untestable, int64_t total);
Gate of_reports(const std::vector<Spec_runner::SpecReport>& reports);

}  // namespace zorv::Consignes_gate
