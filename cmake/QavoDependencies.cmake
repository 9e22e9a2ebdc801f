# Third-party libraries, all from Debian packages installed by scripts/setup: those the library
# links (QavoLinkDependencies.cmake, which the installed package's config reads too), and those
# the build alone needs.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# The optional ones: libdeflate (faster checksums and inflation) and FreeType (the PDF loader's
# glyph lookups), used where found.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY deflate)
if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
  set(QAVO_WITH_LIBDEFLATE ON)
else()
  set(QAVO_WITH_LIBDEFLATE OFF)
endif()
# ISA-L's deflate (the PNG writer's image data, several times zlib's and libdeflate's speed).
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)
if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
  set(QAVO_WITH_ISAL ON)
else()
  set(QAVO_WITH_ISAL OFF)
endif()
find_package(Freetype)
set(QAVO_WITH_FREETYPE ${Freetype_FOUND})
include(QavoLinkDependencies)

if(QAVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QAVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(QAVO_BUILD_PYTHON)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python used for the extension and tests")
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
  find_package(pybind11 2.10 REQUIRED CONFIG)
endif()
