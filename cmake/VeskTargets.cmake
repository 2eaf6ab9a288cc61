# One static library per source directory. Sources are the directory's *.cpp
# files; files ending in _test.cpp are its unit tests (one test executable per
# library) and files ending in _fuzz.cpp are libFuzzer targets (built only
# with VESK_FUZZ, in one executable per library: vesk_fuzz_targets).
#
#   vesk_library(NAME <target> [ALONE <files...>] [DEPS <targets...>]
#                [TEST_DEPS <targets...>] [ONE_PROCESS_PER_SUITE])
#
# ctest runs each test in a process of its own, or with ONE_PROCESS_PER_SUITE
# each suite (vesk_suite_tests): for libraries whose tests start no daemon,
# network namespace or window and keep no time bound of their own.
#
# With VESK_UNITY (the default), the library's sources and its test sources
# compile in batches, several files per compiler run (VESK_UNITY_BATCH for
# the library, VESK_TEST_UNITY_BATCH for the tests): headers are parsed and
# inline templates generated once a batch rather than once a file. Grouping
# is automatic (vesk_unity_batches below): no two files of a batch declare the
# same file-scope name, so none sees another's helpers in place of its own. A
# file that must still compile on its own goes in ALONE (file names relative
# to the directory). GoogleTest registers the tests of a batched file as it
# does those of a single one. All test executables share one precompiled
# GoogleTest header.
#
# With VESK_FUZZ, the library and its fuzz targets carry the fuzzer's coverage
# instrumentation; test executables and everything built outside this function
# do not. Test sources are compiled without optimisation in every tree (the
# code under test keeps the tree's level): a sanitizer finds the same faults
# there, and the tests compile in about half the time.

# The precompiled GoogleTest header every test executable reuses (one build of
# it per tree rather than one parse per test file).
#
# With clang the header is precompiled from GoogleTest's own header file and
# with "/" as the compiler's working directory, so that its bytes are the same
# in every clone (clang writes the path of the file it precompiles, and its
# working directory, into the file): the compiler cache, which hashes a
# precompiled header's bytes, then serves every test source of a second clone.
# The options are those of the test sources (vesk_test_options); a difference
# that matters to clang stops the build with an error, never silently.
#
# Precompiles `header` into `pch` by a command of its own, with the options of
# the test sources (the tree's flags and directory options, GoogleTest's usage
# requirements, the language standard) and the further options given; the
# target vesk_test_pch makes it.
function(vesk_precompile_test_header header pch)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_property(options DIRECTORY PROPERTY COMPILE_OPTIONS)
  # Nothing is written under -fsyntax-only.
  list(REMOVE_ITEM options -fsyntax-only)
  # GoogleTest's own usage requirements, which the test sources get too.
  set(defines "$<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>")
  add_custom_command(OUTPUT ${pch}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${options} $<$<CONFIG:Debug>:-O0> ${ARGN}
            "$<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>"
            "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
            ${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION}
            -x c++-header ${header} -o ${pch}
    DEPENDS ${header} ${VESK_GTEST_INCLUDE_DIR}/gtest/gtest.h
    COMMENT "Precompiling the GoogleTest header"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(vesk_test_pch DEPENDS ${pch})
endfunction()

function(vesk_test_pch_target out)
  if(NOT TARGET vesk_test_pch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      find_path(VESK_GTEST_INCLUDE_DIR gtest/gtest.h REQUIRED)
      set(pch ${PROJECT_BINARY_DIR}/vesk_test_gtest.pch)
      vesk_precompile_test_header(${VESK_GTEST_INCLUDE_DIR}/gtest/gtest.h ${pch}
        -Xclang -fno-pch-timestamp -working-directory /)
      set_property(GLOBAL PROPERTY VESK_TEST_PCH_FILE ${pch})
    elseif(VESK_SYNTAX_ONLY)
      # g++ writes no precompiled header under -fsyntax-only, so the tree
      # that checks sources precompiles one by a command of its own, without
      # that option. It precompiles gtest/gtest.h of a directory that the test
      # sources search first, a header that includes GoogleTest's own, into
      # gtest/gtest.h.gch beside it: g++ reads that in place of the header.
      # With -Winvalid-pch a precompiled header that does not fit a source's
      # options is a warning, which the test script counts as a failure.
      find_path(VESK_GTEST_INCLUDE_DIR gtest/gtest.h REQUIRED)
      set(dir ${PROJECT_BINARY_DIR}/vesk_test_pch)
      set(header ${dir}/gtest/gtest.h)
      file(CONFIGURE OUTPUT ${header} CONTENT "#include \"${VESK_GTEST_INCLUDE_DIR}/gtest/gtest.h\"\n")
      vesk_precompile_test_header(${header} ${header}.gch)
      set_property(GLOBAL PROPERTY VESK_TEST_PCH_DIRECTORY ${dir})
    else()
      # Written only when its text differs, so that configuring a built tree
      # again leaves the header's object built.
      file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vesk_test_pch.cpp
           CONTENT "// The precompiled GoogleTest header's own translation unit.\n")
      add_library(vesk_test_pch OBJECT ${PROJECT_BINARY_DIR}/vesk_test_pch.cpp)
      target_link_libraries(vesk_test_pch PRIVATE GTest::gtest)
      target_precompile_headers(vesk_test_pch PRIVATE <gtest/gtest.h>)
      vesk_test_options(vesk_test_pch)
    endif()
  endif()
  set(${out} vesk_test_pch PARENT_SCOPE)
endfunction()

# Makes a test executable use the precompiled GoogleTest header.
function(vesk_use_test_pch target)
  vesk_test_pch_target(pch)
  get_property(file GLOBAL PROPERTY VESK_TEST_PCH_FILE)
  get_property(directory GLOBAL PROPERTY VESK_TEST_PCH_DIRECTORY)
  if(file)
    add_dependencies(${target} ${pch})
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -include-pch -Xclang ${file}")
  elseif(directory)
    add_dependencies(${target} ${pch})
    target_include_directories(${target} BEFORE PRIVATE ${directory})
    target_compile_options(${target} PRIVATE -Winvalid-pch "SHELL:-include gtest/gtest.h")
  else()
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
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

# The prefix of names declared in `scope`, a list of namespaces, each ending
# with "." ("." alone for an anonymous one, which adds nothing).
function(vesk_scope_prefix scope out)
  string(REPLACE ";" "" prefix "${scope}")
  string(REGEX REPLACE "[.][.]+" "." prefix "${prefix}")
  string(REGEX REPLACE "^[.]" "" prefix "${prefix}")
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

# The names a source file declares at file scope (lines that start in the first
# column, as every file here is written), one entry a name: "hard:<name>" for
# a test, type, function or variable, which no other file of its batch may
# declare; "soft:<name>:<line>" for an alias or macro, which another file may
# declare again only word for word. A type, function, variable or alias is
# named with the named namespaces around it ("vesk.Boundary.evaluate"), so
# that two files may each have their own in namespaces of their own; an
# anonymous namespace adds nothing, since a batch's files share one. The
# namespaces are read from their first-column opening lines and their
# closing lines "}  // namespace ..."; in a file where the two do not pair
# up, every name counts as if in one namespace.
function(vesk_file_scope_names file out)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_#}]")
  set(opened 0)
  set(closed 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^namespace[^=]*{ *(//.*)?$")
      math(EXPR opened "${opened} + 1")
    elseif(line MATCHES "^} *// *namespace")
      math(EXPR closed "${closed} + 1")
    endif()
  endforeach()
  set(scopes OFF)
  if(opened EQUAL closed)
    set(scopes ON)
  endif()
  set(scope "")
  set(prefix "")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^}")
      if(scopes AND line MATCHES "^} *// *namespace" AND scope)
        list(POP_BACK scope)
        vesk_scope_prefix("${scope}" prefix)
      endif()
      continue()
    endif()
    string(REGEX REPLACE " *//.*$" "" line "${line}")
    if(scopes AND line MATCHES "^namespace *([A-Za-z_][A-Za-z0-9_:]*)? *{ *$")
      string(REPLACE "::" "." entry "${CMAKE_MATCH_1}.")
      list(APPEND scope "${entry}")
      vesk_scope_prefix("${scope}" prefix)
      continue()
    endif()
    if(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+)")
      list(APPEND names "hard:${CMAKE_MATCH_2}_${CMAKE_MATCH_3}_Test")
    elseif(line MATCHES "^INSTANTIATE_[A-Z_]+\\( *([A-Za-z0-9_]*) *, *([A-Za-z0-9_]+)")
      list(APPEND names "hard:gtest_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}")
    elseif(line MATCHES "^(using|namespace) +([A-Za-z_][A-Za-z0-9_]*) *=")
      string(MAKE_C_IDENTIFIER "${line}" text)
      list(APPEND names "soft:${prefix}${CMAKE_MATCH_2}:${text}")
    elseif(line MATCHES "^# *define +([A-Za-z_][A-Za-z0-9_]*)")
      string(MAKE_C_IDENTIFIER "${line}" text)
      list(APPEND names "soft:${CMAKE_MATCH_1}:${text}")
    elseif(line MATCHES "^(using|namespace|template *<[^>]*> *$|extern|static_assert|#)")
      # A using-declaration, a namespace, a template head on a line of its own:
      # nothing that two files could both define.
    elseif(line MATCHES "^(template *<[^>]*> *)?(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "hard:${prefix}${CMAKE_MATCH_3}")
    elseif(line MATCHES "^[^(=;{}]* [*&]*([A-Za-z_][A-Za-z0-9_]*) *[(=[{;]")
      list(APPEND names "hard:${prefix}${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # Inside namespace vesk, an unqualified testing:: names GoogleTest's
  # namespace only while no earlier file of the batch has brought in the
  # project's own vesk::testing (the fixtures under testing/ directories, the
  # fault-injecting file calls): a file that relies on the one never shares a
  # batch with a file that brings in the other.
  file(STRINGS ${file} uses REGEX "testing::|#include .*(testing/|FaultInjecting|TestSupport|TemporaryApplicationBundle)")
  set(gtest_names "Test|TestWithParam|WithParamInterface|Values|ValuesIn|Range|Bool|Combine|PrintToString|TestParamInfo|Assertion[A-Za-z]*|Message|UnitTest|TempDir|Environment|AddGlobalTestEnvironment|Types|internal|Matcher|ElementsAre|HasSubstr|ScopedTrace|TestInfo|ExitedWithCode|KilledBySignal")
  foreach(line IN LISTS uses)
    if(line MATCHES "^#include")
      list(APPEND names "soft:testing_namespace:project")
    elseif(line MATCHES "(^|[^:A-Za-z0-9_])testing::(${gtest_names})([^A-Za-z0-9_]|$)")
      list(APPEND names "soft:testing_namespace:googletest")
    elseif(line MATCHES "(^|[^:A-Za-z0-9_])testing::[A-Za-z_]")
      list(APPEND names "soft:testing_namespace:project")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Batches a target's sources: each file goes into the first batch of fewer
# than `size` files with none of its file-scope names (see above), so no two
# files of a batch clash or see each other's helpers in place of their own; a
# file that fits no batch starts one. A batch of one file compiles on its own.
function(vesk_unity_batches target size)
  cmake_parse_arguments(ARG "FUZZ_ENTRIES" "" "" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(entries ${ARG_FUZZ_ENTRIES})
  list(SORT sources)
  set(count 0)
  foreach(src IN LISTS sources)
    vesk_file_scope_names(${src} names)
    set(chosen -1)
    set(index 0)
    while(index LESS count AND chosen EQUAL -1)
      list(LENGTH batch_${index}_files length)
      set(fits ON)
      if(NOT length LESS size)
        set(fits OFF)
      endif()
      foreach(entry IN LISTS names)
        if(NOT fits)
          break()
        endif()
        string(REGEX MATCH "^(hard|soft):([^:]*)" _ "${entry}")
        set(name ${CMAKE_MATCH_2})
        if(name IN_LIST batch_${index}_hard)
          set(fits OFF)
        elseif(CMAKE_MATCH_1 STREQUAL "hard" AND DEFINED batch_${index}_soft_${name})
          set(fits OFF)
        elseif(CMAKE_MATCH_1 STREQUAL "soft" AND DEFINED batch_${index}_soft_${name}
               AND NOT batch_${index}_soft_${name} STREQUAL entry)
          set(fits OFF)
        endif()
      endforeach()
      if(fits)
        set(chosen ${index})
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${count})
      math(EXPR count "${count} + 1")
    endif()
    list(APPEND batch_${chosen}_files ${src})
    foreach(entry IN LISTS names)
      string(REGEX MATCH "^(hard|soft):([^:]*)" _ "${entry}")
      if(CMAKE_MATCH_1 STREQUAL "hard")
        list(APPEND batch_${chosen}_hard ${CMAKE_MATCH_2})
      else()
        set(batch_${chosen}_soft_${CMAKE_MATCH_2} ${entry})
      endif()
    endforeach()
  endforeach()
  # A batch is a source of our own in the build tree that includes its files
  # by their paths below the source directory (found through the target's
  # include path, the source directory), so that it reads the same in every
  # clone and the compiler cache of one clone serves another; the files
  # themselves are left in the target as files it does not compile.
  #
  # With FUZZ_ENTRIES, every file is a fuzz target's source, and the batch
  # renames each one's entry point LLVMFuzzerTestOneInput to
  # vesk_fuzz_entry_<file name> (see vesk_fuzz_targets); a batch of one file
  # is then a generated source too.
  set(index 0)
  while(index LESS count)
    list(LENGTH batch_${index}_files length)
    if(length GREATER 1 OR entries)
      set(text "// ${target}: the files of one compiler run.\n")
      foreach(src IN LISTS batch_${index}_files)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${src})
        if(entries)
          get_filename_component(name ${src} NAME_WE)
          string(APPEND text "#define LLVMFuzzerTestOneInput vesk_fuzz_entry_${name}\n"
                             "#include \"${relative}\"\n#undef LLVMFuzzerTestOneInput\n")
        else()
          string(APPEND text "#include \"${relative}\"\n")
        endif()
      endforeach()
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches/batch_${index}.cpp)
      file(GENERATE OUTPUT ${batch} CONTENT "${text}")
      target_sources(${target} PRIVATE ${batch})
      set_source_files_properties(${batch_${index}_files} PROPERTIES HEADER_FILE_ONLY ON)
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
endfunction()

# Batches `target`'s sources (VESK_UNITY), leaving out the files named in
# `alone` (relative to the current source directory).
function(vesk_batch_sources target size alone)
  if(NOT VESK_UNITY)
    return()
  endif()
  set(sources ${ARGN})
  foreach(file IN LISTS alone)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  list(LENGTH sources count)
  if(count GREATER 1)
    vesk_unity_batches(${target} ${size} ${sources})
  endif()
endfunction()

function(vesk_fuzz_instrument target)
  if(VESK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# The tests that run a live session in network namespaces, each for up to
# half a minute, mostly waiting on the session's processes. ctest gives them a
# high cost, so that in a tree without run times of its own they start first
# and overlap the rest of the tests rather than following them. Each runs in
# a private namespace with its own /etc (helper/testing/PrivateNamespace.hpp),
# or in a container booted with systemd whose root is an overlay of its own
# (system-tests/testing/booted-systemd.sh), where the runtime writes its DHCP
# configuration at the fixed path, so they run side by side. Matched against
# "Suite.Name" (or "Suite", a suite run in one process). They carry the label
# live-session (`ctest -L live-session`), by which scripts/test.sh counts one
# that skipped as failed.
set(VESK_LIVE_SESSION_TESTS "^(DaemonSession|DaemonTeardown|LinuxSessionRuntime|SessionDriverAccess|LiveSessionWindow|LiveSessionBench|DaemonSafety|DaemonContainment|InstalledProductWindow|PhoneFacingServices|GateTablePath|DaemonNeighbours|DaemonStop|SystemdSession|SystemdNeighbours|RunScript)([.]|$)")
# Of those, the tests that measure what only a machine with a capability
# this kind of machine may lack can show (the cpu controller in the unified
# hierarchy, which bounds a session's processor time): they also carry the
# label machine-capability, and scripts/test.sh lists one that skipped for
# that capability (its reason begins "the machine lacks a capability: ") as
# skipped, not failed.
set(VESK_MACHINE_CAPABILITY_TESTS "^PhoneFacingServices[.]APhonesFloodOfMalformedDatagramsCostsTheGateNoMoreThanItsSessionsBound$")

# Gives the tests that gtest_discover_tests or vesk_suite_tests found in
# `target` (called before this) their place in ctest's schedule
# (VESK_LIVE_SESSION_TESTS above).
function(vesk_test_schedule target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_schedule.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${target}_TESTS)
  if(test MATCHES \"${VESK_MACHINE_CAPABILITY_TESTS}\")
    set_tests_properties(\${test} PROPERTIES COST 1000 LABELS \"live-session;machine-capability\")
  elseif(test MATCHES \"${VESK_LIVE_SESSION_TESTS}\")
    set_tests_properties(\${test} PROPERTIES COST 1000 LABELS live-session)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Every library's name and home directory, one "<name>\t<directory>" line
# each, in vesk-libraries.txt of the build tree once the whole project is
# read: scripts/check-dependencies.py maps headers to libraries with it
# (header-only libraries are not in CMake's own target listings).
function(vesk_write_library_homes)
  get_property(homes GLOBAL PROPERTY VESK_LIBRARY_HOMES)
  string(REPLACE ";" "\n" homes "${homes}")
  file(WRITE ${CMAKE_BINARY_DIR}/vesk-libraries.txt "${homes}\n")
  get_property(rooms GLOBAL PROPERTY VESK_ROOMS)
  string(REPLACE ";" "\n" rooms "${rooms}")
  file(WRITE ${CMAKE_BINARY_DIR}/vesk-rooms.txt "${rooms}\n")
endfunction()

# The rooms of the tree, lowest first: directories relative to the source
# tree, each a layer whose libraries and programs depend only on their own
# room and the rooms before it (a part of a room that is a layer of its own
# is listed as a room too; the longest listed one a target's home lies in is
# its room). scripts/check-dependencies.py reads them from vesk-rooms.txt.
function(vesk_rooms)
  set_property(GLOBAL PROPERTY VESK_ROOMS ${ARGN})
endfunction()
get_property(vesk_homes_deferred GLOBAL PROPERTY VESK_LIBRARY_HOMES_DEFERRED)
if(NOT vesk_homes_deferred)
  set_property(GLOBAL PROPERTY VESK_LIBRARY_HOMES_DEFERRED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_write_library_homes)
endif()

# Each GoogleTest suite of `target` as one ctest test that runs all of the
# suite's tests in one process, for executables of in-process unit tests:
# there, starting and ending a sanitized process (the leak check included)
# costs more than most of the tests. A failure names its test in the output
# as before. The suites are listed after each build of the executable, as
# gtest_discover_tests lists tests (cmake/VeskListSuites.cmake).
function(vesk_suite_tests target)
  if(VESK_SYNTAX_ONLY)
    return()
  endif()
  set(tests ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${tests}
            -D WORKING_DIRECTORY=${CMAKE_CURRENT_SOURCE_DIR} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -D BINARY_DIR=${PROJECT_BINARY_DIR} -D LIST=${target}_TESTS
            -P ${PROJECT_SOURCE_DIR}/cmake/VeskListSuites.cmake
    BYPRODUCTS ${tests}
    VERBATIM)
  file(WRITE ${include} "if(EXISTS \"${tests}\")\n  include(\"${tests}\")\nelse()\n"
                        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

function(vesk_library)
  cmake_parse_arguments(ARG "ONE_PROCESS_PER_SUITE" "NAME" "DEPS;TEST_DEPS;ALONE" ${ARGN})
  foreach(alone IN LISTS ARG_ALONE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${alone})
      message(FATAL_ERROR "${ARG_NAME}: ALONE names ${alone}, which is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VESK_LIBRARY_HOMES "${ARG_NAME}\t${CMAKE_CURRENT_SOURCE_DIR}")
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
    vesk_batch_sources(${ARG_NAME} ${VESK_UNITY_BATCH} "${ARG_ALONE}" ${lib_sources})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()

  if(VESK_TESTS AND test_sources)
    add_executable(${ARG_NAME}_tests ${test_sources})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    vesk_test_options(${ARG_NAME}_tests)
    vesk_batch_sources(${ARG_NAME}_tests ${VESK_TEST_UNITY_BATCH} "${ARG_ALONE}" ${test_sources})
    if(VESK_TEST_PCH)
      vesk_use_test_pch(${ARG_NAME}_tests)
    endif()
    if(ARG_ONE_PROCESS_PER_SUITE)
      vesk_suite_tests(${ARG_NAME}_tests)
      vesk_test_schedule(${ARG_NAME}_tests)
    else()
      gtest_discover_tests(${ARG_NAME}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        # One variable a property: a ";" inside a property value is split on
        # its way through test discovery, and the second variable would be lost.
        PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   ENVIRONMENT_MODIFICATION "VESK_BINARY_DIR=set:${PROJECT_BINARY_DIR}"
        DISCOVERY_TIMEOUT 60)
      vesk_test_schedule(${ARG_NAME}_tests)
    endif()
  endif()

  if(VESK_FUZZ AND fuzz_sources)
    vesk_fuzz_targets(${ARG_NAME} "${ARG_TEST_DEPS}" ${fuzz_sources})
  endif()
endfunction()

# The fuzz targets of `library`, one per source: one executable,
# <library>_fuzzers, holds them all and runs the one named by the name it is
# started under. Each target's name (the source's file name) is a symbolic
# link to it beside the library; the fuzz script runs those
# (fuzz-targets.txt). The sources compile in batches and link once, as one
# executable each would repeat both; its coverage is that of the library and
# its test dependencies, as each target's own executable would have.
function(vesk_fuzz_targets library test_deps)
  set(exe ${library}_fuzzers)
  set(dispatch ${CMAKE_CURRENT_BINARY_DIR}/${exe}.batches/dispatch.cpp)
  add_executable(${exe} ${dispatch} ${ARGN})
  target_link_libraries(${exe} PRIVATE ${library} ${test_deps})
  vesk_fuzz_instrument(${exe})
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  set(declarations "")
  set(table "")
  foreach(src IN LISTS ARGN)
    get_filename_component(name ${src} NAME_WE)
    string(APPEND declarations "extern \"C\" int vesk_fuzz_entry_${name}(const std::uint8_t* data, std::size_t size);\n")
    string(APPEND table "    {\"${name}\", vesk_fuzz_entry_${name}},\n")
    if(NOT VESK_UNITY)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=vesk_fuzz_entry_${name})
    endif()
    add_custom_command(TARGET ${exe} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${exe} ${CMAKE_CURRENT_BINARY_DIR}/${name} VERBATIM)
    set_property(GLOBAL APPEND PROPERTY VESK_FUZZ_TARGETS "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/FuzzDispatch.cpp.in ${dispatch} @ONLY)
  if(VESK_UNITY)
    vesk_unity_batches(${exe} ${VESK_UNITY_BATCH} FUZZ_ENTRIES ${ARGN})
  endif()
endfunction()
