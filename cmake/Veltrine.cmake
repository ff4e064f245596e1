# Shared build helpers.

set(VELTRINE_WARNINGS -Wall -Wextra -Wpedantic)

# Address and undefined-behaviour sanitizers; float-cast-overflow is not part of
# "undefined" and catches out-of-range double-to-integer conversions.
set(VELTRINE_SANITIZER_FLAGS
  -fsanitize=address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

# The asan preset (VELTRINE_SANITIZE) builds every target under the sanitizers:
# the tests and the programs they run. It compiles with -O1 -g1 (line tables
# only): a third less compile time than -O2 -g, with the reports' file and
# line kept.
if(VELTRINE_SANITIZE)
  add_compile_options(${VELTRINE_SANITIZER_FLAGS})
  add_link_options(${VELTRINE_SANITIZER_FLAGS})
  # gcc 12 reports libstdc++'s <regex> as maybe-uninitialized under ASan; the
  # plain build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# What the libFuzzer targets are built with (clang, the fuzz preset).
set(VELTRINE_FUZZ_FLAGS
  -fsanitize=fuzzer,address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

function(veltrine_warnings target)
  target_compile_options(${target} PRIVATE ${VELTRINE_WARNINGS})
endfunction()

function(veltrine_fuzz target)
  target_compile_options(${target} PRIVATE ${VELTRINE_FUZZ_FLAGS})
  target_link_options(${target} PRIVATE ${VELTRINE_FUZZ_FLAGS})
endfunction()

# veltrine_tool_program(<tool> <core sources>...)
# A command-line tool as a core library, <tool>_core with its headers in src/,
# and the program <tool> from src/main.cpp, so tests and fuzzers run the same
# code as the tool.
function(veltrine_tool_program tool)
  add_library(${tool}_core STATIC ${ARGN})
  target_include_directories(${tool}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_executable(${tool} src/main.cpp)
  target_link_libraries(${tool} PRIVATE ${tool}_core)
  foreach(target ${tool}_core ${tool})
    veltrine_warnings(${target})
  endforeach()
endfunction()

# veltrine_test_timeout(<variable> <seconds>)
# A test's time limit, from what it takes on a quiet machine with room to
# spare: five times that, for a heavily loaded machine (a shared CI host, other
# builds beside the tests), and twice again under the sanitizers. The limit
# only ends a hung test; no verdict depends on it.
set(VELTRINE_TEST_LOAD_FACTOR 5)
function(veltrine_test_timeout out seconds)
  math(EXPR limit "${seconds} * ${VELTRINE_TEST_LOAD_FACTOR}")
  if(VELTRINE_SANITIZE)
    math(EXPR limit "${limit} * 2")
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# veltrine_add_seed_replay(NAME test PROGRAM program SOURCES ... [LIBS ...]
#                          [TIMEOUT s] ARGS ...)
# The test replays committed fuzz seeds: PROGRAM is the fuzz harness built
# with gcc and a replay main (for one harness VELTRINE_SEED_REPLAY_MAIN, which
# takes the seed folders as ARGS); the asan preset replays them under the
# sanitizers.
function(veltrine_add_seed_replay)
  cmake_parse_arguments(R "" "NAME;PROGRAM;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${R_PROGRAM} ${R_SOURCES})
  target_link_libraries(${R_PROGRAM} PRIVATE ${R_LIBS} veltrine_seed_replay)
  veltrine_warnings(${R_PROGRAM})
  add_test(NAME ${R_NAME} COMMAND ${R_PROGRAM} ${R_ARGS})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 120)
  endif()
  veltrine_test_timeout(limit ${R_TIMEOUT})
  set_tests_properties(${R_NAME} PROPERTIES TIMEOUT ${limit})
endfunction()

# Listing a test program's tests before they run: on a loaded machine the
# first start of a large program waits for the disk far beyond CTest's 5 s.
set(VELTRINE_DISCOVERY_TIMEOUT 120)

# veltrine_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...]
#                    [TEST_PREFIX p])
# One test program whose tests CTest lists one by one.
function(veltrine_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;TEST_PREFIX"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  veltrine_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  veltrine_test_timeout(T_TIMEOUT ${T_TIMEOUT})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  set(prefix "")
  if(T_TEST_PREFIX)
    set(prefix TEST_PREFIX "${T_TEST_PREFIX}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${VELTRINE_DISCOVERY_TIMEOUT}
    ${prefix}
    PROPERTIES ${props} ${T_PROPERTIES})
endfunction()
