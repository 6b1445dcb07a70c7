// Degraded compilation and diagnostic collection: a failing program is compiled again and
// again with the declarations its errors point to blanked out (every other character kept at
// its line and column), until it compiles, nothing more can be blanked, or the rounds run out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pipeline/compile.h"

namespace zorv::Pipeline {

struct Degraded_settings {
  bool optimize = true;
  bool keep_context = false;
  std::shared_ptr<const CompiledContext> context;  // null: none
  std::optional<int64_t> upto;                     // stub the main file only before this offset
  std::optional<Claim_origins> claim_origins;      // handed to every round
};

struct Collect_settings {
  std::optional<std::string> source_as_written;
  bool optimize = true;
  std::shared_ptr<const CompiledContext> context;  // null: none
};

// The first successful compilation of the blanked program, or the last errors. Why each
// blanked function was rejected is kept for `rejection_of`; the warnings of every round are
// left in the warning buffer, each once.
CompileResult compile_program_degraded(const CompileEnv& env, const std::string& file, const std::string& text,
                                       const Degraded_settings& settings = {});
// Every distinct error met on the way, in the order first met.
std::vector<Diagnostic> compile_program_collect(const CompileEnv& env, const std::string& file,
                                                const std::string& text, const Collect_settings& settings = {});

// (value name, the diagnostics that blanked its equations), one per blanked equation.
using Stub_pairs = std::vector<std::pair<std::string, std::vector<Diagnostic>>>;
struct Stubbed {
  std::string text;
  Stub_pairs pairs;                                  // last declaration first
  std::vector<std::pair<int64_t, int64_t>> ranges;  // the blanked byte ranges, in declaration order
};
Stubbed stub_file(const CompileEnv& env, const std::string& file, const std::string& text,
                  const std::vector<Diagnostic>& diags, std::optional<int64_t> upto = std::nullopt,
                  bool skip_layout = false);

// A diagnostic about code still being written: a missing body, or a hole report.
bool is_in_progress_diag(const Diagnostic& d);

void clear_degraded_rejections();
// The rejection recorded under exactly NAME, else the first recorded (in recording order)
// whose bare name is NAME's.
std::optional<std::vector<Diagnostic>> rejection_of(std::string_view name);
// The rejection table in recording order.
std::vector<std::pair<std::string, std::vector<Diagnostic>>> rejections_of_last();

struct Stub_snapshot {
  std::vector<std::pair<std::string, std::vector<Diagnostic>>> rejections;
  std::vector<std::pair<std::string, std::string>> clause_typos;
};
void stub_tables_reset();
Stub_snapshot stub_tables_snapshot();
void stub_tables_restore(const Stub_snapshot& snapshot);

// The warnings of every round, each once (by code, key, file, line and offset).
struct Harvest {
  std::unordered_set<std::string> seen;
  std::vector<Diagnostic> warnings;  // oldest first
  bool lints_done = false;
};
Harvest new_harvest();
bool harvest_lint(const Harvest& h);
void harvest_take(Harvest& h, bool lints_on);
void harvest_restore(const Harvest& h);

// What the last degraded compilation or collection blanked, round by round (dump tool).
struct Blanked_range {
  std::string file;
  Position start;
  Position stop;
};
struct Degraded_round {
  int round = 0;
  std::vector<Blanked_range> blanked;
};
const std::vector<Degraded_round>& degraded_rounds_of_last();

}  // namespace zorv::Pipeline
