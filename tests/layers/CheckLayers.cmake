# cmake -DAPP_DIR=<app folder> [-DPLANTED=<file> -DPLANTED_LAYER=<layer>] -P CheckLayers.cmake
#
# The folders of app/ are layers; a file may include headers of its own layer
# and the layers below it only. Headers are included by name, so each quoted
# include is traced to the folder that holds a header of that name; names
# found nowhere in app/ (Qt, GoogleTest, the test support) are not checked.
#
# With PLANTED the given file is checked as if it lay in PLANTED_LAYER, and the
# check passes only when that file is reported: the check can still fail.
set(layers platform protocol model disc state ui shell)

file(GLOB_RECURSE headers RELATIVE "${APP_DIR}" "${APP_DIR}/*.h")
foreach(header ${headers})
  string(REGEX MATCH "^[^/]+" layer "${header}")
  list(FIND layers "${layer}" rank)
  if(rank LESS 0)
    continue()
  endif()
  get_filename_component(name "${header}" NAME)
  set(rank_of_${name} ${rank})
  set(layer_of_${name} ${layer})
endforeach()

file(GLOB_RECURSE sources RELATIVE "${APP_DIR}" "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
set(checked)
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" layer "${source}")
  list(FIND layers "${layer}" rank)
  if(rank GREATER_EQUAL 0)
    list(APPEND checked "${APP_DIR}/${source}|${rank}")
  endif()
endforeach()
if(PLANTED)
  list(FIND layers "${PLANTED_LAYER}" rank)
  list(APPEND checked "${PLANTED}|${rank}")
endif()

set(violations)
foreach(entry ${checked})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 rank)
  list(GET layers ${rank} layer)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    get_filename_component(name "${included}" NAME)
    if(DEFINED rank_of_${name} AND rank_of_${name} GREATER rank)
      list(APPEND violations "${file}: ${layer} includes ${name} of ${layer_of_${name}}")
    endif()
  endforeach()
endforeach()

if(PLANTED)
  list(FILTER violations INCLUDE REGEX "^${PLANTED}:")
  if(NOT violations)
    message(FATAL_ERROR "the planted include in ${PLANTED} was not reported")
  endif()
  message(STATUS "reported as it must be: ${violations}")
  return()
endif()
if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "includes of a higher layer:\n${text}")
endif()
