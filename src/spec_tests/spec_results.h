// What running spec items answers: the status and outcome of one item, the report of a
// source and its counts. Plain data shared by the runner, the printers and the reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::Spec_runner {

enum class TestStatus : uint8_t { pass, fail, pending, timed_out, crashed, untestable };

std::string_view status_str(TestStatus status);
// fail, timed_out and crashed count as failing.
bool is_failing(TestStatus status);

struct TestOutcome {
  std::string name;  // the printed item name
  std::string fn;    // the owning definition, "" when none
  TestStatus status = TestStatus::pass;
  int64_t trials = 0;
  std::vector<std::pair<std::optional<std::string>, std::string>> inputs;  // (binder, value text)
  std::optional<std::string> left;
  std::optional<std::string> right;
  std::optional<std::string> message;
  bool scope = true;  // the verdict is about the item (true) or its definition (false)
  std::vector<std::pair<std::string, int64_t>> labels;
  int32_t line = 0;
};

enum class SectionKind : uint8_t { Examples, Properties, Tests };

struct SpecReport {
  std::vector<std::pair<SectionKind, std::vector<TestOutcome>>> sections;
  std::vector<std::string> notes;
};

struct ReportCounts {
  int64_t passed = 0;
  int64_t pending = 0;
  int64_t failed = 0;
  int64_t untestable = 0;
  int64_t total = 0;
  friend bool operator==(const ReportCounts&, const ReportCounts&) = default;
};

ReportCounts report_counts(const SpecReport& report);
// Adds the counts field by field.
void add_counts(ReportCounts& into, const ReportCounts& more);

}  // namespace zorv::Spec_runner
