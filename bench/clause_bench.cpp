// bench-libs: zorv_clauses zorv_loader
// The clause analysis's reasoning layer.
// BM_rebuild: a generated program of 1,000 multi-equation functions (half with guards that
// fall through, so cut into guard-cascade bindings) is compiled once; the benchmark times
// indexing its bindings and rebuilding every function's equations, against type checking
// the same program in the same run (the checker's share of the stage driver's phase clock;
// `x_check`, the best of three of each; target at most 0.2). BM_meet_deep: two rows whose
// patterns are nested 10, 100 and 1,000 deep, and BM_norm_deep: a term nested as deep
// (`per_level_us` must stay flat). BM_norm_sum and BM_norm_unfold: normalising a balanced
// sum of N literal and variable leaves, and unfolding a recursive length over a list
// literal of N elements, N doubling (`per_item_us` must stay flat).
#include "bench_programs.h"

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "thread_time.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "loader/prelude_load.h"
#include "clauses/clause_meet.h"
#include "clauses/clause_reduce.h"
#include "clauses/clause_term.h"
#include "clauses/clauses.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "pipeline/clause_sites.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"

namespace clause_bench {

using namespace zorv;

namespace {

// 1,000 multi-equation functions: per block, one of three equations over an Int and a list,
// and one of three equations whose first two have guards that can fall through.
std::string program(int functions) {
  std::string s;
  for (int i = 0; 2 * i < functions; ++i) {
    const std::string n = std::to_string(i);
    s += "pick" + n + " : Int -> List Int -> Int\n";
    s += "pick" + n + " 0 Nil = " + n + "\n";
    s += "pick" + n + " k (x :: xs) = k + x\n";
    s += "pick" + n + " k xs = k\n";
    s += "sign" + n + " : Int -> Int\n";
    s += "sign" + n + " x | x > " + n + " = 1\n";
    s += "sign" + n + " x | x < 0 = 2\n";
    s += "sign" + n + " _ = 0\n";
  }
  s += "main : Int\nmain = pick0 1 [sign0 2]\n";
  return s;
}

// Compiles `text` unoptimised through the stage driver with its phase clock on, and reads
// the type checker's share from the "[phases]" lines: the processor time between the end of
// elaboration and the end of typing. Gives -1 when the program does not compile.
double compile_reading_check(const CompileEnv& env, const std::string& text, CoreTerm* program) {
  setenv("ZORV_PHASES", "1", 1);
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* lines = std::tmpfile();
  dup2(fileno(lines), 2);
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  Pipeline::CompileResult compiled = Pipeline::compile_program(env, "bench.zorv", text, settings);
  Pipeline::take_warnings();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  unsetenv("ZORV_PHASES");
  std::rewind(lines);
  double elaborated = -1, typed = -1;
  char line[512];
  while (std::fgets(line, sizeof line, lines)) {
    char label[64];
    double ms = 0;
    if (std::sscanf(line, "[phases] %63s %lf ms", label, &ms) != 2) continue;
    if (std::string(label) == "elaboration") elaborated = ms;
    if (std::string(label) == "typage") typed = ms;
  }
  std::fclose(lines);
  if (!compiled.ok() || elaborated < 0 || typed < 0) return -1;
  if (program) *program = compiled.value().program;
  return (typed - elaborated) / 1e3;
}

void BM_rebuild(benchmark::State& state) {
  const int functions = static_cast<int>(state.range(0));
  const std::string text = program(functions);
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) {
    state.SkipWithError("the catalogue does not load");
    return;
  }
  const CompileEnv env = Cli::load_env(catalog.value(), {});
  CoreTerm prog;
  if (compile_reading_check(env, text, &prog) < 0) {
    state.SkipWithError("the generated program does not compile");
    return;
  }
  const std::vector<Clause_sites::ClauseGroup> groups = Clause_sites::of_last();
  int recognised = 0;
  auto rebuild_seconds = [&] {
    const double t0 = thread_seconds();
    const Clauses::Bindings bindings = Clauses::collect_bindings(prog);
    const Clauses::Types types = Clauses::collect_types(prog);
    recognised = 0;
    for (const Clause_sites::ClauseGroup& g : groups)
      recognised += std::holds_alternative<Clauses::ClauseFn>(Clauses::rebuild(bindings, types, g));
    return thread_seconds() - t0;
  };
  for (auto _ : state) benchmark::DoNotOptimize(rebuild_seconds());
  auto [rebuild, check] = best_in_turn(3, rebuild_seconds, [&] { return compile_reading_check(env, text, nullptr); });
  state.counters["groups"] = double(groups.size());
  state.counters["recognised"] = recognised;
  state.counters["rebuild_ms"] = rebuild * 1e3;
  if (check > 0) {
    state.counters["check_ms"] = check * 1e3;
    state.counters["x_check"] = rebuild / check;
  }
}
BENCHMARK(BM_rebuild)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Just^depth x against Just^depth (Just 1) and Just^depth _ .
CorePattern nested(int depth, CorePattern inner) {
  for (int i = 0; i < depth; ++i) inner = Core::mk_pat(Pat::Con{Sym("Maybe,Just"), {inner}});
  return inner;
}

void BM_meet_deep(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const CorePattern one = Core::mk_pat(Pat::IntLit{Big_int(1)});
  const std::vector<CorePattern> left{nested(depth, Core::mk_pat(Pat::Var{Core::written(Sym("x"))})),
                                      nested(depth, Core::mk_pat(Pat::Wild{}))};
  const std::vector<CorePattern> right{nested(depth, Core::mk_pat(Pat::Con{Sym("Maybe,Just"), {one}})),
                                       nested(depth, one)};
  for (auto _ : state) {
    Clause_meet::Rows r = Clause_meet::rows(left, right);
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_level_us"] = benchmark::Counter(
      double(depth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_meet_deep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

CoreTerm lit(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm add(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {a, b}}); }

// A balanced sum of n leaves: literals, every eighth a variable (so the sum stays a term).
CoreTerm balanced(int from, int n) {
  if (n == 1) return from % 8 == 0 ? Core::mk(Kind::Var{Sym("v")}) : lit(from);
  return add(balanced(from, n / 2), balanced(from + n / 2, n - n / 2));
}

void BM_norm_sum(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const CoreTerm t = balanced(1, n);
  const DataEnv env = Core::empty_data_env();
  Clause_reduce::ReducerState st = Clause_reduce::make(env, {}, 0);
  for (auto _ : state) {
    Clause_reduce::reset(st, 1000000000);
    benchmark::DoNotOptimize(Clause_reduce::look(st, t));
  }
  state.counters["per_item_us"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_norm_sum)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// Just (Just (... (1 + 2) ...)) nested depth deep, each level also holding a foldable sum:
// 10 and 100 levels are normalised whole, 1,000 stops at the depth bound.
void BM_norm_deep(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  CoreTerm t = add(lit(1), lit(2));
  for (int i = 0; i < depth; ++i) t = Core::mk(Kind::Con{Sym("Pair"), {add(lit(i), lit(1)), t}});
  const DataEnv env = Core::empty_data_env();
  Clause_reduce::ReducerState st = Clause_reduce::make(env, {}, 0);
  for (auto _ : state) {
    Clause_reduce::reset(st, 1000000000);
    benchmark::DoNotOptimize(Clause_reduce::look(st, t));
  }
  state.counters["per_level_us"] = benchmark::Counter(
      double(depth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_norm_deep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// len = \l -> case l of Nil -> 0; (_ :: xs) -> 1 + len xs, on a list literal of n elements
// (each unfolding nests the normaliser three levels deeper: n stays below a third of the
// depth bound, so that the whole list is unfolded).
void BM_norm_unfold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const CorePattern xs = Core::mk_pat(Pat::Var{Core::written(Sym("xs"))});
  const CoreTerm len_body = Core::mk(Kind::Case{
      Core::mk(Kind::Var{Sym("l")}),
      {CaseArm{Core::mk_pat(Pat::Con{Sym("List,Nil"), {}}), lit(0)},
       CaseArm{Core::mk_pat(Pat::Con{Sym("List,::"), {Core::mk_pat(Pat::Wild{}), xs}}),
               add(lit(1), Core::mk(Kind::App{Core::mk(Kind::Var{Sym("len")}), Core::mk(Kind::Var{Sym("xs")})}))}},
      Case_origin::Kind::Written});
  const CoreTerm len = Core::mk(Kind::Lam{Core::written(Sym("l")), std::nullopt, len_body});
  CoreTerm list = Core::mk(Kind::Con{Sym("List,Nil"), {}});
  for (int i = 0; i < n; ++i) list = Core::mk(Kind::Con{Sym("List,::"), {lit(i), list}});
  const CoreTerm call = Core::mk(Kind::App{Core::mk(Kind::Var{Sym("len")}), list});
  const DataEnv env = Core::empty_data_env();
  Clause_reduce::ReducerState st =
      Clause_reduce::make(env, {BindingGroup{true, {CoreBinding{Sym("len"), std::nullopt, len}}}}, 0);
  std::string normal;
  for (auto _ : state) {
    Clause_reduce::reset(st, 1000000000);
    CoreTerm r = Clause_reduce::look(st, call);
    benchmark::DoNotOptimize(r);
    if (normal.empty()) normal = Clause_term::pp(r);
  }
  if (normal != std::to_string(n)) state.SkipWithError(("not unfolded to the end: " + normal).c_str());
  state.counters["per_item_us"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_norm_unfold)->Arg(40)->Arg(80)->Arg(160)->Arg(320)->Unit(benchmark::kMicrosecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace clause_bench
