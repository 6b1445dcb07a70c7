// bench-libs: zorv_clauses zorv_loader
// `zorv clauses FILE` against `zorv check FILE` of the same generated files, in the same run:
// both commands spawned in turn, five times each, the median wall time of each (`x_check`);
// in process, the processor time of the analysis alone after the compilation (`examine_ms`).
// BM_symbolic: N functions (N = 200, 400) of three equations whose pairs the pattern meet
// and the normal forms settle; `x_check` target at most 1.5, `per_fn_us` (the analysis per
// function) must stay flat as N doubles.
// BM_trials: one pair over small lists that only random calls can judge (100 trials, all
// agreeing); `x_check` target at most 2.
// BM_width: one function of k = 10, 100, 1,000 equations; `per_pair_us` must stay flat.
// BM_recursion: `zorv clauses` on the factorial every student writes first (equation 2 never
// ends on `fact 0`), spawned five times: `clauses_ms` (median wall time) target under 1,000,
// `peak_mb` (the child's largest resident set) under 100, `x_check` against `zorv check`.
#include "bench_programs.h"

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "thread_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loader/prelude_load.h"
#include "clauses/clause_analysis.h"
#include "errors/catalog.h"
#include "eval/value.h"
#include "pipeline/compile.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"

namespace clauses_bench {

using namespace zorv;

namespace {

std::string symbolic_program(int functions) {
  std::string s;
  for (int i = 0; i < functions; ++i) {
    const std::string f = "f" + std::to_string(i);
    s += f + " : Int -> Maybe Int -> Int\n";
    s += f + " 0 Nothing = 0\n";
    s += f + " k Nothing = k\n";
    s += f + " k (Just x) = x + " + std::to_string(i) + "\n\n";
  }
  return s + "main : Int\nmain = f0 1 Nothing\n";
}

const char* trials_program =
    "r : List Int -> Int\n"
    "r (x :: xs) = sum (reverse (x :: xs))\n"
    "r ys = sum ys\n\n"
    "main : Int\nmain = r [1]\n";

std::string wide_program(int k) {
  std::string s = "w : Int -> Int\n";
  for (int i = 0; i + 1 < k; ++i) s += "w " + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s + "w n = n\n\nmain : Int\nmain = w 3\n";
}

const CompileEnv& env() {
  static const CompileEnv* e = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

// Seconds of `check` (the default compilation); with `examine`, the analysis as the command
// runs it after the same compilation. -1 when the program does not compile.
double run(const std::string& text, bool examine, Clauses::ClauseOutcome* out = nullptr, double* examine_s = nullptr) {
  const double t0 = thread_seconds();
  Pipeline::CompileResult compiled = Pipeline::compile_program(env(), "bench.zorv", text, {});
  Pipeline::take_warnings();
  if (!compiled.ok()) return -1;
  if (examine) {
    const double t1 = thread_seconds();
    const CoreTerm program = Pipeline::ann_source_term_of_last().value_or(compiled.value().program);
    Clauses::ClauseOutcome o = Clauses::examine(compiled.value().data_env, program,
                                                Pipeline::outer_items_for(env()), "bench.zorv", std::nullopt, 100);
    if (out) *out = std::move(o);
    if (examine_s) *examine_s = thread_seconds() - t1;
  }
  return thread_seconds() - t0;
}

// The wall time of `zorv WORD FILE` in ms, standard output discarded; -1 on failure.
// `peak_kb`, when given, receives the child's largest resident set.
double spawn_ms(const std::string& word, const std::string& file, long* peak_kb = nullptr) {
  const std::string zorv = ZORV_BENCH_BINARY_DIR "/bin/zorv";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execl(zorv.c_str(), zorv.c_str(), word.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// `zorv clauses` and `zorv check` on `text` in a scratch file, spawned in turn five times;
// `peak_kb` gets the largest resident set of the `clauses` runs. False without a scratch
// directory.
bool spawn_both(const std::string& text, std::vector<double>& by_clauses, std::vector<double>& by_check,
                long* peak_kb = nullptr) {
  char dir_template[] = "/tmp/zorv-clauses-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return false;
  const std::string file = std::string(dir) + "/bench.zorv";
  std::ofstream(file) << text;
  for (int i = 0; i < 5; ++i) {
    long kb = 0;
    by_clauses.push_back(spawn_ms("clauses", file, &kb));
    if (peak_kb) *peak_kb = std::max(*peak_kb, kb);
    by_check.push_back(spawn_ms("check", file));
  }
  unlink(file.c_str());
  rmdir(dir);
  return true;
}

void against_check(benchmark::State& state, const std::string& text, int functions) {
  Gc_heap::Thread_scope gc;
  Clauses::ClauseOutcome outcome;
  for (auto _ : state) benchmark::DoNotOptimize(run(text, true, &outcome));
  double examine = 1e9;
  auto [clauses, check] = best_in_turn(
      3,
      [&] {
        double e = 0;
        const double t = run(text, true, nullptr, &e);
        examine = std::min(examine, e);
        return t;
      },
      [&] { return run(text, false); });
  if (clauses < 0 || check < 0) {
    state.SkipWithError("the generated program does not compile");
    return;
  }
  std::vector<double> by_clauses, by_check;
  if (!spawn_both(text, by_clauses, by_check)) {
    state.SkipWithError("no scratch directory");
    return;
  }
  int ok = 0;
  for (const Clauses::ClauseFnResult& r : outcome.results) ok += r.verdict == Clauses::FnVerdict::Independent;
  state.counters["fns"] = double(outcome.results.size());
  state.counters["independent"] = ok;
  state.counters["examine_ms"] = examine * 1e3;
  state.counters["per_fn_us"] = examine * 1e6 / functions;
  state.counters["clauses_ms"] = median(by_clauses);
  state.counters["check_ms"] = median(by_check);
  state.counters["x_check"] = median(by_clauses) / median(by_check);
}

void BM_symbolic(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  against_check(state, symbolic_program(n), n);
}
BENCHMARK(BM_symbolic)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_trials(benchmark::State& state) {
  against_check(state, trials_program, 1);
}
BENCHMARK(BM_trials)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_recursion(benchmark::State& state) {
  const char* fact = "fact : Int -> Int\nfact 0 = 1\nfact n = n * fact (n - 1)\n\nmain : Int\nmain = fact 5\n";
  std::vector<double> by_clauses, by_check;
  long peak_kb = 0;
  for (auto _ : state)
    if (!spawn_both(fact, by_clauses, by_check, &peak_kb)) {
      state.SkipWithError("no scratch directory");
      return;
    }
  if (std::find(by_clauses.begin(), by_clauses.end(), -1.0) != by_clauses.end()) {
    state.SkipWithError("zorv clauses failed");
    return;
  }
  state.counters["clauses_ms"] = median(by_clauses);
  state.counters["check_ms"] = median(by_check);
  state.counters["x_check"] = median(by_clauses) / median(by_check);
  state.counters["peak_mb"] = double(peak_kb) / 1024.0;
}
BENCHMARK(BM_recursion)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_width(benchmark::State& state) {
  Gc_heap::Thread_scope gc;
  const int k = static_cast<int>(state.range(0));
  const std::string text = wide_program(k);
  Pipeline::CompileResult compiled = Pipeline::compile_program(env(), "bench.zorv", text, {});
  Pipeline::take_warnings();
  if (!compiled.ok()) {
    state.SkipWithError("the generated program does not compile");
    return;
  }
  const CoreTerm program = Pipeline::ann_source_term_of_last().value_or(compiled.value().program);
  const std::vector<BindingGroup> outer = Pipeline::outer_items_for(env());
  double best = 1e9;
  size_t pairs = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    Clauses::ClauseOutcome o =
        Clauses::examine(compiled.value().data_env, program, outer, "bench.zorv", std::string("w"), 100);
    best = std::min(best, thread_seconds() - t0);
    pairs = o.results.empty() ? 0 : o.results[0].pairs.size();
  }
  state.counters["pairs"] = double(pairs);
  state.counters["per_pair_us"] = pairs ? best * 1e6 / double(pairs) : 0;
}
BENCHMARK(BM_width)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace clauses_bench
