# The layering check (cmake/QavoLayers.cmake) on small trees of two libraries, `low` (with a folder
# of headers only, contract/, and MuPDF linked) and `high` (which depends on low), and a library
# `side` of its own: what it lets through and what it refuses, its headers named in quotes or in
# angle brackets.
#     cmake -DCHECK=<cmake/QavoLayers.cmake> -DWORK=<scratch folder> -P layers_test.cmake
cmake_minimum_required(VERSION 3.25)


# Writes the tree: every file of `base`, with `changes` (pairs of path and text, a text "-"
# leaving the file out) in their place.
function(write_tree changes)
  file(REMOVE_RECURSE ${WORK})
  set(files
    src/low/low.hpp "#pragma once\n"
    src/low/low.cpp "#include \"low/low.hpp\"\n#include \"low/detail/secret.hpp\"\n"
    src/low/detail/secret.hpp "#pragma once\n#include <mupdf/fitz.h>\n"
    src/contract/contract.hpp "#pragma once\n"
    src/high/high.hpp "#pragma once\n#include \"low/low.hpp\"\n#include \"contract/contract.hpp\"\n"
    src/high/high.cpp "#include \"high/high.hpp\"\n#include <vector>\n"
    src/side/side.cpp "#include \"side/side.hpp\"\n"
    src/side/side.hpp "#pragma once\n"
    tools/host.cpp "#include \"host.hpp\"\n"
    tools/host.hpp "#pragma once\n#include \"high/high.hpp\"\n"
    tests/white_box.cpp "#include \"low/detail/secret.hpp\"\n")
  list(APPEND files ${changes})
  list(LENGTH files n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET files ${i} path)
    list(GET files ${j} text)
    set(text_${path} "${text}")
    list(APPEND paths ${path})
  endforeach()
  list(REMOVE_DUPLICATES paths)
  foreach(path IN LISTS paths)
    if(NOT text_${path} STREQUAL "-")
      file(WRITE ${WORK}/${path} "${text_${path}}")
    endif()
  endforeach()
  file(WRITE ${WORK}/facts.cmake "
set(QAVO_LAYERS_SOURCE_DIR ${WORK})
set(QAVO_LAYERS_ROOT ${WORK}/src)
set(QAVO_LAYERS_WHITE_BOX ${WORK}/tests)
set(QAVO_LAYERS_COMPONENTS low;high;side)
set(QAVO_LAYERS_low_SOURCES ${WORK}/src/low/low.cpp)
set(QAVO_LAYERS_low_TREES ${WORK}/src/low)
set(QAVO_LAYERS_low_FOLDERS ${WORK}/src/contract)
set(QAVO_LAYERS_low_LINKS qavo_vodoziv::mupdf)
set(QAVO_LAYERS_high_SOURCES ${WORK}/src/high/high.cpp)
set(QAVO_LAYERS_high_FOLDERS ${WORK}/src/high)
set(QAVO_LAYERS_high_DEPS low)
set(QAVO_LAYERS_side_SOURCES ${WORK}/src/side/side.cpp)
set(QAVO_LAYERS_PROGRAMS host;tests)
set(QAVO_LAYERS_host_SOURCES ${WORK}/tools/host.cpp)
set(QAVO_LAYERS_host_DEPS high)
set(QAVO_LAYERS_tests_SOURCES ${WORK}/tests/white_box.cpp ${WORK}/src/high/high.cpp)
set(QAVO_LAYERS_tests_DEPS low)
${extra_facts}")
endfunction()

# Judges one run of the check (its exit status and what it said): right when it passed where no
# `expected` text is given, else when it failed saying each. A wrong answer is noted in the global
# property LAYERS_TEST_FAILURES.
function(judge name status err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  set(wrong)
  if(NOT ARGN AND NOT status EQUAL 0)
    set(wrong "refused: ${err}")
  elseif(ARGN AND status EQUAL 0)
    set(wrong "passed")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1 AND NOT wrong)
      set(wrong "did not say '${text}': ${err}")
    endif()
  endforeach()
  if(wrong)
    set_property(GLOBAL APPEND_STRING PROPERTY LAYERS_TEST_FAILURES "\n${name}: ${wrong}")
  endif()
endfunction()

# Checks the tree of `changes` (with `extra_facts` of the caller's added to what the build says).
function(expect name changes)
  write_tree("${changes}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DQAVO_LAYERS=${WORK}/facts.cmake -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  judge("${name}" "${status}" "${err}" ${ARGN})
endfunction()

# Configures a small project whose library `high` links `high_deps` (libraries, or the group
# `foundation` of low and side) and includes headers of low and side: the check reads what the
# build declares, as at every configure of the project.
function(expect_configure name high_deps)
  set(project ${WORK}/configure)
  file(REMOVE_RECURSE ${project})
  cmake_path(GET CHECK PARENT_PATH modules)
  file(WRITE ${project}/src/core/core.hpp "#pragma once\n")
  file(WRITE ${project}/src/core/core.cpp "#include \"core/core.hpp\"\n")
  file(WRITE ${project}/src/low/low.hpp "#pragma once\n#include \"core/core.hpp\"\n")
  file(WRITE ${project}/src/low/low.cpp "#include \"low/low.hpp\"\n")
  file(WRITE ${project}/src/side/side.hpp "#pragma once\n")
  file(WRITE ${project}/src/side/side.cpp "#include \"side/side.hpp\"\n")
  file(WRITE ${project}/src/high/high.cpp "#include \"low/low.hpp\"\n#include \"side/side.hpp\"\n")
  file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(layers_configure CXX)
list(APPEND CMAKE_MODULE_PATH ${modules})
include(QavoComponents)
include(QavoLayers)
qavo_component(NAME qavo_support_core DIRS src/core)
target_precompile_headers(qavo_support_core PRIVATE <vector>)
qavo_component(NAME low DIRS src/low DEPS qavo_support_core)
qavo_component(NAME side DIRS src/side)
qavo_component_group(foundation low side)
qavo_component(NAME high DIRS src/high DEPS ${high_deps})
qavo_check_layers()
")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build
                  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  judge("${name}" "${status}" "${err}" ${ARGN})
endfunction()

expect("a tree that keeps its layers" "")
expect("a lower library including a higher one"
  "src/low/low.cpp;#include \"low/low.hpp\"\n#include \"high/high.hpp\"\n"
  "src/low/low.cpp (low) includes high/high.hpp of high, which low does not name: a circle, as high depends on low")
expect("a lower library including a higher one in angle brackets"
  "src/low/low.cpp;#include <low/low.hpp>\n#include <high/high.hpp>\n"
  "src/low/low.cpp (low) includes <high/high.hpp> of high, which low does not name: a circle, as high depends on low")
expect("a program including a library it does not link in angle brackets"
  "tools/host.cpp;#include <side/side.hpp>\n"
  "tools/host.cpp (host) includes <side/side.hpp> of side, which host does not depend on")
expect("a header of a library including one it does not depend on"
  "src/side/side.hpp;#pragma once\n#include \"high/high.hpp\"\n"
  "src/side/side.hpp (side) includes high/high.hpp of high, which side does not name: declare it")
expect("a program including a library it does not link"
  "tools/host.hpp;#pragma once\n#include \"side/side.hpp\"\n"
  "tools/host.hpp (host) includes side/side.hpp of side, which host does not depend on")
expect("another folder including a private part"
  "src/high/high.cpp;#include \"low/detail/secret.hpp\"\n"
  "src/high/high.cpp includes low/detail/secret.hpp, a private part of src/low/")
expect("another folder including a private part in angle brackets"
  "src/high/high.cpp;#include <low/detail/secret.hpp>\n"
  "src/high/high.cpp includes <low/detail/secret.hpp>, a private part of src/low/")
expect("a public header reaching MuPDF through a private one in angle brackets"
  "src/low/low.hpp;#pragma once\n#include <low/detail/secret.hpp>\n"
  "src/low/low.hpp is a public header and includes src/low/detail/secret.hpp, which includes <mupdf/fitz.h>")
expect("a public header reaching MuPDF through a private one"
  "src/low/low.hpp;#pragma once\n#include \"low/detail/secret.hpp\"\n"
  "src/low/low.hpp is a public header and includes src/low/detail/secret.hpp, which includes <mupdf/fitz.h>"
  "src/high/high.hpp is a public header and includes src/low/low.hpp, which includes src/low/detail/secret.hpp")
expect("a library including the header of a C library that it does not link"
  "src/side/side.cpp;#include \"side/side.hpp\"\n#include <libxml/tree.h>\n"
  "src/side/side.cpp (side) includes <libxml/tree.h>, a header of LibXml2::LibXml2, which side does not link")
expect("a header in a folder no library takes"
  "src/loose/loose.hpp;#pragma once\n"
  "src/loose/loose.hpp belongs to no library")
set(extra_facts "set(QAVO_LAYERS_side_DEPS high)")
expect("a library including one that it reaches only through a library it names"
  "src/side/side.hpp;#pragma once\n#include \"high/high.hpp\"\n#include \"low/low.hpp\"\n"
  "src/side/side.hpp (side) includes low/low.hpp of low, which side does not name: it reaches it only through other libraries: name low in side's dependencies")
expect("a library naming one whose headers it does not include"
  ""
  "side names high among its dependencies, but none of its files includes a header of high: take it out")
set(extra_facts "set(QAVO_LAYERS_side_GROUPS everything)")
expect("a library linking a group of libraries"
  ""
  "side links the group everything: name the libraries of it that side includes")
set(extra_facts "list(APPEND QAVO_LAYERS_high_SOURCES ${WORK}/src/shared/a.cpp)
list(APPEND QAVO_LAYERS_side_SOURCES ${WORK}/src/shared/b.cpp)")
expect("a header without a source of its name in a folder of two libraries' sources"
  "src/shared/a.cpp;\n;src/shared/b.cpp;\n;src/shared/both.hpp;#pragma once\n"
  "src/shared/both.hpp belongs to more than one library (high side)")
set(extra_facts "set(QAVO_LAYERS_ORDERED ${WORK}/src/high)
set(QAVO_LAYERS_ORDER_${WORK}/src/high base;high)")
expect("a folder whose files keep their layers"
  "src/high/base.hpp;#pragma once\n;src/high/high.cpp;#include \"high/high.hpp\"\n#include \"base.hpp\"\n")
expect("a file of a folder in layers including one above it, or named in none"
  "src/high/base.hpp;#pragma once\n#include \"high/high.hpp\"\n;src/high/loose.hpp;#pragma once\n"
  "src/high/base.hpp includes high/high.hpp, which stands above it in the layers of src/high/"
  "src/high/loose.hpp is not named in the layers of src/high/")
expect("a file of a folder in layers including one above it in angle brackets"
  "src/high/base.hpp;#pragma once\n#include <high/high.hpp>\n"
  "src/high/base.hpp includes high/high.hpp, which stands above it in the layers of src/high/")
expect("a folder in layers whose private headers keep their layers"
  "src/high/detail/base.hpp;#pragma once\n;src/high/high.cpp;#include \"high/high.hpp\"\n#include \"high/detail/base.hpp\"\n")
expect("a private header of a folder in layers including one above it, or named in none"
  "src/high/detail/base.hpp;#pragma once\n#include \"high/high.hpp\"\n;src/high/detail/loose.hpp;#pragma once\n"
  "src/high/detail/base.hpp includes high/high.hpp, which stands above it in the layers of src/high/"
  "src/high/detail/loose.hpp is not named in the layers of src/high/")
expect("a file of a folder in layers including a private header above it"
  "src/high/base.hpp;#pragma once\n#include \"high/detail/high.hpp\"\n;src/high/detail/high.hpp;#pragma once\n"
  "src/high/base.hpp includes high/detail/high.hpp, which stands above it in the layers of src/high/")

expect_configure("a library naming each library it includes" "low;side")
expect_configure("a library linking a group that holds what it includes" "foundation"
  "high links the group foundation: name the libraries of it that high includes"
  "src/high/high.cpp (high) includes side/side.hpp of side, which high does not name: declare it")

get_property(failures GLOBAL PROPERTY LAYERS_TEST_FAILURES)
if(failures)
  message(FATAL_ERROR "The layering check answered wrongly:${failures}")
endif()
