# Compile-time measures. Sources are compiled in unity batches (several sources per compiler run,
# so shared headers are parsed and shared templates instantiated once per batch) over a
# precompiled header of the standard and library headers nearly every source includes.
#
# A batch holds sources of one folder only, taken in name order, so adding a file regroups only
# its own folder. Sources of a batch share one translation unit: names at namespace scope,
# anonymous ones included, must be distinct within a folder.
option(TRINDLE_UNITY_BUILD "Compile sources in unity batches" ON)
# Sixteen: a batch of sixteen engine sources compiles in about three quarters of the time of two
# batches of eight, at a peak of about 2.5 GiB.
set(TRINDLE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")

# The headers precompiled for every engine and test target.
set(TRINDLE_COMMON_HEADERS
    <algorithm> <array> <cmath> <cstddef> <cstdint> <filesystem> <functional> <limits> <map> <memory>
    <optional> <span> <string> <string_view> <utility> <variant> <vector> <fmt/core.h> <fmt/format.h>)

# `BATCH` sources to a batch in place of TRINDLE_UNITY_BATCH_SIZE where given.
function(trindle_speed_up_target target)
  cmake_parse_arguments(ARG "" "BATCH" "HEADERS" ${ARGN})
  set(batch_size ${TRINDLE_UNITY_BATCH_SIZE})
  if(ARG_BATCH)
    set(batch_size ${ARG_BATCH})
  endif()
  target_precompile_headers(${target} PRIVATE ${TRINDLE_COMMON_HEADERS} ${ARG_HEADERS})
  if(NOT TRINDLE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  list(SORT sources)
  set(folder "")
  set(index 0)
  foreach(source ${sources})
    get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(dir ${source} DIRECTORY)
    if(NOT dir STREQUAL folder)
      set(folder ${dir})
      set(index 0)
    endif()
    math(EXPR batch "${index} / ${batch_size}")
    file(RELATIVE_PATH group ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${target}_${group}_${batch}" group)
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
