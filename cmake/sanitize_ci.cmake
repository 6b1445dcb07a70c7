# The settings of the clang build that CI makes (cmake -C cmake/sanitize_ci.cmake, used by
# tools/sanitize_ci.sh): the fuzz build (cmake/fuzz_build.cmake: clang, every library under the
# address and undefined-behaviour sanitizers with libFuzzer's counters) with the tests
# configured, so that the same instrumented libraries serve the fuzz targets' bounded runs and
# a few folders' unit tests. Only the targets tools/sanitize_ci.sh names are built.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_build.cmake)
set(ZORV_TESTS ON CACHE BOOL "Build the unit and end-to-end tests" FORCE)
# Warnings in our own sources fail this build too, as in the test build: clang warns of some
# things g++ does not.
set(ZORV_WERROR ON CACHE BOOL "Treat warnings in our own sources as errors" FORCE)
# Compile time: most libraries at -O0, half the processor time of -O1 under the sanitizers.
# The code that the fuzz targets' runs and the unit tests spend their time in stays at -O1:
# the front end every input goes through (at -O0 the fuzz runs took five times longer), the
# interpreter, and Core, whose walks over a long list need -O1's smaller frames to stay
# within the stack depth the address sanitizer allows (support/big_stack.cpp).
set(ZORV_LIB_FLAGS "-O0 -g1" CACHE STRING "Flags added to libraries, the tool and benchmarks (not in Debug)" FORCE)
set(ZORV_HOT_LIBS "zorv_support;zorv_unicode;zorv_common;zorv_lexer;zorv_syntax_def;zorv_parser;zorv_surface;zorv_errors;zorv_core;zorv_eval"
    CACHE STRING "Library targets that get ZORV_HOT_LIB_FLAGS after ZORV_LIB_FLAGS" FORCE)
set(ZORV_HOT_LIB_FLAGS "-O1" CACHE STRING "Flags added to the libraries of ZORV_HOT_LIBS (not in Debug)" FORCE)
