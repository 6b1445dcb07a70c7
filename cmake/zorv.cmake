# Helpers shared by the folder CMakeLists files. Every library, test folder and tool goes
# through them, so the build-speed settings below (flags, precompiled headers, unity builds)
# reach a new folder without any work in it.

# ---------------------------------------------------------------------------------------
# Build speed (docs/build.md, "Keeping the build fast")

option(ZORV_PCH "Precompiled headers for every library and test folder" ON)
option(ZORV_UNITY "Unity builds of libraries and test folders, in batches" ON)
# A unity batch is CMake's own: up to ZORV_UNITY_BATCH_SIZE source files of a target, in
# the target's order (name order within a folder). The headers most files include (the
# pipeline's, the checker's, the elaborator's) cost a file most of its compile time, so a
# batch pays them once for many files; a smaller batch rebuilds fewer neighbours when one
# file changes. Batches formed by each file's measured cost gained nothing on this plain
# rule (clean builds of the checker and the libraries below it: 256 CPU-s by cost, 236 in
# plain batches of 16, 658 without batches; of everything, side by side at 238k lines:
# 1,403 and 1,408 CPU-s) and needed a cost list kept up to date.
set(ZORV_UNITY_BATCH_SIZE 16 CACHE STRING "Most source files of a unity translation unit")

# Outside Debug builds: the libraries, the tool and the benchmarks stay optimised (-O2 or
# more from the build type) with line tables only (enough for backtraces and profiles);
# tests and test tools spend their time in library code, so they are compiled unoptimised
# and without debug information (measured: the shortest build plus test time on 2 cores).
set(ZORV_LIB_FLAGS "-g1" CACHE STRING "Flags added to libraries, the tool and benchmarks (not in Debug)")
set(ZORV_TEST_FLAGS "-O0 -g0" CACHE STRING "Flags added to tests and test tools (not in Debug)")
# Libraries whose code a build's own runs spend their time in may get more flags after the
# libraries' ones: the sanitizer build (cmake/sanitize_ci.cmake) compiles most libraries at
# -O0 and these at -O1, with a precompiled header of their own (one made under other
# optimisation flags cannot be used).
set(ZORV_HOT_LIBS "" CACHE STRING "Library targets that get ZORV_HOT_LIB_FLAGS after ZORV_LIB_FLAGS")
set(ZORV_HOT_LIB_FLAGS "" CACHE STRING "Flags added to the libraries of ZORV_HOT_LIBS (not in Debug)")

# The headers precompiled for every library: the standard headers the code base uses most
# and GMP's C header; tests add GoogleTest. Our own headers stay out: a header inside a
# precompiled one is compiled as a system header, so its warnings would go unseen, and
# with unity batches parsing them once per batch is cheap (surface/surface.h in the
# precompiled header cost more to build than it saved).
set(ZORV_PCH_LIB
  <algorithm> <array> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
  <memory> <optional> <set> <string> <string_view> <tuple> <unordered_map> <unordered_set>
  <utility> <variant> <vector> <gmp.h>)
set(ZORV_PCH_TEST ${ZORV_PCH_LIB} <filesystem> <fstream> <sstream> <gtest/gtest.h>)

# g++ collects its garbage whenever its heap has grown by a third since the last collection,
# from a small heap on: a tenth of the CPU time of our heavier units. Letting the heap grow
# to 512 MB first, and then double, saves most of it for some memory (a heavy unit takes
# about 1.5 GB instead of 1.3 GB). The code generated is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZORV_GCC_HEAP_FLAGS --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()

# zorv_speed_flags(TARGET LIB|HOT|TEST): the optimisation and debug flags of a kind of target
# (HOT: a library of ZORV_HOT_LIBS, whose kind zorv_library passes).
function(zorv_speed_flags target kind)
  if(kind STREQUAL "HOT")
    separate_arguments(flags UNIX_COMMAND "${ZORV_LIB_FLAGS} ${ZORV_HOT_LIB_FLAGS}")
    set(kind LIB)
  else()
    separate_arguments(flags UNIX_COMMAND "${ZORV_${kind}_FLAGS}")
  endif()
  if(ZORV_TEXT_ORDER AND kind STREQUAL "LIB")
    list(APPEND flags -ffunction-sections)  # for the tool's link order (ZORV_TEXT_ORDER)
  endif()
  if(flags)
    target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${flags}>")
  endif()
  target_compile_options(${target} PRIVATE ${ZORV_GCC_HEAP_FLAGS})
endfunction()

# zorv_unity(TARGET): unity batches of up to ZORV_UNITY_BATCH_SIZE files. A file that sets
# SKIP_UNITY_BUILD_INCLUSION (generated sources, the surface tree's heaviest files) is
# compiled alone.
function(zorv_unity target)
  if(ZORV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${ZORV_UNITY_BATCH_SIZE})
  endif()
endfunction()

# zorv_pch(TARGET LIB|HOT|TEST): the precompiled header of the kind. All targets of a kind
# share one, built by a small host target with the same flags (a header precompiled under
# other flags is unusable: g++ even crashes on some).
function(zorv_pch target kind)
  if(NOT ZORV_PCH)
    return()
  endif()
  string(TOLOWER ${kind} lower)
  set(host zorv_pch_${lower})
  set(headers ${kind})
  if(kind STREQUAL "HOT")
    set(headers LIB)
  endif()
  if(NOT TARGET ${host})
    set(src ${CMAKE_BINARY_DIR}/generated/pch_host.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The source of the targets that only build a precompiled header.\n")
    endif()
    add_library(${host} OBJECT ${src})
    target_compile_options(${host} PRIVATE ${ZORV_WARNINGS})
    if(kind STREQUAL "TEST")
      # The tests' usage requirements (GoogleTest's definitions among them).
      target_link_libraries(${host} PRIVATE zorv_test_support)
    endif()
    zorv_speed_flags(${host} ${kind})
    target_precompile_headers(${host} PRIVATE ${ZORV_PCH_${headers}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# ---------------------------------------------------------------------------------------
# Targets

# zorv_library(NAME [DEPS lib...] [PRIVATE_DEPS lib...]): a static library made of every
# .cpp file of the calling folder. Targets are named zorv_<NAME>.
function(zorv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zorv_${name} STATIC ${srcs})
  target_include_directories(zorv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zorv_${name} PRIVATE ${ZORV_WARNINGS})
  target_link_libraries(zorv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set(kind LIB)
  if(zorv_${name} IN_LIST ZORV_HOT_LIBS)
    set(kind HOT)
  endif()
  zorv_speed_flags(zorv_${name} ${kind})
  zorv_unity(zorv_${name})
  zorv_pch(zorv_${name} ${kind})
endfunction()

# zorv_generated_sources(TARGET file...): sources made at build time, added to TARGET but
# kept out of its unity batches (a changed stamp must not recompile its neighbours).
function(zorv_generated_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# zorv_unit_tests(FOLDER [DEPS lib...]): one GoogleTest executable of every *_test.cpp of
# the calling folder, its cases registered with ctest one by one.
function(zorv_unit_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_compile_options(test_${folder} PRIVATE ${ZORV_WARNINGS})
  target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${folder} PRIVATE ${ARG_DEPS} zorv_test_support GTest::gtest)
  zorv_speed_flags(test_${folder} TEST)
  zorv_unity(test_${folder})
  zorv_pch(test_${folder} TEST)
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES LABELS ${folder})
endfunction()

# zorv_test_tool(NAME SOURCES LIBS...): a helper program of the tests (dump tools, replay
# drivers, runners). The tools are one executable, zorv_test_tools (tests/CMakeLists.txt), in
# unity batches with the test flags and linked once: compiled alone, each tool parsed the
# headers of the pipeline again (10 to 20 CPU-s apiece) and had a link of its own. NAME is a
# link ${CMAKE_BINARY_DIR}/tools/NAME to it (run a tool by that path, ${ZORV_TOOLS_DIR}/NAME) and a target
# that builds it. A tool's main is ZORV_TOOL_MAIN("NAME", argc, argv) (tools/multi_program.h)
# and its file's code sits in a namespace of its own, as a batch holds several tools.
function(zorv_test_tool name src)
  target_sources(zorv_test_tools PRIVATE ${src})
  target_link_libraries(zorv_test_tools PRIVATE ${ARGN})
  target_include_directories(zorv_test_tools PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_target(${name} DEPENDS zorv_test_tools)
  set_property(GLOBAL APPEND PROPERTY ZORV_TEST_TOOL_NAMES ${name})
endfunction()

# zorv_test_tool_links(): after every folder declared its tools, the links ${CMAKE_BINARY_DIR}/tools/NAME
# (called in the folder of zorv_test_tools, which alone may add its build steps).
function(zorv_test_tool_links)
  get_property(names GLOBAL PROPERTY ZORV_TEST_TOOL_NAMES)
  set(links "")
  foreach(name IN LISTS names)
    list(APPEND links COMMAND ${CMAKE_COMMAND} -E create_symlink zorv_test_tools ${ZORV_TOOLS_DIR}/${name})
  endforeach()
  if(links)
    add_custom_command(TARGET zorv_test_tools POST_BUILD ${links} VERBATIM)
  endif()
endfunction()

# zorv_link_declared_libs(TARGET SOURCE TAG): links the libraries a source file names on a
# first-line comment "// <TAG>: zorv_a zorv_b" (benchmarks and fuzz targets use it).
function(zorv_link_declared_libs target src tag)
  file(STRINGS ${src} libs_line LIMIT_COUNT 1 REGEX "^// ${tag}:")
  if(libs_line)
    string(REPLACE "// ${tag}:" "" libs "${libs_line}")
    separate_arguments(libs)
    target_link_libraries(${target} PRIVATE ${libs})
  endif()
endfunction()
