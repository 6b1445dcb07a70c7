// bench-libs: zorv_loader zorv_pipeline zorv_optimiser zorv_eval zorv_core
// The rest of the middle end.
// BM_spec_recursive: recursive specialisation over generated typed programs of 1,000 to
// 4,000 recursive functions, each called with a known function. Baseline, measured in the
// same run: one optimize (the pipeline's, dictionary specialisation off) of the same program,
// already simplified ("x_optimize") and as generated ("x_optimize_raw"); "walk_x" is the pass
// without its closing simplification. Targets: the pass (its closing
// simplification included) within 1.5x the baseline ("x_optimize"); time per function
// ("ns/fn") at 4,000 within 1.5x that at 1,000.
// BM_spec_deep: one recursive function called with a closed lambda whose body nests 10, 100
// and 1,000 lets (classification, canonical key, hoisting and the copy walk all see the whole
// lambda): the time per level ("ns/level") should stay flat.
// BM_ctfe_share: `check` of examples/hello.zorv in this process; "share" is the part of the
// whole compilation spent in compile-time evaluation (target: at most 0.2).
// BM_ctfe_constants: compile-time evaluation of programs with 50, 100 and 200 eligible
// constants; "ms/const" should stay flat (growth at most linear).
// BM_interpreter_foldl: `zorv run` of a foldl over a known function, specialised and with
// ZORV_NO_SPEC_RECURSIVE=1, spawned alternately (best of 3 each); "x_faster" is the
// unspecialised time over the specialised one (target: at least 1.2).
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
#include "loader/prelude_load.h"
#include "core/unique_binders.h"
#include "errors/catalog.h"
#include "optimiser/spec_recursive.h"
#include "pipeline/compile.h"
#include "pipeline/ctfe.h"
#include "pipeline/derogations.h"
#include "pipeline/middle_end.h"
#include "support/text.h"
#include "thread_time.h"
#include "best_in_turn.h"
#include "pipeline/pipeline.h"
#include "run_with_switch.h"

namespace middle_end_bench {

namespace {

using namespace zorv;

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm ap(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm lam(const std::string& x, CoreTerm body) { return Core::mk(Kind::Lam{Core::written(Sym(x)), {}, std::move(body)}); }
CoreTerm con(const std::string& key, std::vector<CoreTerm> args) { return Core::mk(Kind::Con{Sym(key), std::move(args)}); }
CoreTerm num(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm add(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {std::move(a), std::move(b)}}); }
CorePattern pv(const std::string& n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}); }
CorePattern pc(const std::string& key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}

// walk_i = \f xs -> case xs of Nil -> Nil; Cons y ys -> Cons (f y) (walk_i f ys)
CoreTerm walker(const std::string& s) {
  const std::string w = "walk" + s, f = "f" + s, xs = "xs" + s, y = "y" + s, ys = "ys" + s;
  return lam(f, lam(xs, Core::mk(Kind::Case{
                            v(xs),
                            {CaseArm{pc("Nil"), con("Nil", {})},
                             CaseArm{pc("Cons", {pv(y), pv(ys)}), con("Cons", {ap(v(f), v(y)), ap(ap(v(w), v(f)), v(ys))})}},
                            Case_origin::Kind::Written})));
}

// n recursive functions, each with its own step function, all called from the body.
CoreTerm program(int n) {
  std::vector<BindingGroup> groups;
  std::vector<CoreTerm> calls;
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    groups.push_back(BindingGroup{true, {{Sym("walk" + s), std::nullopt, walker(s)}}});
    groups.push_back(BindingGroup{false, {{Sym("step" + s), std::nullopt, lam("x" + s, add(v("x" + s), num(i)))}}});
    calls.push_back(ap(ap(v("walk" + s), v("step" + s)), v("input")));
  }
  return Core::mk(Kind::LetTop{std::move(groups), con("Tuple", std::move(calls))});
}

double seconds_of(const std::function<void()>& f) {
  double start = thread_seconds();
  f();
  return thread_seconds() - start;
}
// Wall time: compile-time evaluation probes in a child process, whose processor time the
// thread's clock does not see.
double wall_seconds_of(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_spec_recursive(benchmark::State& state) {
  const int n = int(state.range(0));
  CoreTerm p = program(n);
  // the pass runs after the simplifier: measure both on the simplified program
  Unique_binders::set_counter(0);
  CoreTerm simplified = Middle_end::optimize(p, Opt_level::balanced);
  double base = 1e9;
  for (int rep = 0; rep < 3; ++rep)
    base = std::min(base, seconds_of([&] { benchmark::DoNotOptimize(Middle_end::optimize(simplified, Opt_level::balanced)); }));
  double raw = 1e9;
  for (int rep = 0; rep < 3; ++rep)
    raw = std::min(raw, seconds_of([&] { benchmark::DoNotOptimize(Middle_end::optimize(p, Opt_level::balanced)); }));
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, seconds_of([&] { benchmark::DoNotOptimize(Middle_end::spec_recursive(simplified, Opt_level::balanced)); }));
  }
  state.counters["x_optimize_raw"] = best / raw;
  Spec_recursive::Options walk_only;
  walk_only.dicts = false;
  walk_only.post = [](const CoreTerm& t) { return t; };
  const double walk = seconds_of([&] { benchmark::DoNotOptimize(Spec_recursive::run(simplified, walk_only)); });
  state.counters["x_optimize"] = best / base;
  state.counters["walk_x"] = walk / base;
  state.counters["ns/fn"] = best * 1e9 / double(n);
}

void BM_spec_deep(benchmark::State& state) {
  const int depth = int(state.range(0));
  CoreTerm body = v("z0");
  for (int k = depth; k >= 1; --k)
    body = Core::mk(Kind::Let{Sym("z" + std::to_string(k - 1)), {}, add(v("x"), num(k)), std::move(body)});
  std::vector<BindingGroup> groups;
  groups.push_back(BindingGroup{true, {{Sym("walk"), std::nullopt, walker("")}}});
  CoreTerm p = Core::mk(Kind::LetTop{std::move(groups), ap(ap(v("walk"), lam("x", body)), v("input"))});
  Spec_recursive::Options walk_only;
  walk_only.post = [](const CoreTerm& t) { return t; };
  double best = 1e9;
  for (auto _ : state) best = std::min(best, seconds_of([&] { benchmark::DoNotOptimize(Spec_recursive::run(p, walk_only)); }));
  state.counters["ns/level"] = best * 1e9 / double(depth);
}

// The middle end of the pipeline on an unoptimised compilation, up to compile-time
// evaluation; what fold then receives.
struct Prepared {
  CoreTerm before_fold;
  DataEnv data;
};
const CompileEnv& env() {
  static const CompileEnv e = [] {
    errors::Catalog catalog = errors::Catalog::load(errors::Locale::En).value();
    return Cli::load_env(catalog, {});
  }();
  return e;
}
Prepared prepare(const std::string& file, const std::string& text) {
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  auto r = Pipeline::compile_program(env(), file, text, settings);
  Pipeline::take_warnings();
  if (!r.ok()) return {};
  const Opt_level level = Opt_level::balanced;
  CoreTerm t = Middle_end::keep_reached(r.value().program, false);
  t = Middle_end::fuse_general(Middle_end::comp_fuse(t));
  t = Middle_end::optimize(t, level);
  t = Middle_end::spec_recursive(t, level);
  t = Middle_end::select_array_repr(Middle_end::specialize_fixed_width(t));
  t = Derogations::apply(Middle_end::promote(r.value().data_env, t));
  return {t, r.value().data_env};
}

void BM_ctfe_share(benchmark::State& state) {
  const std::string file = ZORV_BENCH_SOURCE_DIR "/examples/hello.zorv";
  const std::string text = Text::read_file(file).value_or("");
  double whole = 1e9, fold = 1e9;
  for (auto _ : state) {
    whole = std::min(whole, wall_seconds_of([&] {
                       auto r = Pipeline::compile_program(env(), file, text);
                       Pipeline::take_warnings();
                       benchmark::DoNotOptimize(r);
                     }));
    Prepared p = prepare(file, text);
    fold = std::min(fold, wall_seconds_of([&] { benchmark::DoNotOptimize(Ctfe::fold(p.data, p.before_fold)); }));
  }
  state.counters["check_ms"] = whole * 1e3;
  state.counters["fold_ms"] = fold * 1e3;
  state.counters["share"] = fold / whole;
}

void BM_ctfe_constants(benchmark::State& state) {
  const int n = int(state.range(0));
  std::string text;
  std::string sum = "0";
  for (int i = 0; i < n; ++i) {
    const std::string c = "c" + std::to_string(i);
    text += c + " : Int\n" + c + " = " + std::to_string(i) + " * 3 + 1\n\n";
    sum += " + " + c;
  }
  text += "main : IO ()\nmain = printLine (show (" + sum + "))\n";
  Prepared p = prepare("constants.zorv", text);
  if (!p.before_fold) {
    state.SkipWithError("the generated program does not compile");
    return;
  }
  double best = 1e9;
  for (auto _ : state) best = std::min(best, wall_seconds_of([&] { benchmark::DoNotOptimize(Ctfe::fold(p.data, p.before_fold)); }));
  state.counters["ms/const"] = best * 1e3 / double(n);
}

void BM_interpreter_foldl(benchmark::State& state) {
  const std::string zorv = ZORV_BENCH_BINARY_DIR "/bin/zorv";
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp ? tmp : "/tmp") + "/zorv_spec_bench_" + std::to_string(getpid()) + ".zorv";
  std::ofstream(file) << "step : Int -> Int -> Int\nstep acc x = acc + x * 2\n\n"
                         "main : IO ()\nmain = printLine (show (foldl step 0 [1..1000000]))\n";
  double spec = 0, plain = 0;
  for (auto _ : state) {
    std::tie(spec, plain) =
        best_in_turn(3, [&] { return run_with_switch_ms(zorv, file, "ZORV_NO_SPEC_RECURSIVE", false); },
                     [&] { return run_with_switch_ms(zorv, file, "ZORV_NO_SPEC_RECURSIVE", true); });
    if (spec < 0 || plain < 0) state.SkipWithError("zorv run failed");
  }
  std::remove(file.c_str());
  state.counters["spec_ms"] = spec;
  state.counters["unspec_ms"] = plain;
  state.counters["x_faster"] = plain / spec;
}

BENCHMARK(BM_spec_recursive)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spec_deep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ctfe_share)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ctfe_constants)->Arg(50)->Arg(100)->Arg(200)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interpreter_foldl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace middle_end_bench
