#!/bin/sh
# tools/sanitize_ci.sh [BUILD_DIR]: the part of CI that clang builds (tools/test.sh runs it).
# In BUILD_DIR (default build-sanitize-ci), configured by cmake/sanitize_ci.cmake: every
# library under the address and undefined-behaviour sanitizers, then
#  - the fuzz targets, each run for a bounded number of inputs on the repository's seeds
#    (ctest label fuzz, fuzz/bounded_run.sh);
#  - the unit tests of the folders in UNIT_FOLDERS below, which link only the libraries the
#    fuzz targets need already (the whole suite under the sanitizers is tools/sanitize.sh).
# Exit status that of the build or of ctest. ZORV_JOBS sets the parallel jobs (default 3).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-sanitize-ci"}
jobs=${ZORV_JOBS:-3}
UNIT_FOLDERS="support unicode common lexer syntax_def errors surface core inference_types eval"
FUZZ_TARGETS="lexer_fuzz layout_fuzz parser_fuzz toml_syntax_fuzz toml_catalog_fuzz seal_decode_fuzz
  check_fuzz run_fuzz"
cmake -S "$here" -B "$build" -G Ninja -C "$here/cmake/sanitize_ci.cmake" >/dev/null
targets=""
labels=""
for f in $UNIT_FOLDERS; do
  targets="$targets test_$f"
  [ "$f" = eval ] || labels="${labels:+$labels|}$f"
done
# shellcheck disable=SC2086  # the target names are words
cmake --build "$build" -j"$jobs" --target $FUZZ_TARGETS $targets
# The interpreter's heap is a conservative collector that finds its roots by scanning the
# threads' stacks. With detect_stack_use_after_return, the address sanitizer moves locals
# to heap-allocated "fake" frames the collector never scans, so a collection can free cells
# a running program still holds (a crash the real build cannot have). The tests that run
# programs (the eval folder, the fuzz targets, whose checks run compile-time evaluation)
# therefore keep locals on the real stack; the other folders keep the check.
uar_tests() {
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=$1:strict_string_checks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$build" -L "^($2)\$" -j"$jobs" --output-on-failure --no-label-summary --no-tests=error
}
status=0
uar_tests 1 "$labels" || status=$?
uar_tests 0 "fuzz|eval" || status=$?
exit $status
