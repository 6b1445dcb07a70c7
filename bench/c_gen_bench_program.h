// What the C generator's benchmarks share: a source compiled as build-c compiles a target
// (through a temporary file, the environment coming with it), and the thread CPU time of
// `compile_program` on the same source, the figure they compare against.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/run_road.h"
#include "errors/catalog.h"
#include "optimiser/backend_chains.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "thread_time.h"

namespace zorv::C_bench {

inline Cli::Typed_program typed_as_build_c(const errors::Catalog& catalog, const std::string& text) {
  const std::string path = "/tmp/zorv_c_gen_bench_" + std::to_string(getpid()) + ".zorv";
  std::ofstream(path) << text;
  Cli::Typed_program typed = Cli::typecheck_target(false, false, catalog, path);
  std::remove(path.c_str());
  return typed;
}

// Seconds of thread CPU time, or -1 when the source does not compile.
inline double compile_seconds(const CompileEnv& env, const std::string& text) {
  const double t0 = thread_seconds();
  Pipeline::CompileResult again = Pipeline::compile_program(env, "bench.zorv", text, Pipeline::Compile_settings{});
  Pipeline::take_warnings();
  return again.ok() ? thread_seconds() - t0 : -1.0;
}

// The set-up of a benchmark round over a source: the catalogue loaded (else the benchmark is
// skipped and f not called), the source typed as build-c types a target, and the program put
// through the generator's Core passes once; f (catalogue, typed program, passed program).
template <class State, class F>
void with_passed_program(State& state, const std::string& text, F f) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) {
    state.SkipWithError("the catalogue does not load");
    return;
  }
  Cli::Typed_program typed = typed_as_build_c(catalog.value(), text);
  const CoreTerm passed = Backend_chains::c(typed.program, {});
  f(catalog.value(), typed, passed);
}

}  // namespace zorv::C_bench
