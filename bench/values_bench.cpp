// bench-libs: zorv_eval
// Interpreter values. Small-Int + - * < through Prims::exec_prim against a plain int64 loop
// (target: 100 M ops/s, no heap bytes per op); printing and comparing lists of 125k..1M
// elements and walking 128 KiB..1 MiB strings with strTail (items/s must stay flat: linear).
#include "bench_programs.h"

#include <string>
#include <vector>

#include "eval/pp_value.h"
#include "eval/prims.h"
#include "eval/spec_equal.h"
#include "eval/value.h"

namespace zorv {
namespace {

using Prim::Op;

// The plain-integer yardstick for BM_SmallIntPrims: the same four operations on the same operands,
// so the two items-per-second figures compare directly. One outer pass counts 4 x 1000 = 4000
// items.
void BM_Baseline_Int64Loop(benchmark::State& state) {
  int64_t acc = 1;
  for (auto _ : state) {
    for (int64_t i = 0; i < 1000; ++i) {
      acc = acc + i;
      acc = acc - 3;
      // Multiplying by 1 keeps acc small: an outer pass adds 499,500 - 3,000 = 496,500, and acc
      // carries over into the next pass.
      acc = acc * 1;
      benchmark::DoNotOptimize(acc < i);
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_Baseline_Int64Loop);

void BM_SmallIntPrims(benchmark::State& state) {
  const CorePrim add = Core::prim(Op::add), sub = Core::prim(Op::sub), mul = Core::prim(Op::mul), lt = Core::prim(Op::lt);
  Value acc = Value::int_(1);
  // Read after the setup, so that only allocation inside the loop reaches heap_bytes_per_op.
  size_t before = Gc_heap::total_allocated();
  for (auto _ : state) {
    for (int64_t i = 0; i < 1000; ++i) {
      Value args[2] = {acc, Value::int_(i)};
      acc = Prims::exec_prim(Span::none, add, args).value();
      Value a2[2] = {acc, Value::int_(3)};
      acc = Prims::exec_prim(Span::none, sub, a2).value();
      Value a3[2] = {acc, Value::int_(1)};
      acc = Prims::exec_prim(Span::none, mul, a3).value();
      Value a4[2] = {acc, Value::int_(i)};
      benchmark::DoNotOptimize(Prims::exec_prim(Span::none, lt, a4).value());
    }
  }
  state.SetItemsProcessed(state.iterations() * 4000);
  state.counters["heap_bytes_per_op"] =
      double(Gc_heap::total_allocated() - before) / double(state.iterations() * 4000);
}
BENCHMARK(BM_SmallIntPrims);

// Builds 0, 1, ..., n-2, last from the tail forwards, one cons per element; int_list(4, 0) is 0,
// 1, 2, 0, and n = 0 gives Nil.
Value int_list(int64_t n, int64_t last) {
  Value xs = Value::nil();
  for (int64_t i = n - 1; i >= 0; --i) xs = Value::cons(Value::int_(i == n - 1 ? last : i), xs);
  return xs;
}

void BM_PrintList(benchmark::State& state) {
  Value xs = int_list(state.range(0), 0);
  for (auto _ : state) benchmark::DoNotOptimize(Pp_value::to_string(xs).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Range keeps both ends and fills in powers of two between them: 125000, 131072, 262144, 524288,
// 1000000.
BENCHMARK(BM_PrintList)->RangeMultiplier(2)->Range(125000, 1000000)->Unit(benchmark::kMillisecond);

void BM_CompareList(benchmark::State& state) {
  // Two separately built lists with equal elements, so no difference ends the comparison before
  // the last cell.
  Value xs = int_list(state.range(0), 0), ys = int_list(state.range(0), 0);
  for (auto _ : state) benchmark::DoNotOptimize(Spec_equal::val_equal(xs, ys).index());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompareList)->RangeMultiplier(2)->Range(125000, 1000000)->Unit(benchmark::kMillisecond);

// One strTail call per character until the string is empty. If each call copied the remainder, the
// walk would be quadratic and items/s would halve with each doubling.
void BM_StrTailWalk(benchmark::State& state) {
  Value s = Value::str(std::string(size_t(state.range(0)), 'a'));
  const CorePrim tail = Core::prim(Op::strTail);
  for (auto _ : state) {
    // Every pass restarts from the full string; only t is shortened.
    Value t = s;
    while (!t.as_str().empty()) t = Prims::exec_prim(Span::none, tail, std::span<const Value>(&t, 1)).value();
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrTailWalk)->RangeMultiplier(2)->Range(1 << 17, 1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv

BENCHMARK_MAIN();
