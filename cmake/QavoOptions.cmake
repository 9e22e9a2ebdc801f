# Compiler settings shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The precompiled headers are cached too (ccache asks for these settings and for
  # -fpch-preprocess with them), and paths inside the checkout are hashed relative to it, so a
  # new build folder or a fresh clone compiles from the cache.
  set(_qavo_ccache ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_qavo_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_qavo_ccache})
  add_compile_options(-fpch-preprocess)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# A warning in the project's own code fails the build (scripts/setup and scripts/demo turn it
# on; the third-party headers are system headers, whose warnings the compiler keeps quiet).
option(QAVO_WERROR "Fail the build on a compiler warning in the project's own code" OFF)
if(QAVO_WERROR)
  add_compile_options(-Werror)
endif()
# -pthread everywhere (GStreamer and libvips ask for it), so that one precompiled header fits
# every target.
add_compile_options(-pthread)
add_link_options(-pthread)
# Programs keep their debugging information compressed: each links most of the library, and a
# build folder holds some sixty of them.
add_link_options(-Wl,--compress-debug-sections=zlib)
if(QAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
