// The benchmarks are one program, run by a benchmark's name: through a link of that name
// (build/bench/lexer_bench) or with the name as its first argument. Every benchmark file
// includes this header instead of Google Benchmark's: the benchmarks a file declares are
// kept aside at start-up and registered only when the program runs that file, and the
// file's main is filed under the file's name ("lexer_bench" for lexer_bench.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace zorv::Bench_programs {

using Main = int (*)(int argc, char** argv);

// Keeps the benchmark B of the source file FILE for when that file runs, and returns it
// so that its settings (->Arg(…), ->Unit(…)) can follow.
benchmark::internal::Benchmark* keep(const char* file, benchmark::internal::Benchmark* b);
// Files MAIN as the main of the source file FILE; always true.
bool add_main(const char* file, Main main);
// What the shell command COMMAND prints on its standard output ("" when it cannot start).
std::string capture_out(const std::string& command);

}  // namespace zorv::Bench_programs

#undef BENCHMARK
#define BENCHMARK(...)                                             \
  BENCHMARK_PRIVATE_DECLARE(_benchmark_) = ::zorv::Bench_programs::keep( \
      __FILE__, new ::benchmark::internal::FunctionBenchmark(#__VA_ARGS__, &__VA_ARGS__))

#undef BENCHMARK_CAPTURE
#define BENCHMARK_CAPTURE(func, test_case_name, ...)                            \
  BENCHMARK_PRIVATE_DECLARE(func) = ::zorv::Bench_programs::keep(                \
      __FILE__, new ::benchmark::internal::FunctionBenchmark(                   \
                    #func "/" #test_case_name, [](::benchmark::State& st) { func(st, __VA_ARGS__); }))

// ZORV_BENCH_PROGRAM(argc, argv) { … }: the main of a benchmark file that has its own.
// The names are made unique by the counter, as a unity batch holds several files.
#define ZORV_BENCH_PROGRAM_AT(id, argc, argv)                                          \
  static int zorv_bench_main_##id(int argc, char** argv);                             \
  [[maybe_unused]] static const bool zorv_bench_main_filed_##id =                     \
      ::zorv::Bench_programs::add_main(__FILE__, &zorv_bench_main_##id);              \
  static int zorv_bench_main_##id(int argc, char** argv)
#define ZORV_BENCH_PROGRAM_ID(id, argc, argv) ZORV_BENCH_PROGRAM_AT(id, argc, argv)
#define ZORV_BENCH_PROGRAM(argc, argv) ZORV_BENCH_PROGRAM_ID(__COUNTER__, argc, argv)

#undef BENCHMARK_MAIN
#define BENCHMARK_MAIN()                                                  \
  ZORV_BENCH_PROGRAM(argc, argv) {                                        \
    ::benchmark::Initialize(&argc, argv);                                 \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;   \
    ::benchmark::RunSpecifiedBenchmarks();                                \
    ::benchmark::Shutdown();                                              \
    return 0;                                                             \
  }                                                                       \
  static_assert(true)
