# Helpers that define library components, tests and benchmarks.

include(GNUInstallDirs)
# Where the installed package keeps the headers: each named from here as in src/
# ("qavo_vodoziv/loader/pdf/pymupdf_loader.hpp", "support/core/value.hpp").
set(QAVO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qavo_vodoziv)

# Adds each listed folder that has a CMakeLists.txt.
function(qavo_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# Records that component `name` takes folder `dir` (FOLDERS) or the tree under it (TREES): the
# layering check (QavoLayers.cmake) gives it the headers there.
function(_qavo_component_folder name kind dir)
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
  string(REGEX REPLACE "(.)/$" "\\1" path ${path})
  set_property(GLOBAL APPEND PROPERTY QAVO_COMPONENT_${kind}_${name} ${path})
endfunction()

# qavo_component(NAME <target> [DIRS <dir>...] [RECURSIVE_DIRS <dir>...] [SOURCES <file>...]
#                [EXCLUDE <file>...] [DEPS <target>...])
# A static library of every .cpp in the given folders and of the named sources, less the excluded
# ones (all relative to this CMakeLists); a library of headers alone (an interface library) where
# there are none.
function(qavo_component)
  cmake_parse_arguments(C "" "NAME" "DIRS;RECURSIVE_DIRS;SOURCES;EXCLUDE;DEPS" ${ARGN})
  set(sources)
  foreach(d IN LISTS C_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND sources ${s})
    _qavo_component_folder(${C_NAME} FOLDERS ${d})
  endforeach()
  foreach(d IN LISTS C_RECURSIVE_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND sources ${s})
    _qavo_component_folder(${C_NAME} TREES ${d})
  endforeach()
  foreach(f IN LISTS C_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  foreach(f IN LISTS C_EXCLUDE)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    set(kept)
    foreach(s IN LISTS sources)
      cmake_path(NORMAL_PATH s OUTPUT_VARIABLE normal)
      if(NOT normal STREQUAL f)
        list(APPEND kept ${s})
      endif()
    endforeach()
    if(kept STREQUAL sources)
      message(FATAL_ERROR "${C_NAME}: ${f} is not among its sources")
    endif()
    set(sources ${kept})
  endforeach()
  set(scope PUBLIC)
  if(sources)
    add_library(${C_NAME} STATIC ${sources})
  else()
    add_library(${C_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  # Headers are named from src/ here, and from the installed package's include folder.
  target_include_directories(${C_NAME} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${QAVO_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${C_NAME} ${scope} ${C_DEPS})
  target_compile_features(${C_NAME} ${scope} cxx_std_20)
  if(sources AND NOT C_NAME STREQUAL "qavo_support_core")
    target_precompile_headers(${C_NAME} REUSE_FROM qavo_support_core)
  endif()
  set_property(GLOBAL APPEND PROPERTY QAVO_COMPONENTS ${C_NAME})
endfunction()

# qavo_component_group(<name> <component>...)
# A name that links several components together and builds nothing of its own, for programs: a
# component names each component it includes, never a group (the layering check refuses it).
function(qavo_component_group name)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARGN})
  set_property(GLOBAL PROPERTY QAVO_COMPONENT_GROUP_${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QAVO_COMPONENT_GROUPS ${name})
endfunction()

# qavo_component_aliases(<umbrella>)
# The names another project links: qavo_vodoziv::<name> for the umbrella library, each
# component and each group, as the installed package exports them.
function(qavo_component_aliases umbrella)
  get_property(components GLOBAL PROPERTY QAVO_COMPONENTS)
  get_property(groups GLOBAL PROPERTY QAVO_COMPONENT_GROUPS)
  foreach(t IN ITEMS ${umbrella} ${components} ${groups})
    add_library(qavo_vodoziv::${t} ALIAS ${t})
  endforeach()
endfunction()

# What component `c` links: of a static library, what it links itself; of a library of headers,
# what it hands on.
function(_qavo_component_links c out)
  get_target_property(type ${c} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(items ${c} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(items ${c} LINK_LIBRARIES)
  endif()
  if(NOT items)
    set(items)
  endif()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# qavo_check_component_tree()
# Fails the configure when components depend on each other in a circle (through a group too):
# their dependencies must stay a tree, whose order the linker and a reader can follow.
function(qavo_check_component_tree)
  get_property(components GLOBAL PROPERTY QAVO_COMPONENTS)
  foreach(c IN LISTS components)
    _qavo_component_links(${c} items)
    set(deps_${c})
    foreach(item IN LISTS items)
      get_property(members GLOBAL PROPERTY QAVO_COMPONENT_GROUP_${item})
      foreach(d IN ITEMS ${item} ${members})
        if(d IN_LIST components)
          list(APPEND deps_${c} ${d})
        endif()
      endforeach()
    endforeach()
  endforeach()
  # Take away, round after round, every component whose dependencies are all taken: what
  # remains depends on itself.
  set(left ${components})
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    foreach(c IN LISTS left)
      set(ready TRUE)
      foreach(d IN LISTS deps_${c})
        if(d IN_LIST left)
          set(ready FALSE)
          break()
        endif()
      endforeach()
      if(ready)
        list(REMOVE_ITEM left ${c})
        set(progress TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    set(lines "")
    foreach(c IN LISTS left)
      set(circle)
      foreach(d IN LISTS deps_${c})
        if(d IN_LIST left)
          list(APPEND circle ${d})
        endif()
      endforeach()
      list(JOIN circle " " circle)
      string(APPEND lines "\n  ${c} -> ${circle}")
    endforeach()
    message(FATAL_ERROR "These components are in a circle of dependencies, or depend on one:${lines}")
  endif()
endfunction()

# qavo_open_on_first_use(<source> <macro> <library> [<dir>...])
# For a C library that <source> opens itself when first needed (support/system/shared_library.hpp)
# instead of linking it: defines <macro> in that source as the name the system's loader knows
# the library by (its SONAME), found in the given folders or the system's.
function(qavo_open_on_first_use source macro library)
  find_library(_qavo_path NAMES ${library} HINTS ${ARGN} NO_CACHE REQUIRED)
  set(_qavo_objdump ${CMAKE_OBJDUMP})
  if(NOT _qavo_objdump)
    find_program(_qavo_objdump objdump REQUIRED)
  endif()
  execute_process(COMMAND ${_qavo_objdump} -p ${_qavo_path} OUTPUT_VARIABLE _qavo_dump ERROR_QUIET)
  if(NOT _qavo_dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "no SONAME in ${_qavo_path}")
  endif()
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "${macro}=\"${CMAKE_MATCH_1}\"")
endfunction()

# The precompiled JSON header of programs (tests, benchmarks), which compile as position-
# independent executables and so cannot share the libraries' one.
function(qavo_program_pch target)
  if(NOT TARGET qavo_pch_program)
    file(WRITE ${PROJECT_BINARY_DIR}/qavo_pch_program.cpp "int main() { return 0; }\n")
    add_executable(qavo_pch_program ${PROJECT_BINARY_DIR}/qavo_pch_program.cpp)
    target_link_libraries(qavo_pch_program PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
    target_precompile_headers(qavo_pch_program PRIVATE <nlohmann/json.hpp>)
  endif()
  target_precompile_headers(${target} REUSE_FROM qavo_pch_program)
  # GCC 12 reports copies out of bounds inside libstdc++'s std::string where it inlines the
  # moves of a chain of concatenations (its bugs 105329 and 105651), as in the fixtures the tests
  # and benchmarks build: false alarms, left out there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# qavo_gtest(NAME <exe> SOURCES <file>... [DEPS <target>...])
# A GoogleTest binary whose cases ctest lists one by one.
function(qavo_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} qavo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  qavo_program_pch(${T_NAME})
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    # One variable only: test discovery splits a list. The corpus is found beside the source tree.
    PROPERTIES ENVIRONMENT "QAVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# qavo_benchmark(NAME <exe> SOURCES <file>... [DEPS <target>...])
function(qavo_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  qavo_program_pch(${B_NAME})
endfunction()

# qavo_server_gtest(NAME <exe> SERVERS <server>... SOURCES <file>... [DEPS <target>...] [TIMEOUT <s>])
# A GoogleTest binary whose tests run against real servers (opensearch, chroma) that ctest
# fixtures start once per run (scripts/servers/server-fixture) and stop afterwards. Its
# tests carry the label "server"; a missing server fails them (skips them, shown as skipped,
# where QAVO_TESTS_ALLOW_MISSING=1).
function(qavo_server_fixture server)
  get_property(done GLOBAL PROPERTY QAVO_SERVER_FIXTURE_${server})
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY QAVO_SERVER_FIXTURE_${server} TRUE)
  set(state ${PROJECT_BINARY_DIR}/test-servers/${server})
  set(script ${PROJECT_SOURCE_DIR}/scripts/servers/server-fixture)
  set(title ${server})
  if(server STREQUAL "opensearch")
    set(title OpenSearch)
  elseif(server STREQUAL "chroma")
    set(title Chroma)
  elseif(server STREQUAL "neo4j")
    set(title Neo4j)
  elseif(server STREQUAL "clamd")
    set(title ClamAV)
  elseif(server STREQUAL "unoserver")
    set(title Unoserver)
  endif()
  add_test(NAME ${title}Server.Start COMMAND ${script} start ${server} ${state} ${PROJECT_BINARY_DIR})
  add_test(NAME ${title}Server.Stop COMMAND ${script} stop ${server} ${state} ${PROJECT_BINARY_DIR})
  set_tests_properties(${title}Server.Start PROPERTIES FIXTURES_SETUP ${server} LABELS server TIMEOUT 300)
  set_tests_properties(${title}Server.Stop PROPERTIES FIXTURES_CLEANUP ${server} LABELS server TIMEOUT 120)
endfunction()

function(qavo_server_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SERVERS;SOURCES;DEPS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} qavo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  qavo_program_pch(${T_NAME})
  foreach(server IN LISTS T_SERVERS)
    qavo_server_fixture(${server})
  endforeach()
  # Tests of one database that read it whole (schema scans of the graph-RAG stores) must not
  # run beside others that change it: every Neo4j test holds the database's lock.
  set(lock "")
  if("neo4j" IN_LIST T_SERVERS)
    set(lock RESOURCE_LOCK neo4j_database)
  endif()
  # One variable only: a list of several does not survive the test discovery.
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "QAVO_SERVER_STATE_DIR=${PROJECT_BINARY_DIR}/test-servers"
               FIXTURES_REQUIRED "${T_SERVERS}" LABELS server ${lock}
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
