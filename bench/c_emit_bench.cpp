// bench-libs: zorv_c_backend zorv_cli
// The C generator's preparation (switches, suspended values, let spine, reachability,
// arities, binding analysis, representation tables, registration, target arities), passes
// excluded: the program is compiled and put through the generator's Core passes once, then
// each round times a fresh generator's preparation against `compile_program` on the same
// source (the best of three of each, in turn, thread CPU time).
// BM_wide: N reachable top-level functions, each calling the previous, N from 1,000 to 8,000
// doubling: `per_def_us` must stay flat (within 1.3x). BM_deep: one definition whose body is
// nested 10, 100 and 1,000 deep: `per_level_us` flat. Both: `x_compile`, preparation over
// compilation, at most 0.3.
// BM_cc_*: the expression compiler alone on Core built here (best of three, thread CPU
// time): lets, lambdas (each capturing the outermost parameter), applications of a local
// function and cases nested 10, 100 and 1,000 deep, and a list literal of 10^4, 10^5 and
// 2*10^5 elements: `per_node_ns` must stay flat (within 1.3x) as the size grows. Cases:
// functions of 10 to 2,000 equations over two parameters (per row), the same past the
// decision tree's budget with 1,000 to 4,000 rows (per row, the abandoned tree included), a
// pattern nested 10 to 2,000 deep (per level), and Bool cases nested 5 to 30 deep in
// scrutinee position (per level; each level must not compile its scrutinee twice): flat too.
// TRMC loops (run under ZORV_C_MEM=rc): a list map whose arm is a chain of 10 to 2,000 lets,
// or 10 to 2,000 nested cases, compiled as one loop: per_node_ns flat.
// Tail-site ownership fixpoint (under ZORV_C_MEM=rc): N = 1,000, 2,000, 4,000 functions in a
// chain of tail calls, link_i x = link_(i+1) x, the last link storing x, so that every
// parameter becomes owned one link after the next; written callees first (ordinary: `BM_fixpoint_ordinary`)
// or callers first (the worst order for rounds: `BM_fixpoint_worst`). Counters: the fixpoint's
// time (`fixpoint_ms`, best of three) and walks (`visits`), and the rest of the preparation
// (`facts_ms`); growth at most quadratic in the worst chain, linear in the ordinary one.
// Lane chains: let chains of 10, 100, 1,000 and 10,000 Double and Word32 bindings, each held
// in a lane (per binding, flat within 1.5x: each chain is tested once, not once per let).
#include "bench_programs.h"
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "c_backend/c_gen.h"
#include "c_gen_bench_program.h"
#include "cli/run_road.h"
#include "optimiser/backend_chains.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "thread_time.h"

namespace c_emit_bench {

using namespace zorv;

namespace {

// f_i x = if x == 0 then f_(i-1) i else f_i (x - 1): self-recursive, so nothing is inlined.
std::string wide(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::string f = "f" + std::to_string(i);
    const std::string base = i == 0 ? "0" : "f" + std::to_string(i - 1) + " " + std::to_string(i);
    s += f + " : Int -> Int\n" + f + " x = if x == 0 then " + base + " else " + f + " (x - 1)\n";
  }
  return s + "main : Int\nmain = f" + std::to_string(n - 1) + " 3\n";
}

// g x = (if x > d then (... (if x > 1 then 0 else 1) ...) else d), called from main.
std::string deep(int d) {
  std::string body = "0";
  for (int k = 1; k <= d; ++k)
    body = "(if x > " + std::to_string(k) + " then " + body + " else " + std::to_string(k) + ")";
  return "g : Int -> Int\ng x = " + body + "\nmain : Int\nmain = g 5\n";
}

void run(benchmark::State& state, const std::string& text, const char* per_counter, double per_unit) {
  // Compiled as build-c compiles a target (the environment comes with it).
  C_bench::with_passed_program(state, text, [&](const errors::Catalog& catalog, Cli::Typed_program& typed,
                                                 const CoreTerm& passed) {
    const CompileEnv& env = *typed.env;
    size_t reached = 0;
    auto prepare = [&] {
      C_backend::Generator g(&typed.data_env, typed.entry_type, catalog);
      const double t0 = thread_seconds();
      g.sw = C_backend::Switches::read();
      g.prepare_passed(passed);
      const double t = thread_seconds() - t0;
      reached = g.reached.size();
      return t;
    };
    auto compile = [&] { return C_bench::compile_seconds(env, text); };
    double prep = 0, comp = 0;
    for (auto _ : state) std::tie(prep, comp) = best_in_turn(3, prepare, compile);
    state.counters["prepare_ms"] = prep * 1e3;
    state.counters["compile_ms"] = comp * 1e3;
    state.counters["reached"] = static_cast<double>(reached);
    state.counters[per_counter] = prep * 1e6 / per_unit;
    state.counters["x_compile"] = comp > 0 ? prep / comp : -1;
  });
}

void BM_wide(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, wide(n), "per_def_us", n);
}

void BM_deep(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  run(state, deep(d), "per_level_us", d);
}

// ---- the expression compiler -------------------------------------------------------------------

CoreTerm v(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }

CoreTerm nested(const std::string& shape, int d) {
  if (shape == "lets") {
    CoreTerm t = v("x" + std::to_string(d));
    for (int i = d; i >= 1; --i) t = Core::mk(Kind::Let{Sym("x" + std::to_string(i)), {}, i == 1 ? lit(1) : v("x" + std::to_string(i - 1)), t});
    return t;
  }
  if (shape == "dbl_chain" || shape == "word32_chain") {
    // Lane chains: x_i = x_(i-1) * 1.5 + 1.0 on Doubles, or x_(i-1) + x_(i-1) on Word32, from
    // a boxed parameter p, the last name the value; every binding is held in a lane.
    const bool dbl = shape == "dbl_chain";
    auto step = [&](CoreTerm prev) {
      if (!dbl) return Core::mk(Kind::Prim{CorePrim{Prim::FixAdd{false, 32}}, {prev, prev}});
      CoreTerm m = Core::mk(Kind::Prim{CorePrim{Prim::Basic{Prim::Op::dblMul}}, {prev, Core::mk(Kind::DoubleLit{1.5})}});
      return Core::mk(Kind::Prim{CorePrim{Prim::Basic{Prim::Op::dblAdd}}, {m, Core::mk(Kind::DoubleLit{1.0})}});
    };
    CoreTerm t = v("x" + std::to_string(d));
    for (int i = d; i >= 1; --i)
      t = Core::mk(Kind::Let{Sym("x" + std::to_string(i)), {}, step(v(i == 1 ? "p" : "x" + std::to_string(i - 1))), t});
    return t;
  }
  if (shape == "lambdas") {
    CoreTerm t = v("a1");
    for (int i = d; i >= 1; --i) t = Core::mk(Kind::Lam{Core::fab(Sym("a" + std::to_string(i))), {}, t});
    return t;
  }
  if (shape == "apps") {
    CoreTerm t = lit(0);
    for (int i = 0; i < d; ++i) t = Core::mk(Kind::App{v("k"), t});
    return t;
  }
  if (shape == "cases") {
    CoreTerm t = v("y" + std::to_string(d));
    for (int i = d; i >= 1; --i)
      t = Core::mk(Kind::Case{i == 1 ? lit(0) : v("y" + std::to_string(i - 1)),
                              {{Core::mk_pat(Pat::Var{Core::fab(Sym("y" + std::to_string(i)))}), t}}, CaseOrigin{}});
    return t;
  }
  if (shape == "rows" || shape == "over") {
    // A function of d equations over two parameters: "rows" tests the first parameter
    // against d literals (a tree of d decisions); "over" alternates a literal in the first
    // and in the second column, whose tree passes the budget from some hundreds of rows on
    // and is compiled clause by clause.
    std::vector<CaseRow> rows;
    auto pat = [](int n) { return Core::mk_pat(Pat::IntLit{Big_int(n)}); };
    auto wild = [] { return Core::mk_pat(Pat::Wild{}); };
    for (int i = 0; i < d; ++i) {
      if (shape == "rows" || i % 2 == 0)
        rows.push_back(CaseRow{{pat(i), Core::mk_pat(Pat::Var{Core::fab(Sym("y"))})}, v("y")});
      else
        rows.push_back(CaseRow{{wild(), pat(i)}, lit(i)});
    }
    rows.push_back(CaseRow{{wild(), wild()}, lit(0)});
    return Core::mk(Kind::CaseMulti{{v("a"), v("b")}, std::move(rows), CaseOrigin{}});
  }
  if (shape == "pattern") {
    // One arm whose pattern is a list of d literals, then a wildcard: a tree d decisions deep.
    CorePattern p = Core::mk_pat(Pat::Wild{});
    for (int i = d; i >= 1; --i) p = Core::mk_pat(Pat::Con{Sym("::"), {Core::mk_pat(Pat::IntLit{Big_int(i)}), p}});
    return Core::mk(Kind::Case{v("xs"), {{p, lit(1)}, {Core::mk_pat(Pat::Wild{}), lit(0)}}, CaseOrigin{}});
  }
  if (shape == "bools") {
    // Bool cases nested d deep in scrutinee position, whose arms are calls (no condition).
    CoreTerm t = Core::mk(Kind::Prim{CorePrim{Prim::Basic{Prim::Op::lt}}, {v("x"), lit(0)}});
    for (int i = 1; i <= d; ++i)
      t = Core::mk(Kind::Case{t,
                              {{Core::mk_pat(Pat::Con{Sym("True"), {}}), Core::mk(Kind::App{v("k"), lit(i)})},
                               {Core::mk_pat(Pat::Con{Sym("False"), {}}), Core::mk(Kind::App{v("j"), lit(i)})}},
                              CaseOrigin{}});
    return t;
  }
  if (shape == "group") {
    // A local recursive group of d functions over one captured variable, each calling the
    // next in tail position: every lifted member rebuilds its d siblings' closures.
    std::vector<CoreBinding> bs;
    for (int i = 0; i < d; ++i) {
      CoreTerm call = Core::mk(Kind::App{v("g" + std::to_string((i + 1) % d)), Core::mk(Kind::Prim{CorePrim{Prim::Basic{Prim::Op::add}}, {v("x"), v("y")}})});
      bs.push_back(CoreBinding{Sym("g" + std::to_string(i)), {}, Core::mk(Kind::Lam{Core::fab(Sym("x")), {}, call})});
    }
    return Core::mk(Kind::LetRec{std::move(bs), Core::mk(Kind::App{v("g0"), v("y")})});
  }
  if (shape == "trmc_lets" || shape == "trmc_cases") {
    // The body of f xs, a TRMC loop: case xs of [] -> []; y :: ys -> a chain of d lets from y
    // then y_d :: f ys, or d nested cases on y whose arms end in such a cell.
    auto step = [&](CoreTerm head) { return Core::mk(Kind::Con{Sym("::"), {head, Core::mk(Kind::App{v("f"), v("ys")})}}); };
    CoreTerm arm = step(v("y" + std::to_string(d)));
    if (shape == "trmc_lets") {
      for (int i = d; i >= 1; --i)
        arm = Core::mk(Kind::Let{Sym("y" + std::to_string(i)), {},
                                 Core::mk(Kind::Prim{CorePrim{Prim::Basic{Prim::Op::add}}, {v(i == 1 ? "y" : "y" + std::to_string(i - 1)), lit(1)}}), arm});
    } else {
      arm = step(v("y"));
      for (int i = d; i >= 1; --i)
        arm = Core::mk(Kind::Case{v("y"), {{Core::mk_pat(Pat::IntLit{Big_int(i)}), step(lit(i))}, {Core::mk_pat(Pat::Wild{}), arm}}, CaseOrigin{}});
    }
    const CorePattern cons = Core::mk_pat(Pat::Con{Sym("::"), {Core::mk_pat(Pat::Var{Core::fab(Sym("y"))}), Core::mk_pat(Pat::Var{Core::fab(Sym("ys"))})}});
    return Core::mk(Kind::Case{v("xs"), {{Core::mk_pat(Pat::Con{Sym("Nil"), {}}), Core::mk(Kind::Con{Sym("Nil"), {}})}, {cons, arm}}, CaseOrigin{}});
  }
  // A list literal of d elements.
  CoreTerm t = Core::mk(Kind::Con{Sym("Nil"), {}});
  for (int i = d; i >= 1; --i) t = Core::mk(Kind::Con{Sym("::"), {lit(i), t}});
  return t;
}

// The shape compiled in value position (cc), or in tail position (cc_tail) when `tail`; the
// trmc shapes as the loop of f xs (under ZORV_C_MEM=rc).
// The English catalogue, or none when it does not load (the benchmark is then skipped).
std::optional<errors::Catalog> catalogue(benchmark::State& state) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (catalog.ok()) return std::move(catalog.value());
  state.SkipWithError("the catalogue does not load");
  return std::nullopt;
}

// A generator over no program yet, with the switches of the environment.
void read_switches(C_backend::Generator& g) {
  g.sw = C_backend::Switches::read();
  g.bool_cond_on = g.sw.bool_cond_on;
}

void run_cc(benchmark::State& state, const std::string& shape, bool tail = false) {
  const bool trmc = shape.rfind("trmc_", 0) == 0;
  const std::optional<errors::Catalog> catalog = catalogue(state);
  if (!catalog) return;
  const int d = static_cast<int>(state.range(0));
  const CoreTerm t = nested(shape, d);
  size_t bytes = 0;
  auto once = [&] {
    C_backend::Generator g(nullptr, std::nullopt, *catalog);
    read_switches(g);
    g.entry_expr = t;
    const double t0 = thread_seconds();
    std::string out = trmc ? g.cc_trmc_fn(Sym("f"), 1, {"o_xs"}, {"o_xs"}, t) : tail ? g.cc_tail({}, t) : g.cc(t);
    const double s = thread_seconds() - t0;
    bytes = out.size();
    for (const auto& l : g.lifted) bytes += l.code.size();
    return s;
  };
  double best = 1e9;
  for (auto _ : state)
    for (int i = 0; i < 3; ++i) best = std::min(best, once());
  state.counters["cc_ms"] = best * 1e3;
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.counters["per_node_ns"] = best * 1e9 / d;
}

// ---- the tail-site ownership fixpoint -----------------------------------------------------------

CoreTerm chain_program(int n, bool callers_first) {
  auto cell = [](const char* key, std::vector<CoreTerm> fields) { return Core::mk(Kind::Con{Sym(key), std::move(fields)}); };
  auto fn = [](const std::string& param, CoreTerm body) { return Core::mk(Kind::Lam{Core::fab(Sym(param)), {}, std::move(body)}); };
  auto link = [&](int i) {
    const std::string next = i + 1 < n ? "link" + std::to_string(i + 1) : "take";
    return CoreBinding{Sym("link" + std::to_string(i)), std::nullopt, fn("x", Core::mk(Kind::App{v(next), v("x")}))};
  };
  // Built in the wanted order rather than reversed afterwards: g++ 12 misreads the swaps
  // of std::reverse over bindings with an empty type as reads of an uninitialised handle.
  std::vector<CoreBinding> defs;
  CoreBinding take{Sym("take"), std::nullopt, fn("p", cell("Just", {v("p")}))};
  if (!callers_first) defs.push_back(std::move(take));
  for (int k = 0; k < n; ++k) defs.push_back(link(callers_first ? k : n - 1 - k));
  if (callers_first) defs.push_back(std::move(take));
  BindingGroup group;
  group.bindings = std::move(defs);
  const CoreTerm entry = Core::mk(Kind::Case{cell("Nil", {}), {{Core::mk_pat(Pat::Var{Core::fab(Sym("v"))}), Core::mk(Kind::App{v("link0"), v("v")})}}, CaseOrigin{}});
  return Core::mk(Kind::LetTop{{group}, entry});
}

void run_fixpoint(benchmark::State& state, bool callers_first) {
  const std::optional<errors::Catalog> catalog = catalogue(state);
  if (!catalog) return;
  const int n = static_cast<int>(state.range(0));
  const CoreTerm program = chain_program(n, callers_first);
  setenv("ZORV_C_MEM", "rc", 1);
  double best_fix = 1e9, best_facts = 1e9;
  int visits = 0;
  for (auto _ : state)
    for (int i = 0; i < 3; ++i) {
      C_backend::Generator g(nullptr, std::nullopt, *catalog);
      read_switches(g);
      const double t0 = thread_seconds();
      g.prepare_facts(program);
      const double t1 = thread_seconds();
      g.analyse_tail_sites();
      const double t2 = thread_seconds();
      best_facts = std::min(best_facts, t1 - t0);
      best_fix = std::min(best_fix, t2 - t1);
      visits = g.tail_visits;
    }
  unsetenv("ZORV_C_MEM");
  state.counters["fixpoint_ms"] = best_fix * 1e3;
  state.counters["visits"] = visits;
  state.counters["facts_ms"] = best_facts * 1e3;
}

void BM_fixpoint_ordinary(benchmark::State& state) { run_fixpoint(state, false); }
void BM_fixpoint_worst(benchmark::State& state) { run_fixpoint(state, true); }

void BM_cc_lets(benchmark::State& state) { run_cc(state, "lets"); }
void BM_cc_lambdas(benchmark::State& state) { run_cc(state, "lambdas"); }
void BM_cc_apps(benchmark::State& state) { run_cc(state, "apps"); }
void BM_cc_cases(benchmark::State& state) { run_cc(state, "cases"); }
void BM_cc_list(benchmark::State& state) { run_cc(state, "list"); }
void BM_cc_rows(benchmark::State& state) { run_cc(state, "rows"); }
void BM_cc_over_budget(benchmark::State& state) { run_cc(state, "over"); }
void BM_cc_bools(benchmark::State& state) { run_cc(state, "bools"); }
void BM_cc_deep_pattern(benchmark::State& state) { run_cc(state, "pattern"); }
void BM_cc_group(benchmark::State& state) { run_cc(state, "group"); }
void BM_tail_lets(benchmark::State& state) { run_cc(state, "lets", true); }
void BM_tail_cases(benchmark::State& state) { run_cc(state, "cases", true); }
void BM_tail_rows(benchmark::State& state) { run_cc(state, "rows", true); }
void BM_tail_pattern(benchmark::State& state) { run_cc(state, "pattern", true); }
void BM_tail_group(benchmark::State& state) { run_cc(state, "group", true); }
void BM_cc_dbl_chain(benchmark::State& state) { run_cc(state, "dbl_chain"); }
void BM_trmc_lets(benchmark::State& state) { run_cc(state, "trmc_lets"); }
void BM_trmc_cases(benchmark::State& state) { run_cc(state, "trmc_cases"); }
void BM_cc_word32_chain(benchmark::State& state) { run_cc(state, "word32_chain"); }

}  // namespace

BENCHMARK(BM_cc_lets)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_lambdas)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_apps)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_cases)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_rows)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_over_budget)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_deep_pattern)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_bools)->Arg(5)->Arg(10)->Arg(20)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_group)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tail_lets)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tail_cases)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tail_rows)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tail_pattern)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tail_group)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trmc_lets)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trmc_cases)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_dbl_chain)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_word32_chain)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cc_list)->Arg(10000)->Arg(100000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fixpoint_ordinary)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fixpoint_worst)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wide)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deep)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

ZORV_BENCHMARK_MAIN_ON_BIG_STACK();

}  // namespace c_emit_bench
