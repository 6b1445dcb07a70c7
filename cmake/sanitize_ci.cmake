# The settings of the clang build that CI makes (cmake -C cmake/sanitize_ci.cmake, used by
# tools/sanitize_ci.sh): the fuzz build (cmake/fuzz_build.cmake: clang, every library under the
# address and undefined-behaviour sanitizers with libFuzzer's counters, at -O1) with the tests
# configured, so that the same instrumented libraries serve the fuzz targets' bounded runs and
# a few folders' unit tests. Only the targets tools/sanitize_ci.sh names are built.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_build.cmake)
set(ZORV_TESTS ON CACHE BOOL "Build the unit and end-to-end tests" FORCE)
# Warnings in our own sources fail this build too, as in the test build: clang warns of some
# things g++ does not.
set(ZORV_WERROR ON CACHE BOOL "Treat warnings in our own sources as errors" FORCE)
