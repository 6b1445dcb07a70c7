// bench-libs: zorv_core
// Core trees at scale: build a 1,000,000-node term, copy it with map_children (a full
// rebuild through the generic traversal) and with map_spans, walk it with iter_subterms,
// and free it. Each step reports nodes per second; the target is 10 M nodes/s per step.
// The baseline is a walk over the same number of nodes kept in a flat vector.
#include "bench_programs.h"

#include <functional>

#include "core/core_term.h"

namespace core_bench {

namespace {

using namespace zorv;

constexpr int64_t target_nodes = 1000000;

// A balanced mix of kinds: let x_i = (f x_{i-1}) (con K [n, m]) in ... ; 6 nodes per level,
// the chain kept shallow by grouping levels under Con nodes of 64 children.
CoreTerm build_term() {
  std::vector<CoreTerm> blocks;
  int64_t nodes = 0;
  Sym f("f"), x("x"), k("K");
  while (nodes < target_nodes) {
    std::vector<CoreTerm> items;
    for (int i = 0; i < 64 && nodes < target_nodes; ++i) {
      CoreTerm arg = Core::mk(Kind::Con{k, {Core::mk(Kind::IntLit{Big_int(int64_t(i))}), Core::mk(Kind::Var{x})}});
      CoreTerm call = Core::mk(Kind::App{Core::mk(Kind::Var{f}), std::move(arg)});
      items.push_back(Core::mk(Kind::Let{x, std::nullopt, std::move(call), Core::mk(Kind::Var{x})}));
      nodes += 7;
    }
    blocks.push_back(Core::mk(Kind::Con{k, std::move(items)}));
    ++nodes;
  }
  return Core::mk(Kind::Con{k, std::move(blocks)});
}

int64_t count_nodes(const CoreTerm& t) {
  int64_t n = 1;
  Core::iter_subterms([&](const CoreTerm& c) { n += count_nodes(c); }, t);
  return n;
}

CoreTerm copy_children(const CoreTerm& t) {
  return Core::map_children([](const CoreTerm& c) { return copy_children(c); }, t);
}

void report(benchmark::State& state, int64_t nodes) {
  state.counters["nodes/s"] = benchmark::Counter(double(nodes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Build(benchmark::State& state) {
  int64_t nodes = 0;
  for (auto _ : state) {
    CoreTerm t = build_term();
    state.PauseTiming();
    nodes = count_nodes(t);
    t = nullptr;
    state.ResumeTiming();
  }
  report(state, nodes);
}

void BM_MapChildrenCopy(benchmark::State& state) {
  CoreTerm t = build_term();
  int64_t nodes = count_nodes(t);
  for (auto _ : state) {
    CoreTerm c = copy_children(t);
    state.PauseTiming();
    c = nullptr;
    state.ResumeTiming();
  }
  report(state, nodes);
}

void BM_MapSpans(benchmark::State& state) {
  CoreTerm t = build_term();
  int64_t nodes = count_nodes(t);
  for (auto _ : state) {
    CoreTerm c = Core::map_spans([](const Span& s) { return s; }, t);
    state.PauseTiming();
    c = nullptr;
    state.ResumeTiming();
  }
  report(state, nodes);
}

void BM_Walk(benchmark::State& state) {
  CoreTerm t = build_term();
  int64_t nodes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(nodes = count_nodes(t));
  report(state, nodes);
}

void BM_Free(benchmark::State& state) {
  int64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CoreTerm t = build_term();
    nodes = count_nodes(t);
    state.ResumeTiming();
    t = nullptr;
  }
  report(state, nodes);
}

// Baseline: visiting as many nodes held in a flat vector.
void BM_FlatBaseline(benchmark::State& state) {
  std::vector<CoreTerm> flat;
  for (int64_t i = 0; i < target_nodes; ++i) flat.push_back(Core::mk(Kind::DictHole{i}));
  for (auto _ : state) {
    int64_t sum = 0;
    for (const CoreTerm& t : flat) sum += std::get<Kind::DictHole>(t->kind).hole;
    benchmark::DoNotOptimize(sum);
  }
  report(state, target_nodes);
}

BENCHMARK(BM_FlatBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapChildrenCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSpans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Free)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace core_bench
