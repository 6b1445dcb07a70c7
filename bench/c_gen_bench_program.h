// What the C generator's benchmarks share: a source compiled as build-c compiles a target
// (through a temporary file, the environment coming with it), and the thread CPU time of
// `compile_program` on the same source, the figure they compare against.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/run_road.h"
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

}  // namespace zorv::C_bench
