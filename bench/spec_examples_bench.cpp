// bench-libs: zorv_spec_tests zorv_loader zorv_tool_desugar_road
// The examples of a file's spec blocks against the shipped Prelude, on files of D
// definitions (a recursive walk over a list with a guarded local helper, 7 lines) each with a
// spec block of 5 examples (D = 20, 40, 80, 160).
// `BM_spec_all_examples/D`: every verdict of the file (test context built anew each time)
// against one check-like compilation of its program text; `x_vs_check` is their ratio
// (targets: at most 1.5 at 100 examples, 4 at 800) and `us_per_example` must stay flat as D
// doubles. `BM_spec_singles`: 100 examples run one by one in the test context against the
// same with ZORV_SPEC_NO_CTX=1 (whole programs); `x_faster` at least 10.
// `BM_spec_nested/N`: one example whose left side is nested N deep; `us_per_level` flat.
#include "bench_programs.h"

#include <chrono>
#include <cstdlib>

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "eval/value.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_examples_batch.h"
#include "support/strf.h"

namespace spec_examples_bench {

namespace {

using namespace zorv;
using Clock = std::chrono::steady_clock;

const Spec_runner::Env& bench_env() {
  static const Spec_runner::Env env = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return std::make_shared<const CompileEnv>(Cli::load_env(catalog.value(), {}));
  }();
  return env;
}

// Definition i: a small recursive walk over a list, as students write them (a signature,
// equations by pattern, a local helper with a guard), with 5 examples that hold.
std::string file_of(int defs) {
  std::string t;
  for (int i = 0; i < defs; ++i) {
    t += strf("f%d : List Int -> Int\n", i);
    t += strf("f%d xs = go xs 0\n", i);
    t += "  where\n";
    t += "    go : List Int -> Int -> Int\n";
    t += "    go [] acc = acc\n";
    t += strf("    go (y :: ys) acc\n      | y > %d = go ys (acc + y)\n      | otherwise = go ys (acc - 1)\n", i % 7);
    t += "  examples\n";
    for (int k = 0; k < 5; ++k) {
      int want = 0;
      std::string list;
      for (int y = 0; y < k + 2; ++y) {
        const int v = (y * 3 + k) % 10;
        list += (y ? ", " : "") + std::to_string(v);
        want += v > i % 7 ? v : -1;
      }
      t += strf("    f%d [%s] \xE2\x89\xA1 %d\n", i, list.c_str(), want);
    }
    t += "\n";
  }
  return t;
}

struct Prepared {
  std::string file;
  std::string text;
  std::shared_ptr<const SpecBlock> sb;
};

Prepared prepare(const std::string& file, const std::string& text) {
  Spec_block::set_syntax(bench_env()->syntax);
  Prepared p{file, text, Spec_block::extract(text)};
  errors::Render::register_source(file, text);
  return p;
}

RunLimits test_limits() { return Eval::with_limits(Eval::default_limits(), true, LimitHost::cli, nullptr, nullptr); }

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// All verdicts of a file, its context built anew.
double run_examples(const Prepared& p) {
  Spec_runner::ctx_reset();
  const auto t0 = Clock::now();
  auto v = Spec_runner::with_ctx_scope(bench_env(), "", [&] {
    return Spec_runner::compute_examples(bench_env(), test_limits(), p.file, p.sb->code, p.sb->examples);
  });
  benchmark::DoNotOptimize(v);
  return seconds_since(t0);
}

double run_check(const Prepared& p) {
  const auto t0 = Clock::now();
  auto r = Pipeline::compile_program(*bench_env(), p.file, p.sb->code);
  benchmark::DoNotOptimize(r);
  return seconds_since(t0);
}

void BM_spec_all_examples(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const int defs = int(state.range(0));
  const Prepared p = prepare(strf("/bench/spec%d.zorv", defs), file_of(defs));
  double examples = 0, check = 0;
  for (auto _ : state) std::tie(examples, check) = best_in_turn(3, [&] { return run_examples(p); }, [&] { return run_check(p); });
  state.counters["x_vs_check"] = examples / check;
  state.counters["us_per_example"] = examples * 1e6 / double(p.sb->examples.size());
}
BENCHMARK(BM_spec_all_examples)->Arg(20)->Arg(40)->Arg(80)->Arg(160)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_spec_singles(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const Prepared p = prepare("/bench/singles.zorv", file_of(20));
  auto singles = [&](bool context) {
    if (!context) ::setenv("ZORV_SPEC_NO_CTX", "1", 1);
    Spec_runner::ctx_reset();
    const auto t0 = Clock::now();
    Spec_runner::with_ctx_scope(bench_env(), "", [&] {
      for (const SpecExample& ex : p.sb->examples)
        benchmark::DoNotOptimize(Spec_runner::compute_example(bench_env(), test_limits(), p.file, p.sb->code, ex));
      return 0;
    });
    const double s = seconds_since(t0);
    ::unsetenv("ZORV_SPEC_NO_CTX");
    return s;
  };
  double in_context = 0, whole = 0;
  for (auto _ : state) std::tie(in_context, whole) = best_in_turn(2, [&] { return singles(true); }, [&] { return singles(false); });
  state.counters["x_faster"] = whole / in_context;
}
BENCHMARK(BM_spec_singles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_spec_nested(benchmark::State& state) {
  Gc_heap::Thread_scope collected;
  const int depth = int(state.range(0));
  std::string lhs = "1";
  for (int i = 0; i < depth; ++i) lhs = "(" + lhs + " + 1)";
  const std::string text = strf("one : Int\none = 1\n  examples\n    %s \xE2\x89\xA1 %d\n", lhs.c_str(), depth + 1);
  const Prepared p = prepare(strf("/bench/nested%d.zorv", depth), text);
  double best = 1e9;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) best = std::min(best, run_examples(p));
  }
  state.counters["us_per_level"] = best * 1e6 / depth;
}
BENCHMARK(BM_spec_nested)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace spec_examples_bench
