# The dependency check (scripts/check-dependencies.py) on its fixture project:
# it must fail there with the expected violations and pass once the fixture
# declares what it includes. The test script runs the check itself on the
# project's own trees.
function(vesk_script_checks)
  find_program(VESK_PYTHON3 python3 REQUIRED)
  add_test(NAME dependency_check.fixture
    COMMAND ${VESK_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-dependencies_test.py ${CMAKE_CXX_COMPILER})
endfunction()
