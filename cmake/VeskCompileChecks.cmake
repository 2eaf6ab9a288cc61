# Sources that must fail to compile with a given message: the compile-time
# checks of the codec. Each file's first line reads "// expect: <regex>"; its
# test passes when the compiler's output contains that text, so a source that
# compiles, or fails for another reason, fails the test.
function(vesk_compile_checks)
  file(GLOB checks CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/compile-checks/*.cpp)
  foreach(check IN LISTS checks)
    get_filename_component(name ${check} NAME_WE)
    file(STRINGS ${check} first LIMIT_COUNT 1)
    if(NOT first MATCHES "^// expect: (.+)$")
      message(FATAL_ERROR "${check}: the first line must be // expect: <regex>")
    endif()
    add_test(NAME compile_check.${name}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR} ${check})
    set_tests_properties(compile_check.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${CMAKE_MATCH_1}")
  endforeach()
endfunction()
