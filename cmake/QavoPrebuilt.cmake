# Whether a package build (pip) can take the Python module of an existing build folder of this
# checkout (QAVO_PREBUILT_DIR) instead of compiling the library again: only when that folder was
# configured for these sources and holds a module made for the interpreter building the package,
# with the two programs the package installs beside it.
# Sets QAVO_USE_PREBUILT and QAVO_PREBUILT_MODULE.
set(QAVO_USE_PREBUILT OFF)
if(QAVO_PREBUILT_DIR)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
                  OUTPUT_VARIABLE _suffix OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_cache ${QAVO_PREBUILT_DIR}/CMakeCache.txt)
  set(_module ${QAVO_PREBUILT_DIR}/python/qavo_vodoziv/_core${_suffix})
  set(_home "")
  if(EXISTS ${_cache})
    file(STRINGS ${_cache} _home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
    string(REPLACE "CMAKE_HOME_DIRECTORY:INTERNAL=" "" _home "${_home}")
  endif()
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" _here)
  if(_home)
    file(REAL_PATH "${_home}" _home)
  endif()
  if(NOT _home STREQUAL _here)
    message(STATUS "QAVO_PREBUILT_DIR ${QAVO_PREBUILT_DIR} is not a build of these sources: building the module here")
  elseif(NOT EXISTS ${_module})
    message(STATUS "QAVO_PREBUILT_DIR holds no module for this Python (_core${_suffix}): building the module here")
  elseif(NOT EXISTS ${QAVO_PREBUILT_DIR}/tools/vodoziv/vodoziv OR NOT EXISTS ${QAVO_PREBUILT_DIR}/tools/qavo_crawl/qavo_crawl)
    message(STATUS "QAVO_PREBUILT_DIR holds no built vodoziv and qavo_crawl programs: building the module here")
  else()
    message(STATUS "Taking the Python module built in ${QAVO_PREBUILT_DIR}")
    set(QAVO_USE_PREBUILT ON)
    set(QAVO_PREBUILT_MODULE ${_module})
  endif()
endif()
