// bench-libs: zorv_repair zorv_pipeline zorv_loader
// Prior-language notes on a unit of about 2,000 lines with one unknown name (`len`, which
// the Python dictionary defines), with the shipped Prelude and dictionaries.
// Baseline: `BM_check`, one whole check of the same unit with the name fixed.
// `BM_annotate_without_proofs`: `Langs_consult::annotate` with repair off (dictionaries are
// loaded once per process, the source is parsed once per call). Target: ratio <= 0.2.
// `BM_annotate_with_proofs`: the same with the proofs on; `proofs` counts the compilations
// they ran. Target: ratio <= proofs + 1.
// `ratio` is the mean time of one call over the baseline's mean, measured in the same run
// (run the three in their declared order).
#include "bench_programs.h"

#include <algorithm>
#include <chrono>

#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "common/io.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "repair/langs_consult.h"
#include "support/strf.h"

namespace langs_bench {

namespace {

using namespace zorv;

const std::string file = "/bench/langs_unit.zorv";

struct World {
  CompileEnv env;
  std::string broken, fixed;
  std::vector<Diagnostic> diags;
  double baseline_ns = 0;
  bool ready = false;
  World() {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) return;
    env = Cli::load_env(catalog.value(), {});
    std::string body;
    for (int i = 0; std::count(body.begin(), body.end(), '\n') < 1990; ++i)
      body += strf("f%d : Int -> Int\nf%d x = x * %d + %d\n\n", i, i, i + 1, i);
    const std::string tail = "main : IO ()\nmain = printLine (show (%s [1, 2, 3]))\n";
    broken = body + strf(tail.c_str(), "len");
    fixed = body + strf(tail.c_str(), "length");
    auto r = Pipeline::compile_program(env, file, broken);
    if (r.ok()) return;
    diags = r.error();
    for (auto& d : diags) d.notes.clear();
    ready = true;
  }
  Langs_consult::AnnotateInput input(bool proofs) const {
    Langs_consult::AnnotateInput in;
    in.syntax = env.syntax.get();
    in.fixity = *env.fixity;
    in.read = [](const std::string& path) -> std::optional<std::string> {
      auto t = Io::read_file(path);
      if (!t.ok()) return std::nullopt;
      return t.value();
    };
    in.data_root = env.stdlib_root;
    in.languages = Pipeline::prior_languages();
    in.repair_enabled = proofs;
    in.proof_allowed = [] { return Pipeline::proof_allowed(); };
    in.file = file;
    in.source = broken;
    in.check = [this](const std::string& candidate) { return Pipeline::check_candidate(env, file, {}, candidate); };
    return in;
  }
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
  auto& w = world();
  if (!w.ready) return state.SkipWithError("no Prelude, catalogue or failing unit");
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    auto r = Pipeline::compile_program(w.env, file, w.fixed);
    total += now_ns() - t0;
    ++n;
    if (!r.ok()) return state.SkipWithError("the fixed unit does not compile");
  }
  w.baseline_ns = total / double(n);
}

void run_annotate(benchmark::State& state, bool proofs) {
  auto& w = world();
  if (!w.ready || w.baseline_ns == 0) return state.SkipWithError("run BM_check first");
  const Langs_consult::AnnotateInput in = w.input(proofs);
  double total = 0;
  int64_t n = 0;
  int spent = 0;
  for (auto _ : state) {
    int budget = 3;
    const double t0 = now_ns();
    auto out = Langs_consult::annotate(in, budget, w.diags);
    total += now_ns() - t0;
    ++n;
    spent = 3 - budget;
    if (out.empty() || out.front().notes.empty()) return state.SkipWithError("no note");
    benchmark::DoNotOptimize(out);
  }
  state.counters["proofs"] = double(spent);
  state.counters["ratio"] = total / double(n) / w.baseline_ns;
}

void BM_annotate_without_proofs(benchmark::State& state) { run_annotate(state, false); }
void BM_annotate_with_proofs(benchmark::State& state) { run_annotate(state, true); }

BENCHMARK(BM_check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_annotate_without_proofs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_annotate_with_proofs)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace langs_bench
