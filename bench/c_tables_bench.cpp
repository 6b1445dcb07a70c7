// bench-libs: zorv_c_backend zorv_cli
// The unit's program tables and declarations (tag enumeration, TAG_ARITY, CONS_NAME,
// ZORV_PACK_ENUM, type descriptors with ZORV_CONS, ZORV_LISTLIKE, singletons and forward
// declarations): the program is compiled and put through the generator's Core passes once;
// each round prepares and compiles a fresh generator untimed, then times the writing of those
// items against `compile_program` on the same source (the best of three of each, in turn,
// thread CPU time).
// BM_types: N data types of 3 constructors of 2 fields each, every constructor reached, N =
// 100, 1,000 and 10,000: `per_type_us` and `bytes_per_type` must stay flat. BM_nested: one
// constructor whose field type is nested 10, 100 and 1,000 deep: `per_level_us` and
// `bytes_per_level` flat. Both: `x_compile`, tables over compilation, at most 0.1;
// `descriptors_ms`, the type descriptors' share of the last round.
#include "bench_programs.h"
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

namespace c_tables_bench {

using namespace zorv;

namespace {

// data Ti = Ai Int Int | Bi Char Ti | Ci (List Int) Ti; mi k walks through all three.
std::string types(int n) {
  std::string s, entry;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i), t = "T" + k;
    s += "data " + t + " = A" + k + " Int Int | B" + k + " Char " + t + " | C" + k + " (List Int) " + t + "\n";
    s += "m" + k + " : Int -> " + t + "\nm" + k + " k = if k == 0 then A" + k + " k 1 else if k == 1 then C" + k +
         " [k] (m" + k + " 0) else B" + k + " 'x' (m" + k + " (k - 1))\n";
    s += "f" + k + " : " + t + " -> Int\nf" + k + " v = case v of\n  A" + k + " a b -> a + b\n  B" + k +
         " c r -> f" + k + " r\n  C" + k + " xs r -> f" + k + " r\n";
    entry += (i ? ", f" : "f") + k + " (m" + k + " 2)";
  }
  return s + "main : List Int\nmain = [" + entry + "]\n";
}

// data D = D (List (List ... (List Int))) with d levels of List.
std::string nested(int d) {
  std::string ty = "Int";
  for (int i = 0; i < d; ++i) ty = "(List " + ty + ")";
  return "data D = D " + ty + " Int\nmain : D\nmain = D [] 1\n";
}

void run(benchmark::State& state, const std::string& text, const char* per_counter, const char* bytes_counter,
         double per_unit) {
  // Compiled as build-c compiles a target (the environment comes with it).
  C_bench::with_passed_program(state, text, [&](const errors::Catalog& catalog, Cli::Typed_program& typed,
                                                 const CoreTerm& passed) {
    const CompileEnv& env = *typed.env;
    size_t bytes = 0;
    double descriptors = 0;
    auto tables = [&] {
      C_backend::Generator g(&typed.data_env, typed.entry_type, catalog);
      g.sw = C_backend::Switches::read();
      g.bool_cond_on = g.sw.bool_cond_on;
      g.prepare_passed(passed);
      g.compile();
      std::string out;
      const double t0 = thread_seconds();
      g.unit_tag_enum(out);
      g.unit_tag_arity(out);
      g.unit_ntags(out);
      g.unit_cons_name(out);
      g.unit_pack_enum(out);
      const double d0 = thread_seconds();
      g.unit_descriptors(out);
      descriptors = thread_seconds() - d0;
      g.unit_listlike(out);
      g.unit_singletons(out);
      g.unit_declarations(out);
      const double t = thread_seconds() - t0;
      bytes = out.size();
      return t;
    };
    auto compile = [&] { return C_bench::compile_seconds(env, text); };
    double tab = 0, comp = 0;
    for (auto _ : state) std::tie(tab, comp) = best_in_turn(3, tables, compile);
    state.counters["tables_ms"] = tab * 1e3;
    state.counters["compile_ms"] = comp * 1e3;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["descriptors_ms"] = descriptors * 1e3;
    state.counters[per_counter] = tab * 1e6 / per_unit;
    state.counters[bytes_counter] = static_cast<double>(bytes) / per_unit;
    state.counters["x_compile"] = comp > 0 ? tab / comp : -1;
  });
}

void BM_types(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, types(n), "per_type_us", "bytes_per_type", n);
}

void BM_nested(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  run(state, nested(d), "per_level_us", "bytes_per_level", d);
}

}  // namespace

BENCHMARK(BM_types)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_nested)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

ZORV_BENCHMARK_MAIN_ON_BIG_STACK();

}  // namespace c_tables_bench
