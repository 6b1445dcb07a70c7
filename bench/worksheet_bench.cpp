// bench-libs: zorv_cli zorv_pipeline
// Worksheet items against one `check` of the same file: a program of about 500 lines with
// 10, 20 and 40 show lines. Each item compiles the file plus its line (twice for a show
// line: once as written, once through `show`) and evaluates it.
// Baseline: `BM_check`, one compilation of the file as `zorv check` makes it.
// `BM_items/N`: every item of a sheet with N show lines; `per_item_x_check` is the mean time
// of one item over the baseline's mean, measured in the same run (run BM_check first).
// Targets: per_item_x_check <= 1.5, and the same at 10, 20 and 40 items (total time linear
// in the number of items).
#include "bench_programs.h"

#include <chrono>

#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "cli/worksheet.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "eval/value.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/strf.h"

namespace worksheet_bench {

namespace {

using namespace zorv;

const std::string file = "/bench/sheet.zorv";

struct World {
  std::optional<errors::Catalog> catalog;
  std::shared_ptr<const CompileEnv> env;
  std::string program;  // about 500 lines, no worksheet line
  double check_ns = 0;
  World() {
    auto loaded = errors::Catalog::load(errors::Locale::En);
    if (!loaded.ok()) return;
    catalog = std::move(loaded.value());
    env = std::make_shared<const CompileEnv>(Cli::load_env(*catalog, {}));
    for (int i = 0; std::count(program.begin(), program.end(), '\n') < 495; ++i)
      program += strf("f%d : Int -> Int\nf%d x = x * %d + %d\n\n", i, i, i + 1, i);
    program += "data Shape = Dot | Line Int\n";
  }
  // The program with n show lines, as written and as the worksheet command splits it.
  std::string text(int n) const {
    std::string text = program;
    for (int i = 0; i < n; ++i) text += strf("> f%d %d\n", i, i);
    return text;
  }
  Cli::Worksheet_lines sheet(const std::string& text) const { return Cli::extract_worksheet_lines(*env->syntax, text); }
};

World& world() {
  static World w;
  return w;
}

double now_ns() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

void BM_check(benchmark::State& state) {
  World& w = world();
  if (!w.catalog) return state.SkipWithError("no catalogue");
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    auto r = Pipeline::compile_program(*w.env, file, w.program);
    Pipeline::take_warnings();
    total += now_ns() - t0;
    ++runs;
    if (!r.ok()) return state.SkipWithError("the program does not compile");
  }
  w.check_ns = total / double(runs);
}
BENCHMARK(BM_check)->Unit(benchmark::kMillisecond);

void BM_items(benchmark::State& state) {
  World& w = world();
  if (!w.catalog) return state.SkipWithError("no catalogue");
  Gc_heap::Thread_scope collector_sees_this_thread;
  const int n = int(state.range(0));
  const std::string source = w.text(n);
  Cli::Worksheet_lines sheet = w.sheet(source);
  if (int(sheet.items.size()) != n) return state.SkipWithError("the sheet lost items");
  const RunLimits limits;
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    for (const Cli::Worksheet_item& item : sheet.items) {
      Cli::Worksheet_outcome o = Cli::eval_worksheet_item(*w.catalog, limits, w.env, sheet.program, file, source, item);
      if (!std::holds_alternative<Cli::Ws_outcome::Text>(o)) return state.SkipWithError("an item failed");
    }
    total += now_ns() - t0;
    ++runs;
  }
  const double per_item = total / double(runs) / n;
  state.counters["per_item_ms"] = per_item / 1e6;
  if (w.check_ns > 0) state.counters["per_item_x_check"] = per_item / w.check_ns;
}
BENCHMARK(BM_items)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace worksheet_bench
