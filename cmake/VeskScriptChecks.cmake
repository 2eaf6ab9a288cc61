# The dependency check (scripts/check-dependencies.py) on its fixture project:
# it must fail there with the expected violations and pass once the fixture
# declares what it includes. The test script runs the check itself on the
# project's own trees. The scripts' command lines (scripts/command-line_test.py)
# run from a scratch copy of scripts/ whose build tools are stand-ins, with
# the programs of this tree. A configured tree configured again (as the
# set-up does once a file of the checkout changed) keeps every file its build steps read
# (scripts/configured-tree_test.py, in a scratch tree of the wrappers' g++).
# A passing main job writes nothing on standard error
# (scripts/quiet-session_test.py, a live session).
function(vesk_script_checks)
  find_program(VESK_PYTHON3 python3 REQUIRED)
  add_test(NAME dependency_check.fixture
    COMMAND ${VESK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-dependencies_test.py ${CMAKE_CXX_COMPILER})
  add_test(NAME scripts.command_line
    COMMAND ${VESK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/command-line_test.py
            $<TARGET_FILE:vesk-core> $<TARGET_FILE:vesk-restricted-dns-gate> $<TARGET_FILE:vesk-fake-pfctl>
            $<TARGET_FILE:vesk-helper-installer>)
  add_test(NAME scripts.configured_tree_stays_built
    COMMAND ${VESK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/configured-tree_test.py)
  # The main job on this tree, under the systemctl stand-in: a passing run
  # writes nothing on standard error. A live session, scheduled as the others.
  add_test(NAME RunScript.APassingSessionWritesNothingOnStandardError
    COMMAND ${VESK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/quiet-session_test.py ${PROJECT_BINARY_DIR})
  set_tests_properties(RunScript.APassingSessionWritesNothingOnStandardError
    PROPERTIES SKIP_RETURN_CODE 77 COST 1000 LABELS live-session)
endfunction()
