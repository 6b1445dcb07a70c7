// bench-libs: zorv_c_backend
// The C generator's native-loop planners over generated Core.
// BM_program: both planners over every loop of a generated program of N loops of 20
// statements (a counter, two accumulator cells), N = 250, 500, 1000: `ns_per_loop` must stay
// flat. BM_attempts: the Bool-condition planner on a loop with 40 cells born in its body;
// Arg 1 makes their initial values non-raw, so each is demoted in turn and the planner builds
// the plan 41 times, Arg 0 keeps them raw (one build): the `attempts_ratio` counter of Arg 1
// (its time over Arg 0's, measured in the same run) must stay at most 41.
#include "bench_programs.h"

#include <string>
#include <vector>

#include "c_backend/c_loop_boolcond.h"
#include "c_backend/c_loop_counted.h"

namespace loop_plan_bench {

namespace {

using namespace zorv;
using namespace zorv::C_loop;

CoreTerm var(const std::string& x) { return Core::mk(Kind::Var{Sym(x)}); }
CoreTerm lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args) { return Core::mk(Kind::Prim{Core::prim(op), std::move(args)}); }
CoreTerm mut(const char* op, int arity, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Prim{Prim::Perform{Sym("Mut"), Sym(op), arity}, std::move(args)});
}
CoreStmt bind_stmt(const std::string& x, CoreTerm t) {
  return Stmt::Bind{Core::mk_pat(Pat::Var{Core::written(Sym(x))}), std::move(t)};
}
CoreStmt line(CoreTerm t) { return Stmt::Line{std::move(t)}; }

struct Loop {
  CoreTerm cond, body;
  std::vector<Sym> cells;
};

// while i < n: 17 statements updating s and t, then i := i + 1.
Loop counted_loop(int k) {
  const std::string sfx = "_" + std::to_string(k);
  const std::string i = "$mut$i" + sfx, s = "$mut$s" + sfx, t = "$mut$t" + sfx;
  Loop l;
  l.cells = {Sym(i), Sym(s), Sym(t)};
  l.cond = Core::mk(Kind::Do{{bind_stmt("c" + sfx, mut("readRef", 1, {var(i)})),
                              line(prim(Prim::Op::lt, {var("c" + sfx), var("n")}))}});
  std::vector<CoreStmt> stmts;
  for (int j = 0; stmts.size() < 17; ++j) {
    const std::string cell = j % 2 ? t : s;
    const std::string a = "a" + std::to_string(j) + sfx, b = "b" + std::to_string(j) + sfx;
    stmts.push_back(bind_stmt(a, mut("readRef", 1, {var(cell)})));
    stmts.push_back(bind_stmt(b, prim(Prim::Op::add, {var(a), lit(j)})));
    stmts.push_back(line(mut("writeRef", 2, {var(cell), var(b)})));
  }
  stmts.resize(17);
  stmts.push_back(bind_stmt("r" + sfx, mut("readRef", 1, {var(i)})));
  stmts.push_back(bind_stmt("q" + sfx, prim(Prim::Op::add, {var("r" + sfx), lit(1)})));
  stmts.push_back(line(mut("writeRef", 2, {var(i), var("q" + sfx)})));
  l.body = Core::mk(Kind::Do{std::move(stmts)});
  return l;
}

void BM_program(benchmark::State& state) {
  std::vector<Loop> loops;
  for (int k = 0; k < state.range(0); ++k) loops.push_back(counted_loop(k));
  LoopPlanContext counted_ctx, bool_ctx;
  for (const auto& l : loops) counted_ctx.opened_cells.insert(l.cells.begin(), l.cells.end());
  int planned = 0;
  for (auto _ : state) {
    planned = 0;
    for (const auto& l : loops) {
      int counter = 0;
      Fresh fresh = [&counter] { return "_t" + std::to_string(counter++); };
      planned += counted_plan(counted_ctx, fresh, l.cond, l.body).has_value();
      planned += boolcond_plan(bool_ctx, counter, fresh, l.cond, l.body).has_value();
    }
  }
  if (planned != 2 * state.range(0)) state.SkipWithError("a generated loop was not planned");
  state.counters["ns_per_loop"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_program)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// while i < n: 40 cells born from a value (raw: n + j; or not: the length of a string),
// then i := i + 1.
Loop births_loop(bool demoted) {
  Loop l;
  l.cond = Core::mk(Kind::Do{{bind_stmt("c", mut("readRef", 1, {var("$mut$i")})), line(prim(Prim::Op::lt, {var("c"), var("n")}))}});
  std::vector<CoreStmt> stmts;
  for (int j = 0; j < 40; ++j) {
    const std::string v = "v" + std::to_string(j);
    stmts.push_back(bind_stmt(v, demoted ? prim(Prim::Op::strLength, {var("str")}) : prim(Prim::Op::add, {var("n"), lit(j)})));
    stmts.push_back(bind_stmt("$mut$c" + std::to_string(j), mut("newRef", 1, {var(v)})));
  }
  stmts.push_back(bind_stmt("r", mut("readRef", 1, {var("$mut$i")})));
  stmts.push_back(bind_stmt("q", prim(Prim::Op::add, {var("r"), lit(1)})));
  stmts.push_back(line(mut("writeRef", 2, {var("$mut$i"), var("q")})));
  l.body = Core::mk(Kind::Do{std::move(stmts)});
  return l;
}

void BM_attempts(benchmark::State& state) {
  Loop l = births_loop(state.range(0) == 1);
  LoopPlanContext ctx;
  bool planned = false;
  for (auto _ : state) {
    int counter = 0;
    Fresh fresh = [&counter] { return "_t" + std::to_string(counter++); };
    planned = boolcond_plan(ctx, counter, fresh, l.cond, l.body).has_value();
  }
  if (!planned) state.SkipWithError("the loop was not planned");
  state.counters["per_plan"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_attempts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// The attempts ratio needs both runs of BM_attempts: a reporter computes it from their times.
class Ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> out = runs;
    for (auto& r : out) {
      if (r.benchmark_name() == "BM_attempts/0") one_ = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_attempts/1" && one_ > 0)
        r.counters["attempts_ratio"] = benchmark::Counter(r.GetAdjustedRealTime() / one_);
    }
    ConsoleReporter::ReportRuns(out);
  }

 private:
  double one_ = 0;
};

ZORV_BENCH_PROGRAM(argc, argv) {
  benchmark::Initialize(&argc, argv);
  Ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace loop_plan_bench
