# The statistics the code-page detector reads: chardet's trained byte-pair models (one per
# language and code page), its table of how much each byte pair tells, and its tables of the
# bytes close code pages read apart. They are compiled into the library, so that the library reads
# no file of its own at run time, from chardet's own files as pip installs chardet (its
# chardet/models/ folder). Nothing is fetched here.
#
# The version is pinned once, among the build requirements of pyproject.toml (`pip install .`
# installs it from there, and scripts/fetch-servers into the build's virtual environment). Each
# file's SHA-256 is checked against the digests of that release below, so that a build takes that
# release's models or stops. QAVO_CHARSET_MODELS_DIR names the chardet/models folder of such an
# install; left empty, the Python CMake uses is asked where its chardet lies.
#
# Run as a script, the module writes the source:
#     cmake -DQAVO_CHARSET_MODELS_WRITE=<.cpp> -DQAVO_CHARSET_MODELS_FROM=<models folder>
#           -DQAVO_CHARSET_MODELS_VERSION=<version> -P QavoCharsetModels.cmake

# The files compiled in, and their SHA-256 in each release the build knows. A move to another
# release adds its digests here (docs/building.md says how).
set(_qavo_charset_model_files models.bin idf.bin confusion.bin)
set(_qavo_charset_model_digests
  "7.7.0 models.bin 47371a8ad8422dc67df2f46db6e9a8e67551d6f5472d7d0c957655759e4922f0"
  "7.7.0 idf.bin 37c51eea179643870b8ff5e441655ee8f21c68d4d94618df3371055d16c12f3d"
  "7.7.0 confusion.bin 1c853cd04b400bd2d3772fcaddc4466b32d32db703a7aa415df5a20810bf9ecb")
set(_qavo_charset_models_module ${CMAKE_CURRENT_LIST_FILE})
set(_qavo_charset_models_pyproject ${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml)

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QAVO_CHARSET_MODELS_WRITE)
  set(text "// Made by cmake/QavoCharsetModels.cmake from chardet ${QAVO_CHARSET_MODELS_VERSION}'s models.\n")
  string(APPEND text "#include \"support/reading/code_page_models.hpp\"\n\n")
  string(APPEND text "namespace qavo::support::code_pages::data {\n\n")
  foreach(file IN LISTS _qavo_charset_model_files)
    string(REGEX REPLACE "\\.bin$" "" name ${file})
    file(READ ${QAVO_CHARSET_MODELS_FROM}/${file} hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR size "${length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "extern const unsigned char k_${name}[] = {\n${bytes}};\n")
    string(APPEND text "extern const size_t k_${name}_size = ${size};\n\n")
  endforeach()
  string(APPEND text "}  // namespace qavo::support::code_pages::data\n")
  # Written aside and renamed, so that a stopped build never leaves half a source behind.
  file(WRITE ${QAVO_CHARSET_MODELS_WRITE}.part "${text}")
  file(RENAME ${QAVO_CHARSET_MODELS_WRITE}.part ${QAVO_CHARSET_MODELS_WRITE})
  return()
endif()

set(QAVO_CHARSET_MODELS_DIR "" CACHE PATH
  "The chardet/models folder of the pinned chardet as pip installed it (empty: that of the Python CMake uses)")

# qavo_charset_models_pin(<variable>)
# The pinned chardet version, from the build requirements of pyproject.toml ("chardet==X.Y.Z").
function(qavo_charset_models_pin variable)
  file(READ ${_qavo_charset_models_pyproject} text)
  string(REGEX MATCHALL "\"chardet==[^\"]*\"" pins "${text}")
  list(LENGTH pins count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR " pyproject.toml pins chardet ${count} times: it names the version whose models the build "
      "compiles in once, as \"chardet==X.Y.Z\" among the build requirements")
  endif()
  string(REGEX REPLACE "^\"chardet==(.*)\"$" "\\1" version "${pins}")
  set(${variable} ${version} PARENT_SCOPE)
endfunction()

# Stops the configure with one line (CMake wraps a message that starts without a space) that says
# why the models are missing and how to install them.
function(_qavo_charset_models_missing version python why)
  set(pip "pip")
  if(python)
    set(pip "${python} -m pip")
  endif()
  message(FATAL_ERROR " chardet ${version}'s models were not found (${why}): run `${pip} install chardet==${version}`, "
    "or set QAVO_CHARSET_MODELS_DIR to the chardet/models folder of such an install (as scripts/setup does, "
    "with build/venv: see docs/building.md)")
endfunction()

# _qavo_charset_models_find(<version> <folder variable>)
# The chardet/models folder to take, checked to hold the files of chardet <version>.
function(_qavo_charset_models_find version variable)
  set(python "")
  if(QAVO_CHARSET_MODELS_DIR)
    set(dir ${QAVO_CHARSET_MODELS_DIR})
    set(where "QAVO_CHARSET_MODELS_DIR=${dir}")
    if(NOT IS_DIRECTORY ${dir})
      _qavo_charset_models_missing(${version} "" "QAVO_CHARSET_MODELS_DIR=${dir} is no folder")
    endif()
    # The version of the chardet the folder belongs to, where the folder is in one.
    set(found "")
    foreach(candidate IN ITEMS ${dir}/../_version.py ${dir}/../__init__.py)
      if(NOT found AND EXISTS ${candidate})
        file(STRINGS ${candidate} line REGEX "^__version__ *=")
        string(REGEX MATCH "['\"]([^'\"]+)['\"]" _ "${line}")
        set(found "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  else()
    if(NOT Python3_EXECUTABLE)
      find_package(Python3 COMPONENTS Interpreter QUIET)
    endif()
    set(python ${Python3_EXECUTABLE})
    if(NOT python)
      _qavo_charset_models_missing(${version} "" "QAVO_CHARSET_MODELS_DIR is not set and CMake found no Python")
    endif()
    execute_process(
      COMMAND ${python} -c "import os, chardet\nprint(getattr(chardet, '__version__', ''))\nprint(os.path.join(os.path.dirname(os.path.abspath(chardet.__file__)), 'models'))"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      # The last line of the traceback: the error itself.
      string(STRIP "${err}" err)
      string(REGEX MATCH "[^\n]*$" err "${err}")
      _qavo_charset_models_missing(${version} "${python}" "QAVO_CHARSET_MODELS_DIR is not set, and ${python} cannot import chardet: ${err}")
    endif()
    string(REPLACE "\n" ";" out "${out}")
    list(GET out 0 found)
    list(GET out 1 dir)
    set(where "the chardet of ${python}")
  endif()
  if(found AND NOT found STREQUAL version)
    _qavo_charset_models_missing(${version} "${python}" "${where} is chardet ${found}")
  endif()
  foreach(file IN LISTS _qavo_charset_model_files)
    if(NOT EXISTS ${dir}/${file})
      _qavo_charset_models_missing(${version} "${python}" "no ${file} in ${dir}")
    endif()
  endforeach()
  set(${variable} ${dir} PARENT_SCOPE)
endfunction()

# _qavo_charset_models_check(<version> <folder> <stamp variable>)
# Checks each file against the digests of <version>; the stamp names the version and each file
# with its digest, so that the source is made again when any of them changes.
function(_qavo_charset_models_check version dir variable)
  set(stamp "chardet ${version}\n")
  set(actual "")
  set(wrong "")
  foreach(file IN LISTS _qavo_charset_model_files)
    file(SHA256 ${dir}/${file} digest)
    string(APPEND stamp "${file} ${digest}\n")
    string(APPEND actual " \"${version} ${file} ${digest}\"")
    list(FIND _qavo_charset_model_digests "${version} ${file} ${digest}" at)
    if(at EQUAL -1)
      list(APPEND wrong ${file})
    endif()
  endforeach()
  set(known OFF)
  foreach(line IN LISTS _qavo_charset_model_digests)
    if(line MATCHES "^([^ ]+) " AND CMAKE_MATCH_1 STREQUAL version)
      set(known ON)
    endif()
  endforeach()
  if(NOT known)
    message(FATAL_ERROR " cmake/QavoCharsetModels.cmake knows no SHA-256 of chardet ${version}'s models: once the "
      "files of ${dir} are checked to be that release's, add their lines to it:${actual}")
  elseif(wrong)
    string(REPLACE ";" ", " wrong "${wrong}")
    message(FATAL_ERROR " ${dir} does not hold chardet ${version}'s ${wrong} (SHA-256 of its files:${actual}): "
      "reinstall it with `pip install --force-reinstall chardet==${version}`")
  endif()
  set(${variable} "${stamp}" PARENT_SCOPE)
endfunction()

# qavo_charset_models(<output .cpp>)
# Finds and checks the pinned chardet's models, and adds the rule that writes a source defining
# them as byte arrays (see src/support/reading/code_page_models.hpp), and the target
# qavo_charset_model_data that makes it.
function(qavo_charset_models out)
  qavo_charset_models_pin(version)
  _qavo_charset_models_find(${version} dir)
  _qavo_charset_models_check(${version} ${dir} stamp_text)
  message(STATUS "chardet ${version}'s models: ${dir}")
  set(stamp ${PROJECT_BINARY_DIR}/charset_models/models.stamp)
  set(old "")
  if(EXISTS ${stamp})
    file(READ ${stamp} old)
  endif()
  if(NOT old STREQUAL stamp_text)
    file(WRITE ${stamp} "${stamp_text}")
  endif()
  set(files ${_qavo_charset_model_files})
  list(TRANSFORM files PREPEND ${dir}/)
  # Another pin or other files configure again, which checks them.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qavo_charset_models_pyproject} ${files})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DQAVO_CHARSET_MODELS_WRITE=${out} -DQAVO_CHARSET_MODELS_FROM=${dir}
            -DQAVO_CHARSET_MODELS_VERSION=${version} -P ${_qavo_charset_models_module}
    DEPENDS ${stamp} ${files} ${_qavo_charset_models_module}
    COMMENT "Compiling in chardet ${version}'s models"
    VERBATIM)
  add_custom_target(qavo_charset_model_data DEPENDS ${out})
endfunction()
