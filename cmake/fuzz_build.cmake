# The settings of the fuzz build (cmake -C cmake/fuzz_build.cmake): clang, every library with
# the sanitizers and libFuzzer's coverage counters (the root CMakeLists adds them when ZORV_FUZZ
# is on), at -O1 with line tables, in the default unity batches, without tests or benchmarks.
# -O1 keeps the sanitizers' reports readable and compiles the instrumented libraries faster
# than the default -O2.
set(CMAKE_C_COMPILER clang CACHE STRING "C compiler")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "C++ compiler")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
set(ZORV_FUZZ ON CACHE BOOL "Build the libFuzzer targets" FORCE)
set(ZORV_TESTS OFF CACHE BOOL "Build the unit and end-to-end tests" FORCE)
set(ZORV_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
set(ZORV_LIB_FLAGS "-O1 -g1" CACHE STRING "Flags added to libraries, the tool and benchmarks (not in Debug)" FORCE)
