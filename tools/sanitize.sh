#!/bin/sh
# tools/sanitize.sh [BUILD_DIR]: builds the tree with clang under the address and undefined-
# behaviour sanitizers (any error stops the program) in its own build directory (default
# build-sanitize), then runs the whole test suite there. At most 3 compile jobs and 3 tests
# at once: the machine is shared. Exit status that of ctest.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-sanitize"}
jobs=${ZORV_JOBS:-3}
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON -DZORV_BENCH=OFF
cmake --build "$build" -j"$jobs"
# detect_stack_use_after_return moves locals to a heap "fake stack": the stack-depth
# checks must hold under it too.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$build" -j"$jobs" --output-on-failure
