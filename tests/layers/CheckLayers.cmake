# cmake -DROOT=<folder> -DLAYERS=<bottom,...,top> [-DPLANTED=<file> -DPLANTED_LAYER=<layer>]
#       -P CheckLayers.cmake
#
# The folders of ROOT named in LAYERS are layers, bottom to top; a file may
# include headers of its own layer and the layers below it only. A quoted
# include is traced to the header it names under ROOT (app/ includes by bare
# name, so there to the folder that holds a header of that name); names found
# nowhere under ROOT (Qt, GoogleTest, the test support) are not checked.
#
# With PLANTED the given file is checked as if it lay in PLANTED_LAYER, and the
# check passes only when that file is reported: the check can still fail.
string(REPLACE "," ";" layers "${LAYERS}")
if(NOT ROOT OR NOT layers)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DLAYERS=<bottom,...,top> -P CheckLayers.cmake")
endif()

file(GLOB_RECURSE headers RELATIVE "${ROOT}" "${ROOT}/*.h")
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

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
set(checked)
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" layer "${source}")
  list(FIND layers "${layer}" rank)
  if(rank GREATER_EQUAL 0)
    list(APPEND checked "${ROOT}/${source}|${rank}")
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
    # A path under ROOT names its layer; a bare name, the folder that holds it.
    string(REGEX MATCH "^[^/]+" first "${included}")
    list(FIND layers "${first}" included_rank)
    if(included_rank GREATER_EQUAL 0 AND EXISTS "${ROOT}/${included}")
      set(included_layer ${first})
    else()
      get_filename_component(name "${included}" NAME)
      if(NOT DEFINED rank_of_${name})
        continue()
      endif()
      set(included_rank ${rank_of_${name}})
      set(included_layer ${layer_of_${name}})
    endif()
    if(included_rank GREATER rank)
      list(APPEND violations "${file}: ${layer} includes ${included} of ${included_layer}")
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
