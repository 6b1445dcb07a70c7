// bench-libs: zorv_pipeline zorv_cli zorv_tool_desugar_road
// Recompiling a unit of 2,000 lines (400 signed definitions, each using the one before)
// after one equation changed, against the shipped Prelude, unoptimised as compiled contexts
// are: under a declaration-reuse key (`BM_recompile_reuse`) and with ZORV_NO_DECL_REUSE=1
// (`BM_recompile_full`, the baseline). Each iteration edits the first definition's equation
// back and forth, so every reusing compilation keeps the 400 others. `x_vs_full` is the full
// compilation's time over the reusing one's (target: at least 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "cli/prelude_load.h"
#include "reuse_compile.h"

namespace {

using namespace zorv;

std::string reuse_unit_text(int edit) {
  // Appended piece by piece: g++ 12 at -O3 warns wrongly about "literal" + std::string&&.
  std::string s = "f0 : Int -> Int\nf0 x = x + ";
  s.append(std::to_string(edit % 2 + 1)).append("\n\n");
  for (int k = 1; k < 400; ++k) {
    const std::string n = std::to_string(k);
    s.append("f").append(n).append(" : Int -> Int\nf").append(n).append(" x =\n  let y = f");
    s.append(std::to_string(k - 1)).append(" (x + ").append(n).append(")\n  in y * 2 + x\n\n");
  }
  return s.append("main : Int\nmain = f399 1\n");
}

struct Reuse_fixture {
  CompileEnv env;
  Pipeline::Compile_settings settings;
  Reuse_fixture() {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
    env = Cli::load_env(catalog.value());
    settings.optimize = false;
  }
  // One recompilation after an edit; false when it failed.
  bool recompile(int edit) const {
    auto out = Reuse_compile::compile(env, "bench-unit", "/bench/unit.zorv", reuse_unit_text(edit), settings);
    Pipeline::take_warnings();
    return out.result.ok();
  }
};

const Reuse_fixture& reuse_fixture() {
  static const Reuse_fixture f;
  return f;
}

// Mean milliseconds of one full recompilation, measured once.
double full_recompile_ms() {
  static const double ms = [] {
    setenv("ZORV_NO_DECL_REUSE", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    const int n = 8;
    for (int i = 0; i < n; ++i) reuse_fixture().recompile(i);
    unsetenv("ZORV_NO_DECL_REUSE");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  }();
  return ms;
}

void BM_recompile_full(benchmark::State& state) {
  const Reuse_fixture& f = reuse_fixture();
  setenv("ZORV_NO_DECL_REUSE", "1", 1);
  int edit = 0;
  for (auto _ : state)
    if (!f.recompile(++edit)) state.SkipWithError("the unit does not compile");
  unsetenv("ZORV_NO_DECL_REUSE");
}

void BM_recompile_reuse(benchmark::State& state) {
  const Reuse_fixture& f = reuse_fixture();
  const double full_ms = full_recompile_ms();
  int edit = 0;
  f.recompile(edit);  // the first compilation of the unit records what the others reuse
  double spent_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f.recompile(++edit);
    spent_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !Decl_reuse::reused_last_build()) state.SkipWithError("the recompilation reused nothing");
  }
  if (state.iterations() > 0) state.counters["x_vs_full"] = full_ms / (spent_ms / double(state.iterations()));
}

BENCHMARK(BM_recompile_full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recompile_reuse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
