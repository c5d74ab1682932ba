# Helpers that give every module and test the same shape.

set(KORVANE_WARNINGS -Wall -Wextra)

# korvane_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH ...])
# Builds the static library korvane_<name>; its headers are included as "<name>/<file>.hpp".
function(korvane_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(korvane_${name} STATIC ${ARG_SOURCES})
  add_library(korvane::${name} ALIAS korvane_${name})
  target_include_directories(korvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(korvane_${name} PRIVATE ${KORVANE_WARNINGS})
  target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(korvane_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# korvane_test(<name> SOURCES ... DEPS ... [PCH ...])
# One GoogleTest executable per module; each test case becomes its own CTest test.
function(korvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main korvane::allocator)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  # Where the tests find the programs the build made (the harness, helper children).
  target_compile_definitions(${name} PRIVATE KORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Each test carries its folder's name as its label, prefixed "outside_input." when that module
  # reads what other programs send (KORVANE_OUTSIDE_INPUT_SUITES): the suites that CI also runs
  # under the sanitizers (ctest -L outside_input), built together by the target
  # outside_input_tests. One label, since the discovery script cannot pass a list.
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(label IN_LIST KORVANE_OUTSIDE_INPUT_SUITES)
    set(label outside_input.${label})
    add_dependencies(outside_input_tests ${name})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS ${label})
endfunction()
