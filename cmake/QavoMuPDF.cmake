# The MuPDF version the PDF loader's redirected functions were written against.

# qavo_check_mupdf_version(<include dir> <version>)
# Fails the configure unless the MuPDF headers under <include dir> are of <version>, saying which
# version was found and what to do.
function(qavo_check_mupdf_version include_dir version)
  set(header ${include_dir}/mupdf/fitz/version.h)
  set(found "")
  if(EXISTS ${header})
    file(STRINGS ${header} line REGEX "^#define FZ_VERSION \"[^\"]*\"")
    if(line MATCHES "\"([^\"]*)\"")
      set(found ${CMAKE_MATCH_1})
    endif()
  endif()
  if(NOT found STREQUAL version)
    if(found STREQUAL "")
      set(found "no version (no FZ_VERSION in ${header})")
    endif()
    message(FATAL_ERROR "MuPDF ${version} is needed, and ${found} was found under ${include_dir}. The PDF "
      "loader has the linker redirect some of MuPDF's functions to its own (src/qavo_vodoziv/loader/pdf/"
      "CMakeLists.txt says which and why); some of them repeat what MuPDF ${version} does and read its "
      "structures, and would silently go wrong in another version. Install MuPDF ${version} (Debian 12's "
      "libmupdf-dev), or check each redirected function against the new MuPDF's sources and then name its "
      "version here.")
  endif()
endfunction()
