# Third-party libraries, all from Debian packages installed by scripts/setup: those the library
# links (QavoLinkDependencies.cmake, which the installed package's config reads too), and those
# the build alone needs.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# The optional ones: libdeflate (faster checksums and inflation), ISA-L's deflate (the PNG
# writer's image data, several times zlib's and libdeflate's speed) and FreeType (the PDF
# loader's glyph lookups), used where found.
# QAVO_WITH_<name> on when the header `header` and the library `library` are found.
macro(_qavo_find_optional name header library)
  find_path(${name}_INCLUDE_DIR ${header})
  find_library(${name}_LIBRARY ${library})
  if(${name}_INCLUDE_DIR AND ${name}_LIBRARY)
    set(QAVO_WITH_${name} ON)
  else()
    set(QAVO_WITH_${name} OFF)
  endif()
endmacro()
_qavo_find_optional(LIBDEFLATE libdeflate.h deflate)
_qavo_find_optional(ISAL isa-l/igzip_lib.h isal)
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
