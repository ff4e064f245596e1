# Shared build helpers.

set(VELTRINE_WARNINGS -Wall -Wextra -Wpedantic)

# Address and undefined-behaviour sanitizers; float-cast-overflow is not part of
# "undefined" and catches out-of-range double-to-integer conversions.
set(VELTRINE_SANITIZER_FLAGS
  -fsanitize=address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

# What the libFuzzer targets are built with (clang, the fuzz preset).
set(VELTRINE_FUZZ_FLAGS
  -fsanitize=fuzzer,address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

function(veltrine_warnings target)
  target_compile_options(${target} PRIVATE ${VELTRINE_WARNINGS})
endfunction()

function(veltrine_sanitize target)
  target_compile_options(${target} PRIVATE ${VELTRINE_SANITIZER_FLAGS})
  target_link_options(${target} PRIVATE ${VELTRINE_SANITIZER_FLAGS})
endfunction()

function(veltrine_fuzz target)
  target_compile_options(${target} PRIVATE ${VELTRINE_FUZZ_FLAGS})
  target_link_options(${target} PRIVATE ${VELTRINE_FUZZ_FLAGS})
endfunction()

# veltrine_tool_program(<tool> <suffix> <sanitize> <core sources>...)
# A command-line tool as a core library, <tool>_core<suffix> with its headers
# in src/, and the program <tool><suffix> from src/main.cpp, so tests and
# fuzzers run the same code as the tool; with <sanitize> both under ASan/UBSan.
function(veltrine_tool_program tool suffix sanitize)
  add_library(${tool}_core${suffix} STATIC ${ARGN})
  target_include_directories(${tool}_core${suffix} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_executable(${tool}${suffix} src/main.cpp)
  target_link_libraries(${tool}${suffix} PRIVATE ${tool}_core${suffix})
  foreach(target ${tool}_core${suffix} ${tool}${suffix})
    veltrine_warnings(${target})
    if(sanitize)
      veltrine_sanitize(${target})
    endif()
  endforeach()
endfunction()

# veltrine_add_seed_replay(NAME test PROGRAM program SOURCES ... [LIBS ...]
#                          [SANITIZE] [TIMEOUT s] ARGS ...)
# The test replays committed fuzz seeds: PROGRAM is the fuzz harness built
# with gcc and a replay main (for one harness VELTRINE_SEED_REPLAY_MAIN, which
# takes the seed folders as ARGS).
function(veltrine_add_seed_replay)
  cmake_parse_arguments(R "SANITIZE" "NAME;PROGRAM;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${R_PROGRAM} ${R_SOURCES})
  target_link_libraries(${R_PROGRAM} PRIVATE ${R_LIBS} veltrine_seed_replay)
  veltrine_warnings(${R_PROGRAM})
  if(R_SANITIZE)
    veltrine_sanitize(${R_PROGRAM})
  endif()
  add_test(NAME ${R_NAME} COMMAND ${R_PROGRAM} ${R_ARGS})
  if(R_TIMEOUT)
    set_tests_properties(${R_NAME} PROPERTIES TIMEOUT ${R_TIMEOUT})
  endif()
endfunction()

# veltrine_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...]
#                    [SANITIZE] [TEST_PREFIX p])
# One test program whose tests CTest lists one by one; SANITIZE builds it
# under ASan/UBSan, and a prefix tells its tests from those of the plain
# program built from the same sources.
function(veltrine_add_gtest)
  cmake_parse_arguments(T "SANITIZE" "NAME;TIMEOUT;TEST_PREFIX"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  veltrine_warnings(${T_NAME})
  if(T_SANITIZE)
    veltrine_sanitize(${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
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
    ${prefix}
    PROPERTIES ${props} ${T_PROPERTIES})
endfunction()
