// bench-libs: zorv_optimiser zorv_core
// Fixed-width specialisation on generated Core. `BM_program`: N top-level functions whose
// bodies are Int32 arithmetic spelled through Int (wrap of an operation on two val
// conversions, one let-bound); nodes per second must stay flat as N grows. `BM_wrapped_lets`:
// one wrap around a chain of d lets; every push of the wrap into a let specialises the
// rebuilt let again, so this one grows with the square of d (per_let_us rises with d).
#include "bench_programs.h"

#include <string>

#include "big_stack_main.h"
#include "optimiser/fixed_width.h"
#include "optimiser/js_simplify.h"

namespace fixed_width_bench {

namespace {

using namespace zorv;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm pr(CorePrim p, std::vector<CoreTerm> args) { return Core::mk(Kind::Prim{std::move(p), std::move(args)}); }
CoreTerm val32(CoreTerm x) { return pr(Prim::Val{true, 32}, {std::move(x)}); }
CoreTerm wrap32(CoreTerm x) { return pr(Prim::Wrap{true, 32}, {std::move(x)}); }
CoreTerm add(CoreTerm a, CoreTerm b) { return pr(Core::prim(Prim::Op::add), {std::move(a), std::move(b)}); }

// f_i = \a -> \b -> let c = val a in wrap (c + val b) * ...: two wraps per function.
CoreTerm program(int n) {
  std::vector<BindingGroup> groups;
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    CoreTerm inner = wrap32(add(v("c" + s), val32(v("b" + s))));
    CoreTerm outer = wrap32(pr(Core::prim(Prim::Op::mul), {val32(inner), val32(v("a" + s))}));
    CoreTerm body = Core::mk(Kind::Let{Sym("c" + s), std::nullopt, val32(v("a" + s)), outer});
    CoreTerm fn = Core::mk(Kind::Lam{Core::written(Sym("a" + s)), std::nullopt,
                                     Core::mk(Kind::Lam{Core::written(Sym("b" + s)), std::nullopt, body})});
    groups.push_back(BindingGroup{false, {CoreBinding{Sym("f" + s), std::nullopt, fn}}});
  }
  return Core::mk(Kind::LetTop{std::move(groups), v("f0")});
}

void BM_program(benchmark::State& state) {
  const CoreTerm p = program(static_cast<int>(state.range(0)));
  const int64_t nodes = Js_simplify::size(p);
  for (auto _ : state) benchmark::DoNotOptimize(Js_simplify::specialize_fixed_width(p));
  state.counters["Mnodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_program)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_wrapped_lets(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  CoreTerm t = add(val32(v("x")), val32(v("y")));
  for (int i = d; i >= 1; --i)
    t = Core::mk(Kind::Let{Sym("l" + std::to_string(i)), std::nullopt, add(v("z"), v("z")), t});
  t = wrap32(t);
  for (auto _ : state) benchmark::DoNotOptimize(Js_simplify::specialize_fixed_width(t));
  // Microseconds per let: the elapsed time over (lets x iterations / 10^6).
  state.counters["per_let_us"] = benchmark::Counter(static_cast<double>(d) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_wrapped_lets)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace fixed_width_bench
