// bench-libs: zorv_manuel
// Reconciling the translation file with a page of 100, 200 and 400 paragraphs, each edited
// once: the alignment is a longest-common-subsequence table, quadratic by design; `cells`
// is its size and `s_per_cell` the cost of one cell.
#include "bench_programs.h"

#include <string>
#include <vector>

#include "manuel/manual_i18n.h"

namespace manual_bench {

namespace {

void BM_reconcile(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<zorv::Manual_i18n::TranslationEntry> old;
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    const std::string en = "Paragraph " + std::to_string(i) + " of the page, with `code` and a [link](a.md).";
    old.push_back({"tour/a.md", en, std::nullopt, "Paragraphe " + std::to_string(i)});
    texts.push_back(i % 3 == 0 ? en + " Edited." : en);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> pages{{"tour/a.md", texts}};
  for (auto _ : state) {
    auto entries = zorv::Manual_i18n::reconcile(old, pages);
    benchmark::DoNotOptimize(entries);
  }
  const double cells = double(n + 1) * double(n + 1);
  state.counters["cells"] = cells;
  state.counters["s_per_cell"] = benchmark::Counter(
      double(state.iterations()) * cells, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_reconcile)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace manual_bench
