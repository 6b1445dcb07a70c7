// The main function of a benchmark program whose benchmarks all run on the big stack, as
// the driver runs: deep inputs fit, and the CPU time measured is that thread's, so other
// load on the machine moves the figures less.
#pragma once

#include "bench_programs.h"
#include "support/big_stack.h"

#define ZORV_BENCHMARK_MAIN_ON_BIG_STACK()         \
  ZORV_BENCH_PROGRAM(argc, argv) {                 \
    benchmark::Initialize(&argc, argv);            \
    return zorv::Big_stack::run([] {               \
      benchmark::RunSpecifiedBenchmarks();         \
      benchmark::Shutdown();                       \
      return 0;                                    \
    });                                            \
  }
