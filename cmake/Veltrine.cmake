# Shared build helpers.

set(VELTRINE_WARNINGS -Wall -Wextra -Wpedantic)

# Address and undefined-behaviour sanitizers; float-cast-overflow is not part of
# "undefined" and catches out-of-range double-to-integer conversions.
set(VELTRINE_SANITIZER_FLAGS
  -fsanitize=address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

function(veltrine_warnings target)
  target_compile_options(${target} PRIVATE ${VELTRINE_WARNINGS})
endfunction()

function(veltrine_sanitize target)
  target_compile_options(${target} PRIVATE ${VELTRINE_SANITIZER_FLAGS})
  target_link_options(${target} PRIVATE ${VELTRINE_SANITIZER_FLAGS})
endfunction()

# veltrine_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...])
# One test program whose tests CTest lists one by one.
function(veltrine_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  veltrine_warnings(${T_NAME})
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
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props} ${T_PROPERTIES})
endfunction()
