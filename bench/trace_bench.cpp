// bench-libs: zorv_trace zorv_cli
// The step runner and the call tree on growing inputs, prepared as the trace command
// prepares them (sites of the compiled line installed): `run_steps` on length (replicate n 1)
// and sum [1 .. n] for n = 10, 100, 1,000 (`ns_per_step` may grow at most as the expression
// does), `run_steps` on loop n = loop (n + 1) to its budget (`steps_per_s`, target at least
// 200,000 recorded steps a second), and `Trace::calls` on fact n for n = 10, 100, 1,000
// (`ns_per_call` must stay flat).
#include "bench_programs.h"

#include "big_stack_main.h"

#include <filesystem>
#include <string>

#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/trace_cmd.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "trace/trace.h"
#include "typechecker/checking/checker.h"

namespace trace_bench {

using namespace zorv;

namespace {

// Parsed once, on the first call; the static pointer keeps the definition alive, so the returned
// reference holds for the rest of the run.
const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

const errors::Catalog& catalog() {
  static errors::Catalog c = errors::Catalog::load_from_file(ZORV_BENCH_SOURCE_DIR "/data/errors/en.toml").value();
  return c;
}

// ZORV_PRELUDE is set before load_env runs, so that the environment comes from the source tree's
// Prelude. The object is built once and never deleted, so no destructor runs for it at exit.
const CompileEnv& compile_env() {
  static const CompileEnv* e = [] {
    setenv("ZORV_PRELUDE", ZORV_BENCH_SOURCE_DIR "/lib/Prelude.zorv", 1);
    return new CompileEnv(Cli::load_env(catalog(), {}));
  }();
  return *e;
}

// fact makes n + 1 calls for fact n, and loop has no base case, so only a step budget ends it.
const char* const program =
    "fact : Int -> Int\n"
    "fact 0 = 1\n"
    "fact n = n * fact (n - 1)\n"
    "loop : Int -> Int\n"
    "loop n = loop (n + 1)\n";

// What one benchmark needs, built once before its timed loop; the loops then install or pass on
// these parts without compiling or parsing again.
struct Prepared {
  Trace::TraceEnv env;
  Trace::TraceSites sites;
  std::vector<std::string> rewrites;  // the line's type-directed choices
  SurfaceExpr expr;
};

// Binds expr to zorvTraceIt after the program and handles that text twice: compiled, for the sites
// and rewrites, then parsed, for the expression to step through.
Prepared prepare(const std::string& expr) {
  Prepared p;
  const std::string text = std::string(program) + "\nzorvTraceIt = " + expr + "\n";
  auto compiled = Pipeline::compile_evaluated_line(compile_env(), "<trace>", text, "zorvTraceIt", false);
  Pipeline::take_warnings();
  if (compiled.ok()) p.sites = Trace_sites::of_term(compiled.value().program);
  // Read straight after the compilation above, since the tables belong to the last one; a null
  // pointer leaves rewrites empty.
  if (auto tables = std::static_pointer_cast<const TypingSideTables>(Pipeline::tc_output_of_last()))
    for (const auto& [span, name] : tables->resolutions) p.rewrites.push_back(name.str());
  const std::string prelude = Cli::assemble_prelude(ZORV_BENCH_SOURCE_DIR "/lib/Prelude.zorv").value();
  const std::string stdlib = Cli::stdlib_root_of_prelude();
  // The first candidate path that exists on disk wins; nullopt means that none does.
  auto resolve = [&](const std::vector<std::string>& segs) -> std::optional<std::string> {
    for (const auto& c : Pipeline::module_search_candidates(".", {}, stdlib, segs))
      if (std::filesystem::exists(c)) return c;
    return std::nullopt;
  };
  // The environment gets the program without the zorvTraceIt line, whose expression is parsed
  // separately below.
  p.env = Trace::env_of_sources(
      syntax(), Trace::with_imports(syntax(), resolve,
                                    {{"Prelude", ZORV_BENCH_SOURCE_DIR "/lib/Prelude.zorv", prelude},
                                     {"bench.zorv", "<trace>", program}}));
  p.expr = Trace::parse_binding(syntax(), p.env, text, "<trace>", "zorvTraceIt").value();
  return p;
}

void BM_run_steps(benchmark::State& st) {
  // Declared first, so it is destroyed last, after the prepared values.
  Gc_heap::Thread_scope collector_sees_this_thread;
  // The first argument picks the expression and the second its size: {1, 100} gives sum [1 ..
  // 100].
  const int64_t n = st.range(1);
  const std::string expr = st.range(0) == 0 ? "length (replicate " + std::to_string(n) + " 1)"
                                            : "sum [1 .. " + std::to_string(n) + "]";
  Prepared p = prepare(expr);
  int64_t steps = 0;
  for (auto _ : st) {
    // Repeated in each iteration and so part of the measured time; run_steps does not take these
    // settings as arguments.
    Trace::set_sites(p.sites);
    Trace::set_tdnr(p.rewrites);
    Trace::state().prim = Cli::prim_eval(catalog(), Eval::default_limits(), program, p.env);
    Trace::Run_result r = Trace::run_steps(p.env, p.expr, 1'000'000);
    if (const auto* s = std::get_if<Trace::Status::Stuck>(&r.status)) st.SkipWithError(s->reason.c_str());
    steps = static_cast<int64_t>(r.steps.size());
  }
  st.counters["steps"] = double(steps);
  // The rate is steps * 1e-9 over the seconds of one iteration, then inverted: 2,000 steps in 1 ms
  // give 2e-6 / 1e-3 = 0.002, hence 500 ns per step.
  st.counters["ns_per_step"] = benchmark::Counter(double(steps) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_run_steps)
    ->ArgsProduct({{0, 1}, {10, 100, 1000}})
    ->Unit(benchmark::kMillisecond);

void BM_loop_to_budget(benchmark::State& st) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  Prepared p = prepare("loop 0");
  int64_t steps = 0;
  for (auto _ : st) {
    Trace::set_sites(p.sites);
    // At the target of 200,000 steps a second, 500 steps take 2.5 ms.
    Trace::Run_result r = Trace::run_steps(p.env, p.expr, 500);
    steps = static_cast<int64_t>(r.steps.size());
  }
  st.counters["steps"] = double(steps);
  st.counters["steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_loop_to_budget)->Unit(benchmark::kMillisecond);

void BM_calls_fact(benchmark::State& st) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  const int64_t n = st.range(0);
  Prepared p = prepare("fact " + std::to_string(n));
  Trace::Trace_options opts;
  // Here the sites travel in the options instead of through set_sites.
  opts.sites = p.sites;
  for (auto _ : st) {
    Trace::TraceOutcome out = Trace::calls(catalog(), false, "fact", opts, p.env, p.expr);
    if (!std::holds_alternative<Trace::Outcome::Traced>(out)) st.SkipWithError("gave up");
  }
  // fact n calls itself down to fact 0, so n = 10 counts as 11 calls.
  st.counters["ns_per_call"] = benchmark::Counter(double(n + 1) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_calls_fact)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace trace_bench
