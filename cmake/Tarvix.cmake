# Helpers shared by every module.

# Shared precompiled headers in GCC builds only: the libFuzzer build (clang)
# parses the headers as before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TARVIX_PCH ON)
else()
  set(TARVIX_PCH OFF)
endif()

# tarvix_library(<name> SOURCES ... [DEPS ...])
# A static library; DEPS are linked PUBLIC.
function(tarvix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The application's own code (not the tests' helpers) is also kept free of
  # shadowed names and of narrowing conversions left implicit.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/(src|libs)/")
    target_compile_options(${name} PRIVATE -Wshadow -Wconversion)
  endif()
endfunction()

# Test code (every target of tests/, and the tools that only feed tests) is
# compiled at TARVIX_TEST_OPT in the optimised build types: it is about half
# of the build's compile time, and its own speed hardly counts. The libraries
# under test keep their flags. The top-level list applies it to tests/.
set(TARVIX_TEST_OPT "-O0" CACHE STRING "Optimisation flag of the test code in optimised builds")
# Its debug information is line tables only: backtraces keep file and line,
# and the test objects are a sixth to a third smaller for the links.
set(TARVIX_TEST_DEBUG "-g1" CACHE STRING "Debug-information flag of the test code in RelWithDebInfo builds")
function(tarvix_test_code)
  foreach(t IN LISTS ARGN)
    target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${TARVIX_TEST_OPT}>
      $<$<CONFIG:RelWithDebInfo>:${TARVIX_TEST_DEBUG}>)
  endforeach()
endfunction()

# The precompiled header every GoogleTest executable reuses: GoogleTest and
# the common standard headers (cmake/pch/tests.hpp), parsed once instead of
# in each test file. A reused header needs the flags of its users (GCC
# refuses it otherwise, and -Winvalid-pch makes that an error): the same
# links, -pthread and the test code's flags.
if(TARVIX_PCH)
  add_library(tv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp)
  target_link_libraries(tv_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(tv_test_pch PRIVATE -Wno-missing-field-initializers -pthread)
  target_precompile_headers(tv_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.hpp)
  if(NOT TARVIX_FUZZ)
    tarvix_test_code(tv_test_pch)
  endif()
endif()

# How much of a core a test keeps busy, for tools/run-tests: CTest runs
# tests side by side as long as their RESOURCE_GROUPS "cpu:<quarters>" add up
# to no more than four quarters per core. A GoogleTest case weighs a core; a
# window or a browser driven by a script, whose processes wait on each other
# and on the page, about a core or less, where ctest -j alone counted it as
# one test however many processes it keeps busy. A test added with add_test
# gives its weight with tarvix_test_cpu(<quarters> <test>...); one without a
# weight is held back only by ctest -j.
function(tarvix_test_cpu quarters)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "cpu:${quarters}")
endfunction()

# tarvix_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [JACK_CASES ...] [JACKD2_CASES ...])
# A GoogleTest executable whose cases CTest discovers when it runs.
# LABELS is one label. JACK_CASES are GoogleTest filter patterns
# ("Suite.Case", "Suite.*") of the cases that need a JACK server (the run's,
# or one of their own started through PATH): they carry the label `jack` in
# its place, and tools/run-tests runs them a second time against jackd2.
# JACKD2_CASES are whole case names ("Suite.Case") that also run on jackd2
# in every run, each its own test jackd2/<Suite.Case> (tarvix_jackd2_case).
function(tarvix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;JACK_CASES;JACKD2_CASES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Cases build records with designated initialisers and leave the members
  # they do not exercise at their defaults.
  # -pthread as everywhere: some of the libraries' packages pass it (and
  # _REENTRANT), and the shared precompiled header needs them alike.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers -pthread)
  if(TARVIX_PCH)
    target_precompile_headers(${name} REUSE_FROM tv_test_pch)
  endif()
  # Each discovered case gets these properties one word each: an empty or a
  # listed value would shift the names and values after it.
  set(properties RESOURCE_GROUPS cpu:4)
  if(ARG_LABELS)
    list(LENGTH ARG_LABELS label_count)
    if(NOT label_count EQUAL 1)
      message(FATAL_ERROR "tarvix_test(${name}): LABELS takes one label")
    endif()
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  # The JACK cases mostly wait for the server's cycles and for a server
  # they start or stop: half a core each. Some start servers of their own,
  # and jackd1 keeps eight a machine: "jackservers" in the resource spec
  # tools/run-tests writes bounds how many run at once.
  if(ARG_JACK_CASES)
    list(JOIN ARG_JACK_CASES ":" jack_filter)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_FILTER "${jack_filter}"
      PROPERTIES RESOURCE_GROUPS "cpu:2,jackservers:1" LABELS jack)
    set(other_filter "-${jack_filter}")
  else()
    set(other_filter "")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_FILTER "${other_filter}"
    PROPERTIES ${properties})
  foreach(case IN LISTS ARG_JACKD2_CASES)
    tarvix_jackd2_case(${name} ${case})
  endforeach()
endfunction()

# One case of a test executable on jackd2, beside the rest of the run:
# tests/support/run-on-jackd2 leads it to the jackd2 unpacked in the build
# folder and to the jackd2 server of tools/run-tests, and skips it (fails it
# under CI) without them. A case may start servers of its own: jackd2 keeps
# eight servers a machine, so at most a few such cases run at once
# ("jackd2servers" in the resource spec tools/run-tests writes).
function(tarvix_jackd2_case target case)
  add_test(NAME jackd2/${case}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-on-jackd2 ${CMAKE_BINARY_DIR}/jackd2 $<TARGET_FILE:${target}>
      ${case}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(jackd2/${case} PROPERTIES
    LABELS jackd2 TIMEOUT 240
    RESOURCE_GROUPS "cpu:2,jackd2servers:1"
    SKIP_RETURN_CODE 77
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# tarvix_bench(<name> SOURCES ... [DEPS ...]): build/bench/<name>.
# Benchmarks stay out of the default build, which `make test` runs; the
# `benchmarks` target (`make bench`) builds them all.
add_custom_target(benchmarks)
function(tarvix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  # As in tests: records built with designated initialisers leave defaulted members out.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
