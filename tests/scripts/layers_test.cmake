# The layering check (cmake/QavoLayers.cmake) on small trees of two libraries, `low` (with a folder
# of headers only, contract/) and `high` (which depends on low), and a library `side` of its own:
# what it lets through and what it refuses, its headers named in quotes or in angle brackets.
#     cmake -DCHECK=<cmake/QavoLayers.cmake> -DWORK=<scratch folder> -P layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures)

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

# Checks the tree of `changes` (with `extra_facts` of the caller's added to what the build says):
# it passes when no `expected` text is given, else fails saying each.
function(expect name changes)
  write_tree("${changes}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DQAVO_LAYERS=${WORK}/facts.cmake -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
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
    set(failures "${failures}\n${name}: ${wrong}" PARENT_SCOPE)
  endif()
endfunction()

expect("a tree that keeps its layers" "")
expect("a lower library including a higher one"
  "src/low/low.cpp;#include \"low/low.hpp\"\n#include \"high/high.hpp\"\n"
  "src/low/low.cpp (low) includes high/high.hpp of high, which low does not depend on: a circle, as high depends on low")
expect("a lower library including a higher one in angle brackets"
  "src/low/low.cpp;#include <low/low.hpp>\n#include <high/high.hpp>\n"
  "src/low/low.cpp (low) includes <high/high.hpp> of high, which low does not depend on: a circle, as high depends on low")
expect("a program including a library it does not link in angle brackets"
  "tools/host.cpp;#include <side/side.hpp>\n"
  "tools/host.cpp (host) includes <side/side.hpp> of side, which host does not depend on")
expect("a header of a library including one it does not depend on"
  "src/side/side.hpp;#pragma once\n#include \"high/high.hpp\"\n"
  "src/side/side.hpp (side) includes high/high.hpp of high, which side does not depend on: declare it")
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
expect("a header in a folder no library takes"
  "src/loose/loose.hpp;#pragma once\n"
  "src/loose/loose.hpp belongs to no library")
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

if(failures)
  message(FATAL_ERROR "The layering check answered wrongly:${failures}")
endif()
