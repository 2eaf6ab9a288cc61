# Run after a test executable is built (vesk_suite_tests): lists its
# GoogleTest suites and writes one ctest test a suite to OUTPUT, named after
# the suite and running all of its tests in one process.
#
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D WORKING_DIRECTORY=...
#         -D SOURCE_DIR=... -D BINARY_DIR=... -D LOCK_TESTS=<regex> -P VeskListSuites.cmake
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(tests "")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = ..." opens a suite; "  Name  # GetParam() = ..." is one of its tests.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  +([^ ]+)$" AND suite)
    list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
set(script "")
foreach(suite IN LISTS suites)
  # A suite takes the place of its tests in ctest's schedule: the lock and the
  # cost of a session test (cmake/VeskTargets.cmake) go to its suite.
  set(locked OFF)
  foreach(test IN LISTS tests)
    string(FIND "${test}" "${suite}." at)
    if(at EQUAL 0 AND test MATCHES "${LOCK_TESTS}")
      set(locked ON)
    endif()
  endforeach()
  string(APPEND script "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " ENVIRONMENT [==[VESK_SOURCE_DIR=${SOURCE_DIR}]==]"
    " ENVIRONMENT_MODIFICATION [==[VESK_BINARY_DIR=set:${BINARY_DIR}]==]")
  if(locked)
    string(APPEND script " RESOURCE_LOCK vesk-dhcp-configuration COST 1000")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE ${OUTPUT} "${script}")
