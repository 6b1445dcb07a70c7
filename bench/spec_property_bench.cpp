// bench-libs: zorv_spec_tests zorv_loader
// Property trials against the shipped Prelude and Data.Gen.
// `BM_property_vs_python`: the trials of  ∀ (xs : List Int). reverse (reverse xs) ≡ xs  (one
// compilation, then 1000 trials; the time of a 1-trial run is taken off) per trial, against
// bench/programs/property_reverse.py drawing the same lists with the same SplitMix64 steps
// under CPython; `x_python` at most 2 (the first list drawn is checked equal on both sides).
// `BM_trials_scaling`: 10,000 trials against 1,000; `x_10k_vs_1k` at most 10.5.
// `BM_shrink`: a property that fails on the 30-element list it draws (found, shrunk, its
// sides evaluated) against 100 passing trials of the same claim; `x_100_trials` at most 5.
// `BM_test_block`: a `test` block of 100 trials against the same claim as a property of
// 100 trials; `x_property` at most 1.5.
#include "bench_programs.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "eval/value.h"
#include "spec_block/spec_block.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/spec_harness.h"

namespace spec_property_bench {

namespace {

using namespace zorv;
// Times are the CPU time of this thread (the benchmarks run on the big stack's thread), so
// that other load on the machine moves them less.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }
};

const Spec_runner::Env& bench_env() {
  static const Spec_runner::Env env = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return std::make_shared<const CompileEnv>(Cli::load_env(catalog.value(), {}));
  }();
  return env;
}

RunLimits test_limits() { return Eval::with_limits(Eval::default_limits(), true, LimitHost::cli, nullptr, nullptr); }

double seconds_since(Clock::time_point t0) { return Clock::now() - t0; }

struct Source {
  std::string file;
  std::string header;
  std::shared_ptr<const SpecBlock> sb;
};

Source source_of(const std::string& file, const std::string& text) {
  Spec_block::set_syntax(bench_env()->syntax);
  errors::Render::register_source(file, text);
  Source s{file, "", Spec_block::extract(text)};
  s.header = s.sb->code + Spec_runner::harness_imports(bench_env(), file, s.sb->code);
  return s;
}

const char* const reverse_text =
    "rev : List Int -> List Int\n"
    "rev xs = List.reverse xs\n"
    "  properties\n"
    "    \xE2\x88\x80 (xs : List Int). List.reverse (List.reverse xs) \xE2\x89\xA1 xs\n"
    "\n"
    "test \"reverse twice\"\n"
    "  xs <- claimInput (arbitrary : Gen (List Int))\n"
    "  List.reverse (List.reverse xs) === xs\n";

// Seconds of one property's verdict with n trials; negative when it is not the verdict wanted.
double property_run(const Source& s, size_t index, int64_t trials, bool want_pass) {
  Oracle_resolve::set_property_trials(trials);
  const auto t0 = Clock::now();
  const Spec_runner::PropertyVerdict v = Spec_runner::with_ctx_scope(bench_env(), "", [&] {
    return Spec_runner::compute_property(bench_env(), test_limits(), s.file, s.header, s.sb->properties[index]);
  });
  const double t = seconds_since(t0);
  Oracle_resolve::set_property_trials(Oracle_resolve::default_property_trials);
  const bool passed = std::holds_alternative<Spec_runner::Prop::Passed>(v);
  return passed == want_pass ? t : -1;
}

double test_run(const Source& s, int64_t trials) {
  Oracle_resolve::set_property_trials(trials);
  const auto t0 = Clock::now();
  const Spec_runner::ItemVerdict v = Spec_runner::with_ctx_scope(bench_env(), "", [&] {
    return Spec_runner::compute_test(bench_env(), test_limits(), s.file, s.header, s.sb->tests[0],
                                     Spec_blocking::subject_fn(""));
  });
  const double t = seconds_since(t0);
  Oracle_resolve::set_property_trials(Oracle_resolve::default_property_trials);
  return Spec_runner::property_passes(v) ? t : -1;
}

std::string first_list_drawn() {
  const Source s = source_of("/bench/draw.zorv", "main = 0\n");
  auto v = Spec_runner::with_ctx_scope(bench_env(), "", [&] {
    return Spec_runner::eval_expr(bench_env(), test_limits(), s.file, s.header,
                                  "prim.claimShow ((gen : Int -> List Int) 1)");
  });
  if (!v.ok() || !v.value().is(VKind::String)) return "";
  std::string t(v.value().as_str());
  // The value printer puts negative numbers in parentheses; Python does not.
  std::string out;
  for (char c : t)
    if (c != '(' && c != ')') out += c;
  return out;
}

void BM_property_vs_python(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const Source s = source_of("/bench/reverse.zorv", reverse_text);
  double per_trial = 0;
  for (auto _ : state) {
    double t1 = 1e9, t1000 = 1e9;
    for (int i = 0; i < 3; ++i) {
      t1 = std::min(t1, property_run(s, 0, 1, true));
      t1000 = std::min(t1000, property_run(s, 0, 1000, true));
    }
    if (t1 < 0 || t1000 < 0) return state.SkipWithError("the property did not pass");
    per_trial = (t1000 - t1) / 999;
  }
  const std::string script = std::string(ZORV_BENCH_SOURCE_DIR) + "/bench/programs/property_reverse.py";
  const std::string out = Bench_programs::capture_out("python3 " + script + " 1000");
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return state.SkipWithError("python3 failed");
  if (out.substr(0, nl) != first_list_drawn()) return state.SkipWithError("the two sides draw different lists");
  const double python = std::atof(out.c_str() + nl + 1);
  state.counters["us_per_trial"] = per_trial * 1e6;
  state.counters["python_us_per_trial"] = python * 1e6;
  state.counters["x_python"] = per_trial / python;
}
BENCHMARK(BM_property_vs_python)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_trials_scaling(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const Source s = source_of("/bench/scaling.zorv", reverse_text);
  double k1 = 0, k10 = 0;
  for (auto _ : state)
    std::tie(k1, k10) = best_in_turn(
        3, [&] { return property_run(s, 0, 1000, true); }, [&] { return property_run(s, 0, 10000, true); });
  if (k1 < 0 || k10 < 0) return state.SkipWithError("the property did not pass");
  state.counters["ms_1k"] = k1 * 1e3;
  state.counters["ms_10k"] = k10 * 1e3;
  state.counters["x_10k_vs_1k"] = k10 / k1;
}
BENCHMARK(BM_trials_scaling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_shrink(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const Source s = source_of("/bench/shrink.zorv",
                             "short : List Int -> Bool\n"
                             "short xs = List.length xs < 30\n"
                             "  properties\n"
                             "    \xE2\x88\x80 (xs : List Int). short xs\n"
                             "    \xE2\x88\x80 (xs : List Int). List.length xs <= 30\n");
  double failing = 0, passing = 0;
  for (auto _ : state)
    std::tie(failing, passing) = best_in_turn(
        3, [&] { return property_run(s, 0, 100, false); }, [&] { return property_run(s, 1, 100, true); });
  if (failing < 0 || passing < 0) return state.SkipWithError("unexpected verdicts");
  state.counters["ms_found_and_shrunk"] = failing * 1e3;
  state.counters["ms_100_trials"] = passing * 1e3;
  state.counters["x_100_trials"] = failing / passing;
}
BENCHMARK(BM_shrink)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_test_block(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const Source s = source_of("/bench/block.zorv", reverse_text);
  double block = 0, property = 0;
  for (auto _ : state)
    std::tie(block, property) =
        best_in_turn(3, [&] { return test_run(s, 100); }, [&] { return property_run(s, 0, 100, true); });
  if (block < 0 || property < 0) return state.SkipWithError("unexpected verdicts");
  state.counters["ms_test_block"] = block * 1e3;
  state.counters["ms_property"] = property * 1e3;
  state.counters["x_property"] = block / property;
}
BENCHMARK(BM_test_block)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK();

}  // namespace spec_property_bench
