# Runs PROGRAM with ARGUMENTS (a list) and checks its exit status against
# STATUS and what it printed (standard output, then standard error) against
# the file GOLDEN. With STREAM set to stdout, it must print on standard output
# alone (a usage asked for with --help); with stderr, on standard error alone
# (a refused command line). With VESK_UPDATE_GOLDEN set, rewrites GOLDEN instead.
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
set(actual "${output}${errors}")
if(STREAM STREQUAL "stdout" AND NOT errors STREQUAL "")
  message(FATAL_ERROR "printed on standard error:\n${errors}")
endif()
if(STREAM STREQUAL "stderr" AND NOT output STREQUAL "")
  message(FATAL_ERROR "printed on standard output:\n${output}")
endif()
if(DEFINED ENV{VESK_UPDATE_GOLDEN})
  file(WRITE ${GOLDEN} "${actual}")
endif()
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}:\n${actual}")
endif()
file(READ ${GOLDEN} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "the output differs from ${GOLDEN}:\n${actual}")
endif()
