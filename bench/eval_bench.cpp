// bench-libs: zorv_eval
// The evaluation machine on hand-built Core: nfib 27 (target: 100 M steps/s), a 10^7 tail
// loop, building and summing a 10^6 list, 10^6 state-handler operations and 10^5 fiber
// yields. Each case also runs at half size: items/s must stay flat (linear in n).
#include "bench_programs.h"

#include "../tests/eval/core_build.h"
#include "eval/eval.h"

namespace zorv {
namespace eval_bench_cases {

using namespace core_build;
using Op = Prim::Op;

CoreTerm tail_loop(int64_t n) {
  CoreTerm body = if_(eq(var("n"), int_(0)), var("acc"), app(var("loop"), sub(var("n"), int_(1)), add(var("acc"), int_(1))));
  return top({{"loop", lam("n", lam("acc", body))}}, app(var("loop"), int_(n), int_(0)));
}
// build n = if n == 0 then [] else n :: build (n - 1); sum of it by a tail loop.
CoreTerm list_sum(int64_t n) {
  CoreTerm build = lam("n", if_(eq(var("n"), int_(0)), con("Nil"), con("::", {var("n"), app(var("build"), sub(var("n"), int_(1)))})));
  CoreTerm sum = lam("l", lam("acc", case_(var("l"), {{pcon("Nil"), var("acc")},
                                                      {pcon("::", {pvar("h"), pvar("t")}), app(var("sum"), var("t"), add(var("acc"), var("h")))}})));
  return top({{"build", build}, {"sum", sum}}, app(var("sum"), app(var("build"), int_(n)), int_(0)));
}
// count n = do { s <- get; put (s + 1); if n == 0 then s else count (n - 1) } under a
// handler that threads the state through a function.
CoreTerm state_ops(int64_t n) {
  CoreTerm get = prim(perform("St", "get", 0), {});
  auto put = [](CoreTerm v) { return prim(perform("St", "put", 1), {v}); };
  CoreTerm count = lam("n", do_({bind(pvar("s"), get), expr(put(add(var("s"), int_(1)))),
                                 expr(if_(eq(var("n"), int_(0)), var("s"), app(var("count"), sub(var("n"), int_(1)))))}));
  CoreTerm h = handle(app(var("count"), int_(n)),
                      {clause("St", "get", {}, "k", lam("st", app(app(var("k"), var("st")), var("st")))),
                       clause("St", "put", {"v"}, "k", lam("st", app(app(var("k"), con("Unit")), var("v"))))},
                      {{"r", lam("st", var("r"))}});
  return top({{"count", count}}, app(h, int_(0)));
}
// Two fibers yielding n times each.
CoreTerm fiber_yields(int64_t n) {
  CoreTerm y = prim(perform("Concur", "__yield", 0), {});
  CoreTerm spin = lam("n", if_(eq(var("n"), int_(0)), do_({}), do_({expr(y), expr(app(var("spin"), sub(var("n"), int_(1))))})));
  CoreTerm main = lam("u", do_({bind(pwild(), prim(perform("Concur", "spawn", 1), {lam("v", app(var("spin"), int_(n)))})),
                                expr(app(var("spin"), int_(n)))}));
  return top({{"spin", spin}}, prim(Op::runConcur, {main}));
}

void run_case(benchmark::State& state, CoreTerm (*make)(int64_t), int64_t n, int64_t items) {
  CoreTerm prog = make(n);
  int64_t steps = 0;
  for (auto _ : state) {
    int64_t left = 0;
    auto r = Eval::eval(prog, Eval::default_limits(), &left);
    if (!r.ok()) state.SkipWithError(r.error().key.c_str());
    steps += unlimited - left;
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_nfib(benchmark::State& s) { run_case(s, nfib, s.range(0), 1); }
BENCHMARK(BM_nfib)->Arg(26)->Arg(27)->Unit(benchmark::kMillisecond);
void BM_tail_loop(benchmark::State& s) { run_case(s, tail_loop, s.range(0), s.range(0)); }
BENCHMARK(BM_tail_loop)->Arg(5000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
void BM_list_sum(benchmark::State& s) { run_case(s, list_sum, s.range(0), s.range(0)); }
BENCHMARK(BM_list_sum)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
void BM_state_ops(benchmark::State& s) { run_case(s, state_ops, s.range(0), s.range(0)); }
BENCHMARK(BM_state_ops)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
void BM_fiber_yields(benchmark::State& s) { run_case(s, fiber_yields, s.range(0), s.range(0)); }
BENCHMARK(BM_fiber_yields)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace eval_bench_cases
}  // namespace zorv

BENCHMARK_MAIN();
