// bench-libs: zorv_c_backend
// The C generator's match compiler and ownership facts.
// BM_tree: decision trees for generated matches of 8, 16 and 32 rows over 3 scrutinees of a
// 10-constructor type (a row's pattern is a constructor or, one time in four, a wildcard):
// `ns_per_node` must stay flat as the trees grow. BM_tree_limit: a match whose tree is 20000
// nodes exactly (Arg 0), and one far larger, abandoned at the limit (Arg 1): the second must
// cost at most twice the first. BM_tree_work: matches of 1,000 to 8,000 rows alternating a
// literal in the first and in the second column, whose trees pass the work limit with few
// nodes: abandoned, `ns_per_row` must not grow. BM_owned_vars: the consumed variables of
// every function of a generated program of N functions, N doubling: `per_fn_ns` must stay flat.
#include "bench_programs.h"

#include <string>
#include <vector>

#include "c_backend/c_match.h"
#include "c_backend/c_ownership.h"

namespace cmatch_bench {

namespace {

using namespace zorv;
using namespace zorv::C_match;

CorePattern con(int k) { return Core::mk_pat(Pat::Con{Sym("C" + std::to_string(k)), {}}); }

std::vector<MatchRow> generated(int rows) {
  std::vector<MatchRow> out;
  unsigned seed = 12345;
  for (int r = 0; r < rows; ++r) {
    MatchRow row{{}, r};
    for (int j = 0; j < 3; ++j) {
      seed = seed * 1103515245u + 12345u;
      unsigned x = (seed >> 16) % 40;
      row.patterns.emplace_back(Occurrence{j, {}}, x < 10 ? Core::mk_pat(Pat::Wild{}) : con(static_cast<int>(x % 10)));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Tree_host host(int& nodes, const HeapCons& heap) {
  Tree_host h;
  h.fresh = [&nodes] { return "v" + std::to_string(nodes++); };
  h.heap_cons = &heap;
  h.leaf = [](const ReadOcc&, const TestedOf&, int n) { return "LEAF(" + std::to_string(n) + ");"; };
  return h;
}

const std::vector<std::pair<int, std::string>> roots{{0, "s0"}, {1, "s1"}, {2, "s2"}};

void BM_tree(benchmark::State& state) {
  std::vector<MatchRow> rows = generated(static_cast<int>(state.range(0)));
  HeapCons heap;
  int nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    benchmark::DoNotOptimize(cc_match_tree(host(nodes, heap), roots, rows));
  }
  state.counters["nodes"] = nodes;
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tree)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

std::vector<MatchRow> grid(int a, int b) {
  std::vector<MatchRow> rows;
  auto lit = [](int n) { return Core::mk_pat(Pat::IntLit{Big_int(n)}); };
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j)
      rows.push_back(MatchRow{{{Occurrence{0, {}}, lit(i)}, {Occurrence{1, {}}, lit(j)}, {Occurrence{2, {}}, lit(0)}},
                              static_cast<int>(rows.size())});
  return rows;
}

void BM_tree_limit(benchmark::State& state) {
  std::vector<MatchRow> rows = state.range(0) == 0 ? grid(7, 2856) : grid(30, 2856);
  HeapCons heap;
  int nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    try {
      benchmark::DoNotOptimize(cc_match_tree(host(nodes, heap), roots, rows));
    } catch (const Plan_fallback&) {
    }
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_tree_limit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_tree_work(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto lit = [](int k) { return Core::mk_pat(Pat::IntLit{Big_int(k)}); };
  std::vector<MatchRow> rows;
  for (int i = 0; i < n; ++i) {
    CorePattern wild = Core::mk_pat(Pat::Wild{});
    if (i % 2 == 0) rows.push_back(MatchRow{{{Occurrence{0, {}}, lit(i)}, {Occurrence{1, {}}, wild}}, i});
    else rows.push_back(MatchRow{{{Occurrence{0, {}}, wild}, {Occurrence{1, {}}, lit(i)}}, i});
  }
  HeapCons heap;
  int nodes = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(cc_match_tree(host(nodes, heap), {{0, "s0"}, {1, "s1"}}, rows));
      state.SkipWithError("the tree was not abandoned");
    } catch (const Plan_fallback&) {
    }
  }
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tree_work)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

// f_i p q = case p of Cons a r -> Cons a (f_{i-1} r q); Nil -> q
CoreTerm program(int n) {
  auto var = [](const std::string& x) { return Core::mk(Kind::Var{Sym(x)}); };
  std::vector<BindingGroup> groups;
  for (int i = 0; i < n; ++i) {
    std::string prev = "f" + std::to_string(i == 0 ? 0 : i - 1);
    CoreTerm call = Core::mk(Kind::App{Core::mk(Kind::App{var(prev), var("r")}), var("q")});
    CoreTerm cons = Core::mk(Kind::Con{Sym("Cons"), {var("a"), call}});
    CorePattern pc = Core::mk_pat(Pat::Con{Sym("Cons"), {Core::mk_pat(Pat::Var{Core::written(Sym("a"))}),
                                                         Core::mk_pat(Pat::Var{Core::written(Sym("r"))})}});
    CoreTerm body = Core::mk(Kind::Case{var("p"), {{pc, cons}, {Core::mk_pat(Pat::Con{Sym("Nil"), {}}), var("q")}}, {}});
    CoreTerm fn = Core::mk(Kind::Lam{Core::written(Sym("p")), std::nullopt,
                                     Core::mk(Kind::Lam{Core::written(Sym("q")), std::nullopt, body})});
    groups.push_back(BindingGroup{true, {CoreBinding{Sym("f" + std::to_string(i)), std::nullopt, fn}}});
  }
  return Core::mk(Kind::LetTop{std::move(groups), var("f0")});
}

void BM_owned_vars(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CoreTerm p = program(n);
  const auto& groups = std::get<Kind::LetTop>(p->kind).groups;
  C_ownership::ParamModes modes;
  for (const auto& g : groups) modes[g.bindings[0].name] = {false, false};
  for (auto _ : state)
    for (const auto& g : groups)
      benchmark::DoNotOptimize(C_ownership::owned_vars(modes, C_ownership::strip_lams(2, g.bindings[0].rhs).second));
  state.counters["per_fn_ns"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_owned_vars)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace cmatch_bench
