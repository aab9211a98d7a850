# Helpers that keep the per-folder target lists free of hand-maintained file lists.

# Collects the .cpp files of the given folders (non-recursive) into VAR.
function(tirn_glob_sources VAR)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  set(${VAR} ${result} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per test folder, its sub-folders included. LABEL is unit or gui; gui
# tests run under Xvfb, each in its own working directory and configuration home.
function(tirn_add_test_folder NAME LABEL)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${NAME}/*.cpp)
  list(SORT srcs)
  if(NOT srcs)
    return()
  endif()
  set(target tirn_tests_${NAME})
  add_executable(${target} ${srcs} ${CMAKE_SOURCE_DIR}/tests/main/fresh_random_each_test.cpp)
  target_link_libraries(${target} PRIVATE tirn_testkit ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  tirn_use_test_flags(${target})
  tirn_use_test_pch(${target} ${LABEL})
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${NAME})
  file(MAKE_DIRECTORY ${workdir} ${workdir}/xdg)
  if(LABEL STREQUAL "gui")
    add_test(NAME ${NAME}
             COMMAND xvfb-run -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${target}>
             WORKING_DIRECTORY ${workdir})
    set_tests_properties(${NAME} PROPERTIES ENVIRONMENT "XDG_CONFIG_HOME=${workdir}/xdg")
  else()
    add_test(NAME ${NAME} COMMAND ${target} WORKING_DIRECTORY ${workdir})
  endif()
  set_tests_properties(${NAME} PROPERTIES LABELS ${LABEL})
  tirn_set_test_environment(${NAME})
endfunction()

# Test executables run side by side (ctest -j): OpenBLAS's own threads, one per core in each
# process and spinning while they wait, would crowd out the tests' workers on a loaded machine.
# Two keep its threaded paths in use.
function(tirn_set_test_environment TEST)
  set_property(TEST ${TEST} APPEND PROPERTY ENVIRONMENT_MODIFICATION
               "TIRN_TEST_DATA=set:${CMAKE_SOURCE_DIR}/tests/data" "OPENBLAS_NUM_THREADS=set:2")
endfunction()

# Runs the tests of folder NAME whose names match the GoogleTest PATTERN as an entry of their own,
# NAME_LABEL with the label LABEL, and leaves them out of the folder's entry. The sanitizer build
# runs the unit label only: tests that take a minute there, such as rendering and tracking
# pictures, still run with every release build's tests, side by side with the folder's.
function(tirn_split_test_entry NAME LABEL PATTERN)
  set(entry ${NAME}_${LABEL})
  add_test(NAME ${entry} COMMAND tirn_tests_${NAME}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun/${NAME})
  set_tests_properties(${entry} PROPERTIES LABELS ${LABEL})
  tirn_set_test_environment(${entry})
  set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT_MODIFICATION "GTEST_FILTER=set:${PATTERN}")
  set_property(TEST ${NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION "GTEST_FILTER=set:-${PATTERN}")
endfunction()

# Test executables hold checks and scene set-ups, not the code they time or the sanitizers watch:
# they compile with line tables only, and the sanitizer build's at -O1 (a fifth less compile time
# than -O2, at nearly its speed; -O0 halves the compile but quadruples the test time of folders
# that do their arithmetic in Eigen). The core and the test kit keep the build's own flags.
function(tirn_use_test_flags TARGET)
  if(TIRN_SANITIZE)
    target_compile_options(${TARGET} PRIVATE -O1 -g1)
  else()
    target_compile_options(${TARGET} PRIVATE -g1)
  endif()
endfunction()

# Test files spend most of their compile time parsing GoogleTest and Eigen: the unit test
# executables share one precompiled header; GUI test executables (other flags) build their own.
set(TIRN_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <Eigen/Core> <Eigen/Dense> <Eigen/Geometry>
    <algorithm> <cmath> <cstdio> <cstdint> <functional> <map> <memory> <random> <string> <vector>)
function(tirn_use_test_pch TARGET LABEL)
  get_property(owner GLOBAL PROPERTY TIRN_TEST_PCH_OWNER_${LABEL})
  if(owner)
    target_precompile_headers(${TARGET} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${TARGET} PRIVATE ${TIRN_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY TIRN_TEST_PCH_OWNER_${LABEL} ${TARGET})
  endif()
endfunction()
