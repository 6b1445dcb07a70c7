// bench-libs: zorv_c_backend zorv_cli
// The C generator's preparation (switches, suspended values, let spine, reachability,
// arities, binding analysis, representation tables, registration, target arities), passes
// excluded: the program is compiled and put through the generator's Core passes once, then
// each round times a fresh generator's preparation against `compile_program` on the same
// source (the best of three of each, in turn, thread CPU time).
// BM_wide: N reachable top-level functions, each calling the previous, N from 1,000 to 8,000
// doubling: `per_def_us` must stay flat (within 1.3x). BM_deep: one definition whose body is
// nested 10, 100 and 1,000 deep: `per_level_us` flat. Both: `x_compile`, preparation over
// compilation, at most 0.3.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "c_backend/c_gen.h"
#include "cli/run_road.h"
#include "optimiser/backend_chains.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "thread_time.h"

using namespace zorv;

namespace {

// f_i x = if x == 0 then f_(i-1) i else f_i (x - 1): self-recursive, so nothing is inlined.
std::string wide(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::string f = "f" + std::to_string(i);
    const std::string base = i == 0 ? "0" : "f" + std::to_string(i - 1) + " " + std::to_string(i);
    s += f + " : Int -> Int\n" + f + " x = if x == 0 then " + base + " else " + f + " (x - 1)\n";
  }
  return s + "main : Int\nmain = f" + std::to_string(n - 1) + " 3\n";
}

// g x = (if x > d then (... (if x > 1 then 0 else 1) ...) else d), called from main.
std::string deep(int d) {
  std::string body = "0";
  for (int k = 1; k <= d; ++k)
    body = "(if x > " + std::to_string(k) + " then " + body + " else " + std::to_string(k) + ")";
  return "g : Int -> Int\ng x = " + body + "\nmain : Int\nmain = g 5\n";
}

void run(benchmark::State& state, const std::string& text, const char* per_counter, double per_unit) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) {
    state.SkipWithError("the catalogue does not load");
    return;
  }
  // Compiled as build-c compiles a target (the environment comes with it).
  const std::string path = "/tmp/zorv_c_emit_bench_" + std::to_string(getpid()) + ".zorv";
  std::ofstream(path) << text;
  Cli::Typed_program typed = Cli::typecheck_target(false, false, catalog.value(), path);
  std::remove(path.c_str());
  const CompileEnv& env = *typed.env;
  const CoreTerm passed = Backend_chains::c(typed.program, {});
  size_t reached = 0;
  auto prepare = [&] {
    C_backend::Generator g(&typed.data_env, typed.entry_type, catalog.value());
    const double t0 = thread_seconds();
    g.sw = C_backend::Switches::read();
    g.prepare_passed(passed);
    const double t = thread_seconds() - t0;
    reached = g.reached.size();
    return t;
  };
  auto compile = [&] {
    const double t0 = thread_seconds();
    Pipeline::CompileResult again = Pipeline::compile_program(env, "bench.zorv", text, Pipeline::Compile_settings{});
    Pipeline::take_warnings();
    return again.ok() ? thread_seconds() - t0 : -1.0;
  };
  double prep = 0, comp = 0;
  for (auto _ : state) std::tie(prep, comp) = best_in_turn(3, prepare, compile);
  state.counters["prepare_ms"] = prep * 1e3;
  state.counters["compile_ms"] = comp * 1e3;
  state.counters["reached"] = static_cast<double>(reached);
  state.counters[per_counter] = prep * 1e6 / per_unit;
  state.counters["x_compile"] = comp > 0 ? prep / comp : -1;
}

void BM_wide(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, wide(n), "per_def_us", n);
}

void BM_deep(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  run(state, deep(d), "per_level_us", d);
}

}  // namespace

BENCHMARK(BM_wide)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deep)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

ZORV_BENCHMARK_MAIN_ON_BIG_STACK();
