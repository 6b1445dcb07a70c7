// bench-libs: zorv_js_backend zorv_optimiser zorv_core zorv_errors
// The JavaScript generator's frame on generated programs: 10^3, 10^4 and 10^5 top-level
// functions (each calling the previous one, plus as many unreachable ones that the pruning
// loop drops), and a main body nested 10, 100 and 1,000 deep (lets, lambdas and cases).
// BM_frame_with_chain: `Js_backend::emit_gen` of the whole-program form (pruning loop,
// pass chain, every analysis, the frame's text with a stub translation of one declaration
// per binding). BM_frame_without_chain: the analyses alone on the program as given.
// Figures: "ns/node" (flat when time is linear), "bytes" of text, "chain_runs" (at most 2).
#include "bench_programs.h"

#include <string>

#include "big_stack_main.h"
#include "errors/catalog.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "optimiser/js_simplify.h"

namespace js_gen_bench {

namespace {

using namespace zorv;
namespace JB = Js_backend;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm lit(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm ap(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm plus(CoreTerm a, CoreTerm b) {
  return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {std::move(a), std::move(b)}});
}
CoreTerm lam(const std::string& x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), Core::ty_int(), std::move(body)});
}

// n live functions and n unreachable g_i, one group each. f_i is self-recursive (so the
// simplifier does not inline the whole chain into main):
//   f_i x = case x of 0 -> f_(i-1) i; _ -> f_i (x + -1)
CoreTerm wide(int n) {
  std::vector<BindingGroup> groups;
  for (int i = 0; i < n; ++i) {
    std::string x = "x" + std::to_string(i);
    std::string f = "f" + std::to_string(i);
    CoreTerm base = i == 0 ? v(x) : ap(v("f" + std::to_string(i - 1)), lit(i));
    CoreTerm body = Core::mk(Kind::Case{v(x),
                                        {{Core::mk_pat(Pat::IntLit{Big_int(0)}), base},
                                         {Core::mk_pat(Pat::Wild{}), ap(v(f), plus(v(x), lit(-1)))}},
                                        Case_origin::Kind{}});
    groups.push_back({true, {{Sym(f), std::nullopt, lam(x, body)}}});
    std::string y = "y" + std::to_string(i);
    groups.push_back({false, {{Sym("g" + std::to_string(i)), std::nullopt, lam(y, plus(v(y), v("f0")))}}});
  }
  return Core::mk(Kind::LetTop{std::move(groups), ap(v("f" + std::to_string(n - 1)), lit(0))});
}

// main nested `depth` deep: let a_k = \z -> case z of _ -> a_(k-1) z + k in ...
CoreTerm deep(int depth) {
  CoreTerm body = ap(v("a" + std::to_string(depth - 1)), lit(1));
  for (int k = depth - 1; k >= 0; --k) {
    std::string z = "z" + std::to_string(k);
    CoreTerm inner = k == 0 ? v(z) : plus(ap(v("a" + std::to_string(k - 1)), v(z)), lit(k));
    CoreTerm cas = Core::mk(Kind::Case{v(z), {{Core::mk_pat(Pat::Wild{}), inner}}, Case_origin::Kind{}});
    body = Core::mk(Kind::Let{Sym("a" + std::to_string(k)), std::nullopt, lam(z, cas), body});
  }
  BindingGroup g{false, {{Sym("main"), std::nullopt, body}}};
  return Core::mk(Kind::LetTop{{g}, v("main")});
}


void stub_translation() {
  JB::state().translation = {[](const CoreTerm&) { return std::string("0n"); },
                             [](Sym x, const CoreTerm&) { return "const " + JB::jsname(x.view()) + " = 0n;"; }};
}

void BM_frame_with_chain(benchmark::State& state) {
  CoreTerm p = state.range(1) ? wide(int(state.range(0))) : deep(int(state.range(0)));
  errors::Catalog cat = errors::Catalog::load(errors::Locale::En).value();
  stub_translation();
  size_t bytes = 0;
  int runs = 0;
  for (auto _ : state) {
    JB::Emitted e = JB::emit_gen(JB::Whole, nullptr, nullptr, Core::ty_int(), false, cat, p);
    bytes = e.text.size();
    benchmark::DoNotOptimize(e.text.data());
  }
  runs = JB::analyse(JB::Whole, nullptr, nullptr, p).chain_runs;
  int64_t nodes = Js_simplify::size(p);
  state.counters["nodes"] = double(nodes);
  state.counters["bytes"] = double(bytes);
  state.counters["chain_runs"] = runs;
  state.counters["ns/node"] = benchmark::Counter(double(nodes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_frame_without_chain(benchmark::State& state) {
  CoreTerm p = state.range(1) ? wide(int(state.range(0))) : deep(int(state.range(0)));
  for (auto _ : state) {
    JB::reset_tables();
    Js_runtime::read_switches();
    JB::reg(p);
    JB::scan_bn(p);
    Js_runtime::collect_whnf(false, p);
    auto [list, main] = JB::collect(p);
    JB::compute_sccs(list);
    for (const auto& [name, rhs] : list) JB::scan_sccs_local(rhs);
    std::vector<Sym> live = JB::live_names(JB::Whole, list, main);
    bool monadic = JB::scan_mode(main);
    benchmark::DoNotOptimize(live.data());
    benchmark::DoNotOptimize(monadic);
  }
  int64_t nodes = Js_simplify::size(p);
  state.counters["nodes"] = double(nodes);
  state.counters["ns/node"] = benchmark::Counter(double(nodes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_frame_with_chain)
    ->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Args({10, 0})->Args({100, 0})->Args({1000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_without_chain)
    ->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Args({10, 0})->Args({100, 0})->Args({1000, 0})
    ->Args({2000, 0})->Args({4000, 0})
    ->Unit(benchmark::kMillisecond);

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace js_gen_bench
