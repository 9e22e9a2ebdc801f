# Helpers that define library components, tests and benchmarks.

# Adds each listed folder that has a CMakeLists.txt.
function(qavo_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# qavo_component(NAME <target> [DIRS <dir>...] [RECURSIVE_DIRS <dir>...] [DEPS <target>...])
# A static library of every .cpp in the given folders (relative to this CMakeLists).
function(qavo_component)
  cmake_parse_arguments(C "" "NAME" "DIRS;RECURSIVE_DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(d IN LISTS C_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND sources ${s})
  endforeach()
  foreach(d IN LISTS C_RECURSIVE_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND sources ${s})
  endforeach()
  add_library(${C_NAME} STATIC ${sources})
  target_include_directories(${C_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${C_NAME} PUBLIC ${C_DEPS})
  set_property(GLOBAL APPEND PROPERTY QAVO_COMPONENTS ${C_NAME})
endfunction()

# qavo_gtest(NAME <exe> SOURCES <file>... [DEPS <target>...])
# A GoogleTest binary whose cases ctest lists one by one.
function(qavo_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} qavo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "QAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};QAVO_CORPUS_DIR=${CMAKE_SOURCE_DIR}/../shared/corpus"
    DISCOVERY_TIMEOUT 60)
endfunction()

# qavo_benchmark(NAME <exe> SOURCES <file>... [DEPS <target>...])
function(qavo_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()
