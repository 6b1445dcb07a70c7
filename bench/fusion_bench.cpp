// bench-libs: zorv_optimiser zorv_core
// List fusion. BM_fusion_passes: comprehension fusion then general fusion (for a generator
// target) over generated typed programs of 500 to 4,000 comprehension sites, each a
// two-generator comprehension with a guard. Baseline, measured in the same run: one
// simplify_term call over the same program with empty tables. Targets: both passes within
// 0.5x the baseline ("x_baseline"); time per site ("ns/site") at 4,000 within 1.5x that
// at 500.
// BM_fusion_deep: one comprehension of 10, 100 and 1,000 nested generators whose head uses
// the outermost element: one loop per generator, each taking that element and the source;
// the time per generator ("ns/level") should stay flat.
// BM_interpreter_comprehension: `zorv run` of a three-generator comprehension over 10^6
// elements, fused and with ZORV_NO_COMP_FUSE=1, spawned alternately (best of 3 each);
// "x_faster" is the unfused time over the fused one (target: at least 1.3).
#include "bench_programs.h"

#include <tuple>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "big_stack_main.h"
#include "thread_time.h"
#include "core/unique_binders.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fuse_general.h"
#include "optimiser/fusion_scaffold.h"
#include "optimiser/js_simplify.h"
#include "best_in_turn.h"
#include "run_with_switch.h"

namespace fusion_bench {

namespace {

using namespace zorv;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm ap(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm lam(const std::string& x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), {}, std::move(body)});
}
CoreTerm con(const std::string& key, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Con{Sym(key), std::move(args)});
}
CoreTerm prim(Prim::Op op, CoreTerm a, CoreTerm b) {
  return Core::mk(Kind::Prim{Core::prim(op), {std::move(a), std::move(b)}});
}
CorePattern pv(const std::string& n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}); }
CorePattern pc(const std::string& key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}

// The bind selected out of the List monad's dictionary, applied to a source and a lambda.
CoreTerm list_bind(CoreTerm src, const std::string& x, CoreTerm body) {
  CoreTerm sel = Core::mk(Kind::Case{v("$dict_Monad_List"),
                                     {CaseArm{pc("$MkDict_Monad", {pv("m"), Core::mk_pat(Pat::Wild{})}), v("m")}},
                                     Case_origin::Kind::Fabricated});
  return ap(ap(sel, std::move(src)), lam(x, std::move(body)));
}

// f_i = \xs ys -> [x * y | x <- xs, y <- ys, x < y], each site with its own names.
CoreBinding site(int i) {
  std::string s = std::to_string(i);
  std::string xs = "xs" + s, ys = "ys" + s, x = "x" + s, y = "y" + s;
  CoreTerm guard = Core::mk(
      Kind::Case{prim(Prim::Op::lt, v(x), v(y)),
                 {CaseArm{pc("True"), con("::", {prim(Prim::Op::mul, v(x), v(y)), con("Nil", {})})},
                  CaseArm{pc("False"), con("Nil", {})}},
                 Case_origin::Kind::Written});
  return {Sym("f" + s), std::nullopt, lam(xs, lam(ys, list_bind(v(xs), x, list_bind(v(ys), y, guard))))};
}

CoreTerm program(int n) {
  std::vector<BindingGroup> groups;
  groups.push_back(BindingGroup{false, {{Sym("$dict_Monad_List"), std::nullopt, con("$MkDict_Monad", {v("a"), v("b")})}}});
  for (int i = 0; i < n; ++i) groups.push_back(BindingGroup{false, {site(i)}});
  return Core::mk(Kind::LetTop{std::move(groups), v("f0")});
}

double seconds_of(const std::function<void()>& f) {
  double start = thread_seconds();
  f();
  return thread_seconds() - start;
}

void BM_fusion_passes(benchmark::State& state) {
  const int n = int(state.range(0));
  CoreTerm p = program(n);
  Fuse_general::settings().backend_target = 2;
  Js_simplify::InlineDefs defs, dicts;
  Js_simplify::NameTable lambdas;
  Js_simplify::DictFields fields;
  double base = 1e9;
  for (int rep = 0; rep < 5; ++rep)
    base = std::min(base, seconds_of([&] {
                      benchmark::DoNotOptimize(Js_simplify::simplify_term(defs, dicts, fields, lambdas, 12, p));
                    }));
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    Unique_binders::set_counter(0);
    total += seconds_of([&] { benchmark::DoNotOptimize(Fuse_general::run(Comp_fuse::run(p))); });
    ++runs;
  }
  const double mean = total / double(runs);
  // the two passes apart, and the result's release apart (included above)
  Unique_binders::set_counter(0);
  CoreTerm fused;
  const double comp = seconds_of([&] { fused = Comp_fuse::run(p); });
  const double general = seconds_of([&] { benchmark::DoNotOptimize(Fuse_general::run(fused)); });
  const double release = seconds_of([&] { fused = CoreTerm(); });
  state.counters["comp_x"] = comp / base;
  state.counters["general_x"] = general / base;
  state.counters["release_x"] = release / base;
  const double sized = seconds_of([&] { benchmark::DoNotOptimize(Js_simplify::size(p)); });
  state.counters["size_x"] = sized / base;
  const double began = seconds_of([&] { benchmark::DoNotOptimize(Fusion::begin(p)); });
  state.counters["begin_x"] = began / base;
  state.counters["ns/site"] = mean * 1e9 / double(n);
  state.counters["x_baseline"] = mean / base;
}

void BM_fusion_deep(benchmark::State& state) {
  const int depth = int(state.range(0));
  CoreTerm body = con("::", {v("x0"), con("Nil", {})});
  for (int k = depth - 1; k >= 0; --k) body = list_bind(v("xs"), "x" + std::to_string(k), body);
  std::vector<BindingGroup> groups;
  groups.push_back(BindingGroup{false, {{Sym("$dict_Monad_List"), std::nullopt, con("$MkDict_Monad", {v("a"), v("b")})}}});
  groups.push_back(BindingGroup{false, {{Sym("f"), std::nullopt, lam("xs", body)}}});
  CoreTerm p = Core::mk(Kind::LetTop{std::move(groups), v("f")});
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    Unique_binders::set_counter(0);
    total += seconds_of([&] { benchmark::DoNotOptimize(Comp_fuse::run(p)); });
    ++runs;
  }
  state.counters["ns/level"] = total / double(runs) * 1e9 / double(depth);
}

void BM_interpreter_comprehension(benchmark::State& state) {
#ifdef ZORV_BENCH_BINARY_DIR
  const std::string zorv = ZORV_BENCH_BINARY_DIR "/bin/zorv";
#else
  const std::string zorv = "build/bin/zorv";
#endif
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp ? tmp : "/tmp") + "/zorv_fusion_bench_" + std::to_string(getpid()) + ".zorv";
  std::ofstream(file) << "triples : Int -> List Int\n"
                         "triples n = [x * 10000 + y * 100 + z | x <- [1..n], y <- [1..n], z <- [1..n], x + y > z]\n\n"
                         "main : IO ()\nmain = print (List.length (triples 100))\n";
  double fused = 0, unfused = 0;
  for (auto _ : state) {
    std::tie(fused, unfused) =
        best_in_turn(3, [&] { return run_with_switch_ms(zorv, file, "ZORV_NO_COMP_FUSE", false); },
                     [&] { return run_with_switch_ms(zorv, file, "ZORV_NO_COMP_FUSE", true); });
    if (fused < 0 || unfused < 0) state.SkipWithError("zorv run failed");
  }
  std::remove(file.c_str());
  state.counters["fused_ms"] = fused;
  state.counters["unfused_ms"] = unfused;
  state.counters["x_faster"] = unfused / fused;
}

BENCHMARK(BM_fusion_passes)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fusion_deep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interpreter_comprehension)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace fusion_bench
