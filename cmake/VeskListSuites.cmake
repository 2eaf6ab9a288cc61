# Run after a test executable is built (vesk_suite_tests): lists its
# GoogleTest suites and writes one ctest test a suite to OUTPUT, named after
# the suite and running all of its tests in one process, and the suites' names
# into the list variable LIST, as gtest_discover_tests does for its tests.
#
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D WORKING_DIRECTORY=...
#         -D SOURCE_DIR=... -D BINARY_DIR=... -D LIST=<variable> -P VeskListSuites.cmake
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A suite in which a test skipped and none failed reads as skipped: its
# summary ends in GoogleTest's list of skipped tests (a failure's list, or
# a sanitizer's report at exit, would follow it). A plain "[  SKIPPED ]"
# anywhere, as gtest_discover_tests matches for a single test, would make a
# suite with a skipped and a failed test read as skipped too.
set(skipped "\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n *YOU HAVE [0-9]+ DISABLED TESTS?\n\n?)?$")
set(script "")
set(suites "")
foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = ..." opens a suite; its tests follow, indented.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "[==[${suite}]==]")
    string(APPEND script "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " ENVIRONMENT [==[VESK_SOURCE_DIR=${SOURCE_DIR}]==]"
      " ENVIRONMENT_MODIFICATION [==[VESK_BINARY_DIR=set:${BINARY_DIR}]==]"
      " SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
  endif()
endforeach()
list(JOIN suites " " suites)
string(APPEND script "set(${LIST} ${suites})\n")
file(WRITE ${OUTPUT} "${script}")
