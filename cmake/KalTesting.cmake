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
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/include)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Tests find their fixture files next to their sources.
  target_compile_definitions(${T_NAME} PRIVATE KAL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Every tests/<name>_test.cpp of a library becomes the test program
# <library>_<name>_test, linked with the library.
function(kal_add_tests_in dir lib)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    kal_add_test(NAME ${lib}_${_n} SOURCES ${_t} LIBS ${lib})
  endforeach()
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
