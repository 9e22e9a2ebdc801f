# The configure's taking of chardet's models (cmake/QavoCharsetModels.cmake), on a small project
# that includes a copy of the module whose digests are those of made-up releases, and fake chardet
# packages: the folder named by QAVO_CHARSET_MODELS_DIR or found through Python is taken; a missing
# folder, module, file or pin, another version or altered files stop the configure with one line
# that says what to install; and the source is written again when the pin, a file or the list of
# files changes, and only then. NOTICE names the release the checkout pins.
#     cmake -DMODULE=<cmake/QavoCharsetModels.cmake> -DWORK=<scratch folder> -DGENERATOR=<generator>
#           [-DPYTHON=<python3>] -P charset_models_test.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT PYTHON)
  find_program(PYTHON NAMES python3 REQUIRED)
endif()
file(REMOVE_RECURSE ${WORK})
set(project ${WORK}/project)
set(build ${WORK}/build)
set(failures "")

# A fake chardet of <version> in <root>/chardet, with model files of the given contents.
function(fake_chardet root version models idf confusion)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/chardet/__init__.py "__version__ = '${version}'\n")
  file(WRITE ${root}/chardet/models/models.bin "${models}")
  file(WRITE ${root}/chardet/models/idf.bin "${idf}")
  file(WRITE ${root}/chardet/models/confusion.bin "${confusion}")
endfunction()

# The project's pin, and the module with the digests of the given release's files (those of
# <root>) in place of its own; <files> is the list of files it compiles in.
function(write_project version root files)
  file(WRITE ${project}/pyproject.toml "[build-system]\nrequires = [\"scikit-build-core\", \"chardet==${version}\"]\n")
  file(READ ${MODULE} text)
  set(digests "")
  foreach(file IN ITEMS models.bin idf.bin confusion.bin)
    file(SHA256 ${root}/chardet/models/${file} digest)
    string(APPEND digests "\n  \"${version} ${file} ${digest}\"")
  endforeach()
  string(REGEX REPLACE "set\\(_qavo_charset_model_digests[^)]*\\)" "set(_qavo_charset_model_digests${digests})"
    text "${text}")
  string(REGEX REPLACE "set\\(_qavo_charset_model_files [^)]*\\)" "set(_qavo_charset_model_files ${files})" text "${text}")
  file(WRITE ${project}/cmake/QavoCharsetModels.cmake "${text}")
endfunction()

file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)\nproject(models NONE)\n"
  "include(cmake/QavoCharsetModels.cmake)\nqavo_charset_models(\${PROJECT_BINARY_DIR}/data.cpp)\n")

# configure(<name> <expected error, or empty> <PYTHONPATH> [cmake arguments...])
function(configure name expected pythonpath)
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${pythonpath}
      ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${GENERATOR} -DPython3_EXECUTABLE=${PYTHON} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      set(failures "${failures}\n${name}: the configure failed: ${err}" PARENT_SCOPE)
    endif()
    return()
  endif()
  # The reason is on the one line that also says how to install the models, or it is a line of
  # its own (the pin, the digests).
  string(REPLACE ";" "," err "${err}")
  string(REPLACE "\n" ";" lines "${err}")
  set(found OFF)
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${expected}" at)
    if(NOT at EQUAL -1)
      set(found ON)
      if(line MATCHES "were not found" AND NOT line MATCHES
         "^ *chardet [0-9.]+'s models were not found \\(.*\\): run `.*pip install chardet==[0-9.]+`, or set QAVO_CHARSET_MODELS_DIR .*docs/building\\.md\\)$")
        set(failures "${failures}\n${name}: not one line naming the pip command: ${line}" PARENT_SCOPE)
      endif()
    endif()
  endforeach()
  if(status EQUAL 0 OR NOT found)
    set(failures "${failures}\n${name}: the configure did not stop with a line saying '${expected}': ${err}" PARENT_SCOPE)
  endif()
endfunction()

function(build_data name)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target qavo_charset_model_data
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    set(failures "${failures}\n${name}: the build failed: ${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_data name)
  file(READ ${build}/data.cpp data)
  foreach(text IN LISTS ARGN)
    string(FIND "${data}" "${text}" at)
    if(text MATCHES "^!")
      string(SUBSTRING "${text}" 1 -1 text)
      string(FIND "${data}" "${text}" at)
      if(NOT at EQUAL -1)
        set(failures "${failures}\n${name}: the source still holds '${text}'" PARENT_SCOPE)
      endif()
    elseif(at EQUAL -1)
      set(failures "${failures}\n${name}: the source lacks '${text}':\n${data}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(good ${WORK}/good)
fake_chardet(${good} 9.9.1 "AB" "i" "cd")
write_project(9.9.1 ${good} "models.bin idf.bin confusion.bin")

# Refusals, each before anything is built.
fake_chardet(${WORK}/older 9.9.0 "AB" "i" "cd")
fake_chardet(${WORK}/altered 9.9.1 "AB" "j" "cd")
fake_chardet(${WORK}/partial 9.9.1 "AB" "i" "cd")
file(REMOVE ${WORK}/partial/chardet/models/idf.bin)
file(WRITE ${WORK}/broken/chardet/__init__.py "raise ImportError('No module named chardet here')\n")
configure("a folder that is not there" "QAVO_CHARSET_MODELS_DIR=${WORK}/nowhere is no folder" "${WORK}/broken"
  -DQAVO_CHARSET_MODELS_DIR=${WORK}/nowhere)
configure("no chardet for the Python" "cannot import chardet: ImportError: No module named chardet here" "${WORK}/broken")
configure("another version through Python" "the chardet of ${PYTHON} is chardet 9.9.0" "${WORK}/older")
configure("another version in the folder" "QAVO_CHARSET_MODELS_DIR=${WORK}/older/chardet/models is chardet 9.9.0" ""
  -DQAVO_CHARSET_MODELS_DIR=${WORK}/older/chardet/models)
configure("a file missing" "no idf.bin in ${WORK}/partial/chardet/models" "" -DQAVO_CHARSET_MODELS_DIR=${WORK}/partial/chardet/models)
configure("an altered file" "${WORK}/altered/chardet/models does not hold chardet 9.9.1's idf.bin" ""
  -DQAVO_CHARSET_MODELS_DIR=${WORK}/altered/chardet/models)
file(WRITE ${project}/pyproject.toml "[build-system]\nrequires = [\"scikit-build-core\"]\n")
configure("no pin" "pyproject.toml pins chardet 0 times" "" -DQAVO_CHARSET_MODELS_DIR=${good}/chardet/models)
write_project(9.9.1 ${good} "models.bin idf.bin confusion.bin")
file(WRITE ${project}/pyproject.toml "[build-system]\nrequires = [\"chardet==9.9.2\"]\n")
fake_chardet(${WORK}/unknown 9.9.2 "AB" "i" "cd")
configure("a release without digests" "knows no SHA-256 of chardet 9.9.2's models" ""
  -DQAVO_CHARSET_MODELS_DIR=${WORK}/unknown/chardet/models)
write_project(9.9.1 ${good} "models.bin idf.bin confusion.bin")

# Found through the Python CMake uses (as in pip's build environment), then named by the folder.
configure("through Python" "" "${good}")
build_data("through Python")
expect_data("through Python" "from chardet 9.9.1's models" "k_models[] = {\n0x41,0x42,};" "k_models_size = 2;"
  "k_idf[] = {\n0x69,};" "k_confusion[] = {\n0x63,0x64,};")
configure("the folder named" "" "${WORK}/broken" -DQAVO_CHARSET_MODELS_DIR=${good}/chardet/models)
build_data("the folder named")
expect_data("the folder named" "from chardet 9.9.1's models" "k_idf[] = {\n0x69,};")

# Configured again with nothing changed, the source is not written again (nor compiled again).
file(TIMESTAMP ${build}/data.cpp before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build} OUTPUT_QUIET)
build_data("nothing changed")
file(TIMESTAMP ${build}/data.cpp after "%s")
if(NOT before STREQUAL after)
  string(APPEND failures "\nnothing changed: the source was written again")
endif()

# A new pin with that release's files: the build alone (no configure asked for) writes it again.
fake_chardet(${good} 9.9.2 "AB" "xyz" "cd")
write_project(9.9.2 ${good} "models.bin idf.bin confusion.bin")
build_data("a new pin")
expect_data("a new pin" "from chardet 9.9.2's models" "k_idf[] = {\n0x78,0x79,0x7a,};" "k_idf_size = 3;")
# Another list of files.
write_project(9.9.2 ${good} "models.bin idf.bin")
build_data("another list of files")
expect_data("another list of files" "k_idf[] = {\n0x78,0x79,0x7a,};" "!k_confusion")

# The notice of what is compiled in names the pinned release.
include(${MODULE})
qavo_charset_models_pin(pinned)
cmake_path(GET MODULE PARENT_PATH cmake_dir)
file(READ ${cmake_dir}/../NOTICE notice)
string(FIND "${notice}" "chardet ${pinned}" at)
if(at EQUAL -1)
  string(APPEND failures "\nNOTICE does not name chardet ${pinned}, the release pyproject.toml pins")
endif()

if(failures)
  message(FATAL_ERROR "The taking of chardet's models answered wrongly:${failures}")
endif()
message(STATUS "chardet's models: every case answered as expected")
