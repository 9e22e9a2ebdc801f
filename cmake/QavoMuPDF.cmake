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

# qavo_check_mupdf_defines(<archive> <member> <function>)
# Fails the configure unless the object <member> of MuPDF's <archive> defines <function>: for a
# redirected function MuPDF declares in its sources only (not in its headers), whose declaration
# the PDF loader repeats from the version named above, this checks it is where that version has it.
function(qavo_check_mupdf_defines archive member function)
  set(nm ${CMAKE_NM})
  if(NOT nm)
    find_program(nm NAMES nm REQUIRED)
  endif()
  execute_process(COMMAND ${nm} -A --defined-only ${archive} OUTPUT_VARIABLE symbols ERROR_QUIET
    RESULT_VARIABLE status)
  # GNU nm writes "archive:member:address", llvm-nm (the fuzz build's clang) "archive:member: address".
  string(REPLACE "." "\\." member_pattern ${member})
  if(NOT status EQUAL 0 OR NOT symbols MATCHES ":${member_pattern}: ?[0-9a-f]+ T ${function}\n")
    message(FATAL_ERROR "MuPDF's ${archive} does not define ${function} in ${member}, where the MuPDF "
      "version the PDF loader was written against has it. The loader redirects the function and repeats "
      "its declaration from that version's sources (src/qavo_vodoziv/loader/pdf/detail/redirected.hpp), "
      "since MuPDF's headers do not declare it: check the declaration against the new MuPDF's sources, "
      "then name the object that defines it in src/qavo_vodoziv/loader/pdf/CMakeLists.txt.")
  endif()
endfunction()
