// bench-libs: zorv_tool_elab_road zorv_loader zorv_typechecker
// The program checker on a generated program of N lines (data types and cases, equations,
// let chains, lambdas, numeric operators, list literals, statement blocks), checked against
// the shipped Prelude with its index warm. The same program is written in OCaml and
// `ocamlc -i` (Debian's `ocaml-nox`) is timed on it in the same run.
// Targets: at N = 10,000 `x_ocamlc` at most 0.5; N = 40,000 at most 4.4 times N = 10,000
// (`x_vs_10000`). `BM_long_list` checks one long list literal of numbers (linear in its
// length); `BM_prelude_check` times checking the Prelude itself. `x_ocamlc` reads the best of
// the three checks, as `ocamlc -i`'s figure is the best of three runs (`check_ms` is their
// mean); `x_vs_10000` the best of five checks of each size, run in turn (the larger check
// reads more memory, so a neighbour's load on the machine slows it more: with three, one
// loaded stretch could still hold every large check).
#include "bench_programs.h"

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "ocaml_compare.h"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "loader/prelude_files.h"
#include "loader/prelude_ready.h"
#include "core/env.h"
#include "elab_road.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/prelude_index.h"

namespace typecheck_bench {

using namespace zorv;

namespace {

// Ten lines a block: a data type, a two-equation function over it, a function with a
// lambda and a list, a value with a let chain and an effectful statement block.
std::string zorv_program(int lines) {
  std::string s;
  for (int i = 0; 10 * i < lines; ++i) {
    std::string n = std::to_string(i);
    s += "data Shape" + n + " = Circle" + n + " Int | Square" + n + " Int Int\n";
    s += "area" + n + " : Shape" + n + " -> Int\n";
    s += "area" + n + " (Circle" + n + " r) = r * r * 3\n";
    s += "area" + n + " (Square" + n + " w h) = w * h + " + n + "\n";
    s += "scale" + n + " : Int -> List Int -> List Int\n";
    s += "scale" + n + " k xs = List.map (\\x -> x * k + 1) (xs ++ [1, 2, 3])\n";
    s += "total" + n + " : Int\n";
    s += "total" + n + " = let a = area" + n + " (Circle" + n + " 2) in let b = area" + n + " (Square" + n +
         " 3 4) in a + b\n";
    s += "report" + n + " : Unit with Stdout\n";
    s += "report" + n + " = printLine (show (total" + n + " + List.length (scale" + n + " 2 [4, 5])))\n";
  }
  s += "main : Unit with Stdout\nmain = report0\n";
  return s;
}

std::string ocaml_program(int lines) {
  std::string s;
  for (int i = 0; 10 * i < lines; ++i) {
    std::string n = std::to_string(i);
    s += "type shape" + n + " = Circle" + n + " of int | Square" + n + " of int * int\n";
    s += "let area" + n + " = function\n";
    s += "  | Circle" + n + " r -> r * r * 3\n";
    s += "  | Square" + n + " (w, h) -> w * h + " + n + "\n";
    s += "let scale" + n + " k xs = List.map (fun x -> x * k + 1) (xs @ [1; 2; 3])\n";
    s += "let total" + n + " = let a = area" + n + " (Circle" + n + " 2) in let b = area" + n + " (Square" + n +
         " (3, 4)) in a + b\n";
    s += "let report" + n + " () = print_endline (string_of_int (total" + n + " + List.length (scale" + n +
         " 2 [4; 5])))\n";
  }
  s += "let () = report0 ()\n";
  return s;
}

// The shipped Prelude, elaborated once and checked once; its value schemes as one list,
// so that the Prelude index stays warm across checks.
struct Prelude_fixture {
  std::shared_ptr<const Syntax_def> syntax = Syntax_def::load_default().value();
  PrimTable prims = Elab_road::all_prims();
  Desugar_pipeline::Pipeline_state state;
  Elab_road::Loaded_prelude prelude;
  PreludeTypeList types;
  bool ok = false;

  Prelude_fixture() {
    auto path = Cli::find_prelude();
    if (!path) return;
    auto text = Cli::assemble_prelude(*path);
    if (!text.ok() || !Elab_road::load_prelude(*syntax, *path, text.value(), prims, state, prelude)) return;
    TypingOutcome checked = check_prelude();
    if (!checked.result.ok()) return;
    types = make_rc<const PreludeTypes>(Cli::prelude_value_schemes(prelude.groups, checked.tables.top_types));
    ok = true;
  }

  TypingOutcome check_prelude() const {
    TypecheckArgs args;
    args.checking_prelude = true;
    args.iface_env = Core::copy_iface_env(prelude.ifaces);
    args.data_env = prelude.data;
    args.program = Elaborator::wrap_prelude_bindings(prelude.groups, Core::mk(Kind::IntLit{Big_int(0)}));
    return Typechecker::typecheck(args);
  }
};

const Prelude_fixture& fixture() {
  static const Prelude_fixture f;
  return f;
}

// One check of `text`: the program elaborated first, then checked; the check's seconds, or
// a negative number with the failure in `failure`. With `state`, elaborating and freeing are
// paused out of the benchmark's own timing.
double check_once(const std::string& text, std::string& failure, benchmark::State* state = nullptr) {
  const Prelude_fixture& f = fixture();
  if (state) state->PauseTiming();
  Desugar_pipeline::Pipeline_state s;
  IfaceEnv ifaces = Core::copy_iface_env(f.prelude.ifaces);
  auto elaborated = Elab_road::elaborate_file(*f.syntax, "bench.zorv", text, f.prims, f.prelude.data, ifaces, {}, s);
  if (!elaborated) {
    failure = "the generated program does not elaborate";
    return -1;
  }
  TypecheckArgs args;
  args.prelude_types = f.types;
  args.iface_env = ifaces;
  args.data_env = elaborated->second;
  args.program = elaborated->first;
  elaborated.reset();
  if (state) state->ResumeTiming();
  // The timing includes freeing the check's outcome, which holds the checker's context (the
  // node-type texts are printed from it on demand).
  auto t0 = std::chrono::steady_clock::now();
  bool checked = Typechecker::typecheck(args).result.ok();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The program is freed outside the timing.
  if (state) state->PauseTiming();
  args = TypecheckArgs{};
  if (state) state->ResumeTiming();
  if (!checked) {
    failure = "the generated program does not check";
    return -1;
  }
  return seconds;
}

struct Check_times {
  double mean = -1;  // negative: the benchmark could not run (already reported)
  double best = -1;
};

// Checks `text` once per iteration: the mean and the best seconds of a check.
Check_times time_checks(benchmark::State& state, const std::string& text) {
  if (!fixture().ok) {
    state.SkipWithError("the Prelude does not load");
    return {};
  }
  double total = 0, best = 1e9;
  int runs = 0;
  for (auto _ : state) {
    std::string failure;
    const double seconds = check_once(text, failure, &state);
    if (seconds < 0) {
      state.SkipWithError(failure.c_str());
      return {};
    }
    total += seconds;
    best = std::min(best, seconds);
    ++runs;
  }
  return {total / runs, best};
}

void BM_typecheck(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string text = zorv_program(lines);
  const Check_times t = time_checks(state, text);
  if (t.mean < 0) return;
  state.counters["check_ms"] = t.mean * 1e3;
  state.counters["best_ms"] = t.best * 1e3;
  if (lines == 10000) {
    double ocaml = Bench::ocamlc_seconds(ocaml_program(lines));
    if (ocaml > 0) {
      state.counters["ocamlc_ms"] = ocaml * 1e3;
      state.counters["x_ocamlc"] = t.best / ocaml;
    } else {
      state.SetLabel("ocamlc not available: no comparison");
    }
  }
  if (lines == 40000) {
    const std::string base = zorv_program(10000);
    std::string failure;
    auto [big, small] = best_in_turn(5, [&] { return check_once(text, failure); },
                                     [&] { return check_once(base, failure); });
    if (big > 0 && small > 0) state.counters["x_vs_10000"] = big / small;
  }
}
BENCHMARK(BM_typecheck)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One list literal of N numbers: joining it chains every element's type to the next, and
// the passes after inference must not walk that chain once per element. `per_element_us`
// must stay flat as N doubles.
void BM_long_list(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "main = [";
  for (int i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(i % 10);
  text += "]\n";
  const Check_times t = time_checks(state, text);
  if (t.mean < 0) return;
  state.counters["per_element_us"] = t.mean * 1e6 / n;
}
BENCHMARK(BM_long_list)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_prelude_check(benchmark::State& state) {
  const Prelude_fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the Prelude does not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.check_prelude());
}
BENCHMARK(BM_prelude_check)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace typecheck_bench
