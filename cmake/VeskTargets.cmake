# One static library per source directory. Sources are the directory's *.cpp
# files; files ending in _test.cpp are its unit tests (one test executable per
# library) and files ending in _fuzz.cpp are libFuzzer targets (one executable
# each, built only with VESK_FUZZ).
#
#   vesk_library(NAME <target> [BATCHED] [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# BATCHED (or the library's name in VESK_BATCHED_LIBRARIES) builds the
# library's sources as a unity build, VESK_UNITY_BATCH of them per compiler
# run: for a library in which no two sources share a file-local name
# (anonymous namespace, static). Test sources are never batched (tests often
# share helper names); all test executables share one precompiled GoogleTest
# header.
#
# With VESK_FUZZ, the library and its fuzz targets carry the fuzzer's coverage
# instrumentation; test executables and everything built outside this function
# do not. Test sources are compiled without optimisation in every tree (the
# code under test keeps the tree's level): a sanitizer finds the same faults
# there, and the tests compile in about half the time.

# The libraries of the tree that build batched.
set(VESK_BATCHED_LIBRARIES
  vesk_foundations vesk_contract vesk_signed_profiles vesk_platform_plist
  vesk_dns_gate_logic)

# The precompiled GoogleTest header every test executable reuses (one build of
# it per tree rather than one parse per test file).
function(vesk_test_pch_target out)
  if(NOT TARGET vesk_test_pch)
    file(WRITE ${PROJECT_BINARY_DIR}/vesk_test_pch.cpp "// The precompiled GoogleTest header's own translation unit.\n")
    add_library(vesk_test_pch OBJECT ${PROJECT_BINARY_DIR}/vesk_test_pch.cpp)
    target_link_libraries(vesk_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(vesk_test_pch PRIVATE <gtest/gtest.h>)
    vesk_test_options(vesk_test_pch)
  endif()
  set(${out} vesk_test_pch PARENT_SCOPE)
endfunction()

# Options of test sources and of the precompiled headers they use.
function(vesk_test_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a timestamp a precompiled header's bytes are the same in every
    # clone, so the compiler cache hits on every file that uses it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

function(vesk_fuzz_instrument target)
  if(VESK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

function(vesk_library)
  cmake_parse_arguments(ARG "BATCHED" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  if(ARG_NAME IN_LIST VESK_BATCHED_LIBRARIES)
    set(ARG_BATCHED ON)
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(${ARG_NAME} STATIC ${lib_sources})
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
    vesk_fuzz_instrument(${ARG_NAME})
    if(ARG_BATCHED AND VESK_UNITY)
      set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH})
    endif()
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()

  if(VESK_TESTS AND test_sources)
    add_executable(${ARG_NAME}_tests ${test_sources})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    vesk_test_options(${ARG_NAME}_tests)
    if(VESK_TEST_PCH)
      vesk_test_pch_target(pch)
      target_precompile_headers(${ARG_NAME}_tests REUSE_FROM ${pch})
    endif()
    gtest_discover_tests(${ARG_NAME}_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${PROJECT_SOURCE_DIR};VESK_BINARY_DIR=${PROJECT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60)
  endif()

  if(VESK_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src})
      target_link_libraries(${fuzz_name} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS})
      vesk_fuzz_instrument(${fuzz_name})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY VESK_FUZZ_TARGETS ${fuzz_name})
    endforeach()
  endif()
endfunction()
