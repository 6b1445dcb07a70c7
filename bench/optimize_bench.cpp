// bench-libs: zorv_optimiser zorv_core
// The optimisation driver (Js_simplify::optimize at balanced, dictionary specialisation on)
// on generated typed programs of 1,000, 4,000 and 16,000 top-level bindings: small
// functions, constructor constants and dictionaries of 5 fields. Baseline, measured in the
// same run: one simplify_term call over the same program with empty tables. Targets:
// optimize within 4x the baseline ("x_baseline"); time per node ("ns/node") at 16,000
// within 1.5x that at 1,000. BM_settle times `settle` over 200 pending constructors, both
// when none can be restored and when each round restores only one (a chain).
// BM_copy_reference: one plain copy of the same program (every node rebuilt, as the driver's
// renaming to fresh binders must), with the same two figures: what any pass that builds a new
// program costs on this machine.
#include "bench_programs.h"

#include <algorithm>
#include <functional>
#include <string>

#include "big_stack_main.h"
#include "thread_time.h"
#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"

namespace optimize_bench {

namespace {

using namespace zorv;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm lit(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm ap(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm plus(CoreTerm a, CoreTerm b) {
  return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {std::move(a), std::move(b)}});
}
CoreTerm lam(const std::string& x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), Core::ty_int(), std::move(body)});
}
CoreTerm con(const std::string& key, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Con{Sym(key), std::move(args)});
}
CorePattern pv(const std::string& n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}); }
CorePattern pw() { return Core::mk_pat(Pat::Wild{}); }
CoreTerm typed(CoreTerm t, CoreType ty) {
  t->node_type = std::move(ty);
  return t;
}

// Binding i: a dictionary of five small methods (i % 3 == 0), a constructor constant
// (i % 3 == 1), or a small function that selects a method of the latest dictionary and
// conses onto the latest constant (i % 3 == 2). Nothing calls a neighbour, so the work
// per binding does not depend on n.
CoreBinding binding(int i) {
  std::string s = std::to_string(i);
  if (i % 3 == 0) {
    std::vector<CoreTerm> methods;
    for (int k = 0; k < 5; ++k) {
      std::string y = "y" + s + "_" + std::to_string(k);
      methods.push_back(lam(y, typed(plus(v(y), lit(i + k)), Core::ty_int())));
    }
    return {Sym("d" + s), std::nullopt, con("$MkDict_Num", std::move(methods))};
  }
  if (i % 3 == 1) return {Sym("c" + s), std::nullopt, con("Cons", {lit(i), con("Nil", {})})};
  std::string x = "x" + s, m = "m" + s;
  std::vector<CorePattern> fields{pw(), pv(m), pw(), pw(), pw()};
  CoreTerm call = ap(Core::mk(Kind::Force{v(m)}), plus(v(x), lit(i)));
  CoreTerm sel = Core::mk(Kind::Case{v("d" + std::to_string(i - 2)),
                                     {CaseArm{Core::mk_pat(Pat::Con{Sym("$MkDict_Num"), std::move(fields)}),
                                              con("Cons", {call, v("c" + std::to_string(i - 1))})}},
                                     Case_origin::Kind::Written});
  return {Sym("f" + s), Core::ty_arrow(Core::ty_int(), Core::ty_int()), lam(x, sel)};
}

CoreTerm program(int n) {
  std::vector<BindingGroup> groups;
  for (int i = 0; i < n; ++i) groups.push_back(BindingGroup{false, {binding(i)}});
  int last = n - 1 - (n - 1 - 2) % 3;
  return Core::mk(Kind::LetTop{std::move(groups), ap(v("f" + std::to_string(last)), lit(1))});
}

double seconds_of(const std::function<void()>& f) {
  double start = thread_seconds();
  f();
  return thread_seconds() - start;
}

double baseline_seconds(const CoreTerm& p) {
  Js_simplify::InlineDefs defs, dicts;
  Js_simplify::NameTable lambdas;
  Js_simplify::DictFields fields;
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep)
    best = std::min(best, seconds_of([&] {
                      benchmark::DoNotOptimize(Js_simplify::simplify_term(defs, dicts, fields, lambdas, 12, p));
                    }));
  return best;
}

void BM_simplify_term_baseline(benchmark::State& state) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  Js_simplify::InlineDefs defs, dicts;
  Js_simplify::NameTable lambdas;
  Js_simplify::DictFields fields;
  for (auto _ : state) benchmark::DoNotOptimize(Js_simplify::simplify_term(defs, dicts, fields, lambdas, 12, p));
  state.counters["nodes"] = double(nodes);
}

// Times `pass` over the generated program of state.range(0) bindings, with the figures
// against the baseline.
void time_against_baseline(benchmark::State& state, const std::function<CoreTerm(const CoreTerm&)>& pass) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  double base = baseline_seconds(p);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    total += seconds_of([&] { benchmark::DoNotOptimize(pass(p)); });
    ++runs;
  }
  double mean = total / double(runs);
  state.counters["nodes"] = double(nodes);
  state.counters["ns/node"] = mean * 1e9 / double(nodes);
  state.counters["x_baseline"] = mean / base;
}

void BM_optimize(benchmark::State& state) {
  time_against_baseline(state, [](const CoreTerm& p) { return Js_simplify::optimize(p); });
}

void BM_copy_reference(benchmark::State& state) {
  time_against_baseline(state, [](const CoreTerm& p) { return Core::map_spans([](const Span& s) { return s; }, p); });
}

// 200 pending constructors: "stuck" (none is ever restored: one round) or "chain" (p_k
// reads p_{k-1} through a match, p_0 is plain: one restored per round, 201 rounds).
void BM_settle(benchmark::State& state) {
  bool chain = state.range(0) == 1;
  std::vector<Js_simplify::Pending_con> pending;
  for (int k = 0; k < 200; ++k) {
    std::string name = "p" + std::to_string(k);
    CoreTerm arg;
    if (!chain)
      arg = ap(v("unknown"), lit(k));
    else if (k == 0)
      arg = ap(lam("z0", v("z0")), lit(0));
    else
      arg = Core::mk(Kind::Case{v("p" + std::to_string(k - 1)),
                                {CaseArm{Core::mk_pat(Pat::Con{Sym("Box"), {pv("a" + std::to_string(k))}}),
                                         v("a" + std::to_string(k))}},
                                Case_origin::Kind::Written});
    pending.push_back({Sym(name), con("Box", {arg})});
  }
  size_t left = 0;
  for (auto _ : state) {
    Js_simplify::InlineDefs inl, dicts;
    Js_simplify::NameTable lambdas;
    Js_simplify::DictFields fields;
    Js_simplify::Candidate_tables tables{inl, dicts, fields, lambdas, 12};
    std::vector<Js_simplify::Pending_con> work = pending;
    Js_simplify::settle(tables, work);
    left = work.size();
  }
  state.counters["left"] = double(left);
}

// One body of nested lets, each using the previous one: how the driver's walks grow with depth.
// The instructions per level are flat (about 6,100 from 1,000 to 8,000 levels); the time per
// level grows once the nested term and the frames of the walks that recurse down it outgrow
// the cache (with a simulated 2 MiB cache, 10 times the misses at 4,000 levels as at 1,000).
void BM_optimize_let_chain(benchmark::State& state) {
  int depth = int(state.range(0));
  CoreTerm t = v("x" + std::to_string(depth));
  for (int i = depth; i >= 1; --i)
    t = Core::mk(Kind::Let{Sym("x" + std::to_string(i)), std::nullopt, plus(v("x" + std::to_string(i - 1)), lit(i)), t});
  int64_t nodes = Js_simplify::size(t);
  for (auto _ : state) benchmark::DoNotOptimize(Js_simplify::optimize(t));
  state.counters["nodes"] = double(nodes);
}

BENCHMARK(BM_simplify_term_baseline)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_optimize)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_reference)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_optimize_let_chain)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_settle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace optimize_bench
