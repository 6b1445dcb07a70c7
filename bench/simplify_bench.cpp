// bench-libs: zorv_optimiser zorv_core
// The middle end's whole-program passes on generated programs of 10^3, 10^4 and 10^5
// top-level functions with bodies of bounded size (lets, a known-constructor case, a
// dictionary selection, a small lambda applied): simplify_term (one call, empty tables,
// threshold 12), keep_reached and analyze. Each reports nodes per second (target 10 M/s
// per simplifier pass); time must stay linear in the number of functions. The baseline is
// Js_simplify::size over the same program (one plain walk). A single body of nested lets
// (depth 10 .. 10^4, each let using the previous one) shows how one deep body grows.
#include "bench_programs.h"

#include <string>

#include "big_stack_main.h"
#include "core/unique_binders.h"
#include "optimiser/binding_audit.h"
#include "optimiser/js_simplify.h"

namespace simplify_bench {

namespace {

using namespace zorv;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm lit(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm ap(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm plus(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {std::move(a), std::move(b)}}); }
CorePattern pv(const std::string& n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}); }

// f_i = \x -> let a = x + i in
//         case Pair a x of Pair p q ->
//           case dict of $MkDict_Num m _ -> (\z -> z + p) (m (f_{i-1} q))
CoreTerm function_body(int i) {
  std::string s = std::to_string(i);
  std::string x = "x" + s, a = "a" + s, p = "p" + s, q = "q" + s, m = "m" + s, z = "z" + s;
  CoreTerm prev = i > 0 ? ap(v("f" + std::to_string(i - 1)), v(q)) : v(q);
  CoreTerm small = Core::mk(Kind::Lam{Core::written(Sym(z)), std::nullopt, plus(v(z), v(p))});
  CoreTerm inner = ap(small, ap(v(m), prev));
  CoreTerm sel = Core::mk(Kind::Case{v("dict"),
                                     {CaseArm{Core::mk_pat(Pat::Con{Sym("$MkDict_Num"), {pv(m), Core::mk_pat(Pat::Wild{})}}), inner}},
                                     Case_origin::Kind::Written});
  CoreTerm known = Core::mk(Kind::Case{Core::mk(Kind::Con{Sym("Pair"), {v(a), v(x)}}),
                                       {CaseArm{Core::mk_pat(Pat::Con{Sym("Pair"), {pv(p), pv(q)}}), sel}},
                                       Case_origin::Kind::Written});
  CoreTerm let = Core::mk(Kind::Let{Sym(a), std::nullopt, plus(v(x), lit(i)), known});
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, let});
}

CoreTerm program(int n) {
  std::vector<BindingGroup> groups;
  for (int i = 0; i < n; ++i) groups.push_back(BindingGroup{false, {CoreBinding{Sym("f" + std::to_string(i)), std::nullopt, function_body(i)}}});
  groups.push_back(BindingGroup{false, {CoreBinding{Sym("dead"), std::nullopt, lit(0)}}});
  return Core::mk(Kind::LetTop{std::move(groups), ap(v("f" + std::to_string(n - 1)), lit(1))});
}

// let x1 = x0 + 1 in let x2 = x1 + 2 in ... x_depth
CoreTerm let_chain(int depth) {
  CoreTerm t = v("x" + std::to_string(depth));
  for (int i = depth; i >= 1; --i)
    t = Core::mk(Kind::Let{Sym("x" + std::to_string(i)), std::nullopt, plus(v("x" + std::to_string(i - 1)), lit(i)), t});
  return t;
}

void report(benchmark::State& state, int64_t nodes) {
  state.counters["nodes"] = double(nodes);
  state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_size_baseline(benchmark::State& state) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = 0;
  for (auto _ : state) nodes = Js_simplify::size(p);
  report(state, nodes);
}

void BM_simplify_term(benchmark::State& state) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  Js_simplify::InlineDefs defs;
  Js_simplify::InlineDefs dict_vars;
  Js_simplify::NameTable evaluated;
  Js_simplify::DictFields fields;
  int64_t passes = 0;
  for (auto _ : state) {
    Unique_binders::begin_unit();
    benchmark::DoNotOptimize(Js_simplify::simplify_term(defs, dict_vars, fields, evaluated, 12, p));
    passes = Js_simplify::last_run().passes;
  }
  // nodes per second per pass
  state.counters["passes"] = double(passes);
  report(state, nodes * passes);
}

void BM_keep_reached(benchmark::State& state) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  for (auto _ : state) benchmark::DoNotOptimize(Binding_audit::keep_reached(p));
  report(state, nodes);
}

void BM_analyze(benchmark::State& state) {
  CoreTerm p = program(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  for (auto _ : state) benchmark::DoNotOptimize(Binding_audit::analyze(nullptr, p));
  report(state, nodes);
}

void BM_simplify_let_chain(benchmark::State& state) {
  CoreTerm p = let_chain(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  Js_simplify::InlineDefs defs;
  Js_simplify::InlineDefs dict_vars;
  Js_simplify::NameTable evaluated;
  Js_simplify::DictFields fields;
  for (auto _ : state)
    benchmark::DoNotOptimize(Js_simplify::simplify_term(defs, dict_vars, fields, evaluated, 12, p));
  report(state, nodes);
}

void BM_analyze_let_chain(benchmark::State& state) {
  CoreTerm p = let_chain(int(state.range(0)));
  int64_t nodes = Js_simplify::size(p);
  for (auto _ : state) benchmark::DoNotOptimize(Binding_audit::analyze(nullptr, p));
  report(state, nodes);
}

BENCHMARK(BM_size_baseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_simplify_term)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_keep_reached)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_simplify_let_chain)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze_let_chain)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace simplify_bench
