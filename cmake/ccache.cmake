# Compile through ccache when it is there. Paths are made relative to the source tree and the
# directory is not hashed, so a fresh clone in another folder reuses the cache for the sources
# compiled on their own (a unity batch includes its sources by absolute path). In depend mode a
# miss costs no run of the preprocessor: the compiler's own dependency file names the inputs.
find_program(TRINDLE_CCACHE ccache)
if(TRINDLE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
      CCACHE_SLOPPINESS=pch_defines,time_macros ${TRINDLE_CCACHE})
endif()
