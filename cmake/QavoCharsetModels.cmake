# The statistics the code-page detector reads: chardet's trained byte-pair models (one per
# language and code page), its table of how much each byte pair tells, and its tables of the
# bytes close code pages read apart. They come from chardet's source release on the Python
# package index, pinned by version and digest, and are compiled into the library, so that the
# library reads no file of its own at run time.
#
# QAVO_CHARSET_MODELS_ARCHIVE names a copy of that release already on disk (a machine without
# the network); otherwise it is fetched once into the build folder.

set(QAVO_CHARSET_MODELS_VERSION "7.7.0")
set(QAVO_CHARSET_MODELS_SHA256 "0ba38a05201b0abf7570c12d8af45c30b2af835bd5cc52bfc7105082eda82c1e")
set(QAVO_CHARSET_MODELS_URL
  "https://files.pythonhosted.org/packages/47/92/3d893ac5d338b9a9af34c5b517d77492dcea8a10254254eead4215a96f3f/chardet-${QAVO_CHARSET_MODELS_VERSION}.tar.gz")
set(QAVO_CHARSET_MODELS_ARCHIVE "" CACHE FILEPATH
  "chardet-${QAVO_CHARSET_MODELS_VERSION}.tar.gz on disk, instead of fetching it")

# qavo_charset_models(<output .cpp>)
# Writes a source that defines the model files as byte arrays (see
# src/support/reading/code_page_models.hpp), from the pinned release.
function(qavo_charset_models out)
  set(dir ${PROJECT_BINARY_DIR}/charset_models)
  set(archive ${dir}/chardet-${QAVO_CHARSET_MODELS_VERSION}.tar.gz)
  if(QAVO_CHARSET_MODELS_ARCHIVE)
    set(archive ${QAVO_CHARSET_MODELS_ARCHIVE})
  endif()
  set(stamp ${dir}/${QAVO_CHARSET_MODELS_SHA256}.done)
  if(NOT EXISTS ${stamp} OR NOT EXISTS ${out})
    if(NOT EXISTS ${archive})
      message(STATUS "Fetching chardet ${QAVO_CHARSET_MODELS_VERSION}'s models")
      file(DOWNLOAD ${QAVO_CHARSET_MODELS_URL} ${archive}.part
        EXPECTED_HASH SHA256=${QAVO_CHARSET_MODELS_SHA256} STATUS status TLS_VERIFY ON)
      list(GET status 0 code)
      if(NOT code EQUAL 0)
        file(REMOVE ${archive}.part)
        message(FATAL_ERROR "Could not fetch ${QAVO_CHARSET_MODELS_URL} (${status}). The code-page "
          "detector is built from it; fetch it by other means and point QAVO_CHARSET_MODELS_ARCHIVE at it.")
      endif()
      file(RENAME ${archive}.part ${archive})
    endif()
    file(SHA256 ${archive} digest)
    if(NOT digest STREQUAL QAVO_CHARSET_MODELS_SHA256)
      message(FATAL_ERROR "${archive} is not chardet ${QAVO_CHARSET_MODELS_VERSION}'s release "
        "(SHA-256 ${digest}, expected ${QAVO_CHARSET_MODELS_SHA256})")
    endif()
    file(REMOVE_RECURSE ${dir}/extract)
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${dir}/extract PATTERNS "*/src/chardet/models/*.bin")
    set(models ${dir}/extract/chardet-${QAVO_CHARSET_MODELS_VERSION}/src/chardet/models)
    set(text "// Made by cmake/QavoCharsetModels.cmake from chardet ${QAVO_CHARSET_MODELS_VERSION}'s models.\n")
    string(APPEND text "#include \"support/reading/code_page_models.hpp\"\n\n")
    string(APPEND text "namespace qavo::support::code_pages::data {\n\n")
    foreach(name IN ITEMS models idf confusion)
      file(READ ${models}/${name}.bin hex HEX)
      string(LENGTH "${hex}" length)
      math(EXPR size "${length} / 2")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(APPEND text "extern const unsigned char k_${name}[] = {\n${bytes}};\n")
      string(APPEND text "extern const size_t k_${name}_size = ${size};\n\n")
    endforeach()
    string(APPEND text "}  // namespace qavo::support::code_pages::data\n")
    file(WRITE ${out} "${text}")
    file(REMOVE_RECURSE ${dir}/extract)
    file(TOUCH ${stamp})
  endif()
endfunction()
