# Helpers shared by the folder CMakeLists files.

# zorv_library(NAME [DEPS lib...] [PRIVATE_DEPS lib...]): a static library made of every
# .cpp file of the calling folder. Targets are named zorv_<NAME>.
function(zorv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zorv_${name} STATIC ${srcs})
  target_include_directories(zorv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zorv_${name} PRIVATE ${ZORV_WARNINGS})
  target_link_libraries(zorv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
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
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES LABELS ${folder})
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
