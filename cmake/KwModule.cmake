# kw_module(<target> <version-script>): a shared module that exports exactly the
# names its version script lists and leaves no symbol unresolved.
function(kw_module target script)
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${script})
  # Sanitizer runtimes are resolved by the executable, so --no-undefined only
  # holds for ordinary builds.
  if(KW_SANITIZE OR KW_TSAN)
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  endif()
endfunction()

# kw_threads_tests: every program that a test labelled `threads` runs, with
# what it loads; the ThreadSanitizer stage builds only this target.
add_custom_target(kw_threads_tests)

# kw_gtest(<name> SOURCES ... LIBS ... [LABELS ...]): a GoogleTest program registered with CTest.
find_package(GTest)
# KW_TEST_PCH: the GoogleTest header and the standard headers most tests use
# are compiled once, in kw_test_pch, and every test program reuses them
# (scripts/test-all.sh turns it on: it halves what the test programs cost to
# compile; ccache then needs CCACHE_SLOPPINESS=pch_defines,time_macros).
option(KW_TEST_PCH "Precompile the headers every test program uses" OFF)
# KW_TEST_FLAGS: compiler flags for the test programs' own code, after the
# tree's flags (a list, e.g. "-O1;-g1").  The libraries and plug-ins they
# test keep the tree's flags; scripts/test-all.sh compiles the tests' code
# with less optimisation, which halves what they cost to compile.
set(KW_TEST_FLAGS "" CACHE STRING "Compiler flags added to the test programs' own code")
# kw_test_code(<target>): a test program's code gets KW_TEST_FLAGS and reuses
# the precompiled headers (which are built with the same flags).
function(kw_test_code target)
  target_compile_options(${target} PRIVATE ${KW_TEST_FLAGS})
  # With the hardened flags (-D_FORTIFY_SOURCE=2), GCC 12 reports string
  # concatenations inlined from libstdc++ as out of bounds (a known false
  # alarm of its flow analysis); tests build strings freely, so these
  # warnings are not errors in test programs.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=restrict
      -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  endif()
  if(TARGET kw_test_pch)
    target_precompile_headers(${target} REUSE_FROM kw_test_pch)
  endif()
endfunction()
if(KW_TEST_PCH AND TARGET GTest::gtest)
  add_executable(kw_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
  target_link_libraries(kw_test_pch PRIVATE GTest::gtest)
  target_compile_definitions(kw_test_pch PRIVATE
    KW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KW_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(kw_test_pch PRIVATE <gtest/gtest.h> <algorithm> <chrono> <cstdint>
    <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <sstream> <string> <thread> <vector>)
  target_compile_options(kw_test_pch PRIVATE ${KW_TEST_FLAGS})
endif()
function(kw_gtest name)
  cmake_parse_arguments(KT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${KT_LIBS})
  target_compile_definitions(${name} PRIVATE
    KW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KW_BUILD_DIR="${CMAKE_BINARY_DIR}")
  kw_test_code(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # LABELS threads: the test runs threads and is run again under ThreadSanitizer.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS "${KT_LABELS}")
  if("threads" IN_LIST KT_LABELS)
    add_dependencies(kw_threads_tests ${name})
  endif()
endfunction()
