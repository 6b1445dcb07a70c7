// bench-libs: zorv_manuel
// The line diff shown under a CHANGED report line, on outputs of 1,000 and 2,000 lines with
// every tenth line changed: quadratic in the lines by design (a longest-common-subsequence
// table), until the 4,000,000-cell bound, which the 2,000-line outputs pass (2,001 lines
// each with the final empty one), so that they are answered at once. `cells` is the table's
// size, `s_per_cell` its cost.
#include "bench_programs.h"

#include <string>

#include "manuel/page_check.h"

namespace page_check_bench {

namespace {

std::string output(int lines, bool changed) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i);
    if (changed && i % 10 == 0) text += " (changed)";
    text += "\n";
  }
  return text;
}

void BM_line_diff(benchmark::State& state) {
  const int lines = int(state.range(0));
  const std::string before = output(lines, false), after = output(lines, true);
  size_t shown = 0;
  for (auto _ : state) {
    auto diff = zorv::Page_check::line_diff(before, after);
    shown = diff.size();
    benchmark::DoNotOptimize(diff);
  }
  const double cells = double(lines + 1) * double(lines + 1);
  state.counters["cells"] = cells;
  state.counters["shown"] = double(shown);
  // Seconds per cell (printed with its unit prefix, "n" for nanoseconds).
  state.counters["s_per_cell"] = benchmark::Counter(
      double(state.iterations()) * cells, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_line_diff)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace page_check_bench
