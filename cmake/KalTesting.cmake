# One helper so every library declares its tests the same way:
#   kal_add_test(NAME base_list SOURCES tests/list_test.cpp LIBS kal_base)
if(KAL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()

function(kal_add_test)
  if(NOT KAL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The code under test keeps the build's optimisation; the tests' own code
  # (mostly GoogleTest macros) compiles twice as fast at -O1 and runs no slower.
  # At -O1 g++ 12 reports std::string concatenations as out of bounds (known
  # false positives of -Warray-bounds and -Wstringop-overflow), so those two
  # warnings are off for the tests' own code.
  target_compile_options(${T_NAME} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O1;-Wno-array-bounds;-Wno-stringop-overflow>")
  # Line tables are all a failing test's backtrace needs; full debug
  # information made a third of the tests' compile time.
  target_compile_options(${T_NAME} PRIVATE -g1)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kal_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Tests find their fixture files next to their sources.
  target_compile_definitions(${T_NAME} PRIVATE KAL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  include(GoogleTest)
  # Test names are GoogleTest's own (with the instantiations' name
  # generators), never printed parameter values: those carry raw bytes and
  # addresses that change from build to build. The label lets a build run one
  # program's tests (scripts/test tsan).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 LABELS ${T_NAME})
  # After the discovered tests are known, the slow ones are given a cost so
  # that CTest starts them first (cmake/TestCosts.cmake).
  set(_costs "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_costs.cmake")
  file(WRITE "${_costs}" "set(_kal_tests \"\${${T_NAME}_TESTS}\")\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/TestCosts.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_costs}")
endfunction()

# All tests/*_test.cpp of a library make one test program, <library>_tests,
# linked with the library; CTest runs each test case in its own process. One
# program per library (with GoogleTest precompiled) keeps the two CI builds
# short: compiling and linking test programs was most of their time.
#   kal_add_tests_in(tests kal_recorddb [INCLUDES src])
function(kal_add_tests_in dir lib)
  if(NOT KAL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "INCLUDES" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  kal_add_test(NAME ${lib}_tests SOURCES ${_tests} LIBS ${lib})
  target_precompile_headers(${lib}_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(A_INCLUDES)
    target_include_directories(${lib}_tests PRIVATE ${A_INCLUDES})
  endif()
endfunction()

# A libFuzzer target, built only with clang: kal_add_fuzz(NAME kal_<lib>_<name>_fuzz
# SOURCES ... LIBS ... [INCLUDES ...]). scripts/fuzz finds targets by that name
# and seeds them from <lib>/fuzz/corpus/<name>/.
function(kal_add_fuzz)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  if(F_INCLUDES)
    target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
