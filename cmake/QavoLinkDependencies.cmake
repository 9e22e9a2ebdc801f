# The libraries the library's components link, found in one place for the build and for the
# installed package (qavo_vodoziv-config.cmake includes this file), so that a program built
# against the installed libraries links what they were built with. All come from Debian
# packages; those without a CMake package of their own are found through pkg-config or by name.
#
# Inside the installed package's config (QAVO_FINDING_PACKAGE set), a missing library makes
# find_package(qavo_vodoziv) fail saying which (qavo_vodoziv_FOUND false, with its message);
# in the build, the configure stops. QAVO_WITH_LIBDEFLATE, QAVO_WITH_ISAL and QAVO_WITH_FREETYPE say
# whether the optional ones are needed (the build sets them from what it found).

include(CMakeFindDependencyMacro)
find_package(PkgConfig REQUIRED)

# Stops the search for the package (or the configure) when `found` is false, naming `what`.
macro(_qavo_link_dependency_found found what)
  if(NOT ${found})
    if(QAVO_FINDING_PACKAGE)
      set(qavo_vodoziv_FOUND FALSE)
      set(qavo_vodoziv_NOT_FOUND_MESSAGE "qavo_vodoziv needs ${what}, which was not found")
      return()
    endif()
    message(FATAL_ERROR "qavo_vodoziv needs ${what}, which was not found")
  endif()
endmacro()

# A CMake package: find_dependency in the package's config, a required find_package here.
macro(_qavo_link_package name)
  if(QAVO_FINDING_PACKAGE)
    find_dependency(${name} ${ARGN})
  else()
    find_package(${name} ${ARGN} REQUIRED)
  endif()
endmacro()

# A pkg-config module `module` as the imported target PkgConfig::<prefix>.
macro(_qavo_link_pkg_config prefix)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
    _qavo_link_dependency_found(${prefix}_FOUND "${ARGN} (pkg-config)")
  endif()
endmacro()

_qavo_link_package(Threads)
_qavo_link_package(nlohmann_json 3.10)
_qavo_link_package(OpenSSL)
_qavo_link_package(SQLite3)
_qavo_link_package(LibXml2)
_qavo_link_package(ZLIB)
_qavo_link_package(PNG)
_qavo_link_package(JPEG)
_qavo_link_package(ICU COMPONENTS uc data)
_qavo_link_pkg_config(PCRE2 libpcre2-8)
_qavo_link_pkg_config(LIBMAGIC libmagic)
_qavo_link_pkg_config(GOBJECT gobject-2.0)
_qavo_link_pkg_config(GSTREAMER gstreamer-1.0 gstreamer-app-1.0)
_qavo_link_pkg_config(GST_PBUTILS gstreamer-pbutils-1.0 gstreamer-1.0)
_qavo_link_pkg_config(SNDFILE sndfile)
if(QAVO_WITH_FREETYPE)
  _qavo_link_package(Freetype)
endif()

# MuPDF ships static archives only: the archive, its third-party bundle and the shared libraries
# it was built against (Debian 12's libmupdf-dev).
if(NOT TARGET qavo_vodoziv::mupdf)
  find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h)
  find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf)
  find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third)
  _qavo_link_dependency_found(MUPDF_INCLUDE_DIR "MuPDF's headers (libmupdf-dev)")
  _qavo_link_dependency_found(MUPDF_LIBRARY "MuPDF's library (libmupdf-dev)")
  _qavo_link_dependency_found(MUPDF_THIRD_LIBRARY "MuPDF's third-party library (libmupdf-dev)")
  add_library(qavo_vodoziv::mupdf INTERFACE IMPORTED)
  set_target_properties(qavo_vodoziv::mupdf PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MUPDF_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "${MUPDF_LIBRARY};${MUPDF_THIRD_LIBRARY};mujs;gumbo;openjp2;jbig2dec;jpeg;freetype;harfbuzz;z;m;Threads::Threads")
endif()

# CLD2, the language detection of the text anonymisation.
if(NOT TARGET qavo_vodoziv::cld2)
  find_path(CLD2_INCLUDE_DIR NAMES cld2/public/compact_lang_det.h)
  find_library(CLD2_LIBRARY NAMES cld2)
  _qavo_link_dependency_found(CLD2_LIBRARY "CLD2 (libcld2-dev)")
  if(NOT QAVO_FINDING_PACKAGE)
    _qavo_link_dependency_found(CLD2_INCLUDE_DIR "CLD2's headers (libcld2-dev)")
  endif()
  add_library(qavo_vodoziv::cld2 UNKNOWN IMPORTED)
  set_target_properties(qavo_vodoziv::cld2 PROPERTIES IMPORTED_LOCATION "${CLD2_LIBRARY}")
  if(CLD2_INCLUDE_DIR)
    set_target_properties(qavo_vodoziv::cld2 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CLD2_INCLUDE_DIR}")
  endif()
endif()

# An optional library the build found (QAVO_WITH_<name> on) as the imported target
# qavo_vodoziv::<target>: the header `header` and the library `library`, `what` naming its package.
macro(_qavo_link_optional name target header library what)
  if(QAVO_WITH_${name} AND NOT TARGET qavo_vodoziv::${target})
    find_path(${name}_INCLUDE_DIR ${header})
    find_library(${name}_LIBRARY ${library})
    _qavo_link_dependency_found(${name}_LIBRARY "${what}")
    add_library(qavo_vodoziv::${target} UNKNOWN IMPORTED)
    set_target_properties(qavo_vodoziv::${target} PROPERTIES
      IMPORTED_LOCATION "${${name}_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${${name}_INCLUDE_DIR}")
  endif()
endmacro()

# libdeflate, for the PNG writer's checksums and the PDF loader's inflation; ISA-L, for the PNG
# writer's image data.
_qavo_link_optional(LIBDEFLATE deflate libdeflate.h deflate "libdeflate (libdeflate-dev)")
_qavo_link_optional(ISAL isal isa-l/igzip_lib.h isal "ISA-L (libisal-dev)")
