// bench-libs: zorv_trace zorv_loader
// The tracer's walks on growing inputs: substitution, constructor recognition, the value
// test, printing and conversion to an interpreter value on cons chains of 10 to 10,000
// cells and on trees nested 10, 100 and 1,000 deep (`per_node_ns` must stay flat), and the
// environment built from the Prelude against parsing the Prelude alone (`x_parse`, target
// at most 1.2).
#include "bench_programs.h"

#include "big_stack_main.h"

#include <chrono>
#include <string>

#include "loader/prelude_files.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "trace/trace.h"

namespace trace_terms_bench {

using namespace zorv;
using namespace zorv::Surface;

namespace {

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

const std::string& prelude_text() {
  static const std::string t = Cli::assemble_prelude(ZORV_BENCH_SOURCE_DIR "/lib/Prelude.zorv").value();
  return t;
}

const Trace::TraceEnv& env() {
  static const Trace::TraceEnv e =
      Trace::env_of_sources(syntax(), {{"Prelude", ZORV_BENCH_SOURCE_DIR "/lib/Prelude.zorv", prelude_text()}});
  return e;
}

SurfaceExpr lit(int n) { return Trace::ghost(ELit{LInt{Big_int(n)}}); }

// 1 :: 2 :: ... :: x :: Nil, with a variable at the end for substitution to find.
SurfaceExpr chain(int n) {
  SurfaceExpr e = Trace::ghost(ECon{"Nil"});
  e = Trace::mk_app(Trace::ghost(ECon{"::"}), {Trace::ghost(EVar{"x"}), e});
  for (int i = n - 1; i > 0; --i) e = Trace::mk_app(Trace::ghost(ECon{"::"}), {lit(i), e});
  return e;
}

// Just (Just (... (x + 1) ...)), `depth` levels, written constructor names.
SurfaceExpr tree(int depth) {
  SurfaceExpr e = Trace::mk_app(Trace::ghost(EVar{"+"}), {Trace::ghost(EVar{"x"}), lit(1)});
  for (int i = 0; i < depth; ++i) e = Trace::ghost(EApp{Trace::ghost(EVar{"Just"}), Trace::ghost(EParen{e})});
  return e;
}

SurfaceExpr input(int64_t kind, int64_t n) { return kind == 0 ? chain(int(n)) : tree(int(n)); }

template <typename F>
void run(benchmark::State& st, F&& f) {
  SurfaceExpr e = input(st.range(0), st.range(1));
  if (st.range(0) == 1) e = Trace::conify(env(), e);
  for (auto _ : st) f(e);
  // time / (iterations x nodes), in nanoseconds
  st.counters["per_node_ns"] = benchmark::Counter(double(st.range(1)) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_subst(benchmark::State& st) {
  const Trace::Subst s{{"x", lit(7)}};
  run(st, [&](const SurfaceExpr& e) { benchmark::DoNotOptimize(Trace::subst(s, e)); });
}
void BM_conify(benchmark::State& st) {
  run(st, [&](const SurfaceExpr& e) { benchmark::DoNotOptimize(Trace::conify(env(), e)); });
}
void BM_is_value(benchmark::State& st) {
  // A fresh memo each time: the first question about a tree costs its size.
  run(st, [&](const SurfaceExpr& e) {
    Trace::set_sites({});
    benchmark::DoNotOptimize(Trace::is_value(env(), e));
  });
}
void BM_print(benchmark::State& st) {
  Trace::state().list_sugar = false;
  run(st, [&](const SurfaceExpr& e) { benchmark::DoNotOptimize(Trace::pp_expr(env(), e)); });
  Trace::state().list_sugar = true;
}
void BM_to_value(benchmark::State& st) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  run(st, [&](const SurfaceExpr& e) {
    Trace::Bridge b;
    benchmark::DoNotOptimize(Trace::to_value(b, e));
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000, 10000}) b->Args({0, n});
  for (int d : {10, 100, 1000}) b->Args({1, d});
}

BENCHMARK(BM_subst)->Apply(sizes);
BENCHMARK(BM_conify)->Apply(sizes);
BENCHMARK(BM_is_value)->Apply(sizes);
BENCHMARK(BM_print)->Apply(sizes);
BENCHMARK(BM_to_value)->Apply(sizes);

// The environment from the Prelude against parsing it alone.
void BM_env_of_prelude(benchmark::State& st) {
  double env_s = 0, parse_s = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Trace::parse_decls_of_source(syntax(), "<bench>", prelude_text()));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Trace::env_of_sources(syntax(), {{"Prelude", "<bench>", prelude_text()}}));
    auto t2 = std::chrono::steady_clock::now();
    parse_s += std::chrono::duration<double>(t1 - t0).count();
    env_s += std::chrono::duration<double>(t2 - t1).count();
  }
  st.counters["x_parse"] = env_s / parse_s;
}
BENCHMARK(BM_env_of_prelude)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace trace_terms_bench
