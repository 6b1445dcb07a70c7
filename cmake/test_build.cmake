# The settings of the build that tools/test.sh makes and tools/build_time.sh measures
# (cmake -C cmake/test_build.cmake): the libraries at -O1 without debug information. The
# tests spend their time in library code, and -O1 runs them as fast as -O2 here while it
# compiles the libraries in a fifth less time; line tables cost another 3% of a library
# unit's processor time (2% of a clean build's) and serve no test (to debug a failing test, configure with
# -DZORV_LIB_FLAGS="-O1 -g1", or use a Debug build). A build configured without this file
# (the README's first command, a Release build) keeps -O2 or more with line tables. The
# settings are forced into the cache of the directory configured and stay there, so this file
# is given a directory of its own (tools/test.sh: build-test/), never the README's build/.
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
set(ZORV_LIB_FLAGS "-O1 -g0" CACHE STRING "Flags added to libraries, the tool and benchmarks (not in Debug)" FORCE)
# Our own sources build warning-free; the test build keeps them so.
set(ZORV_WERROR ON CACHE BOOL "Treat warnings in our own sources as errors" FORCE)
