# What `cmake --install` puts under the prefix for other CMake projects: the headers (under
# include/qavo_vodoziv/, named as in src/), every component's static library, and the package
# qavo_vodoziv (lib/cmake/qavo_vodoziv/) that find_package(qavo_vodoziv CONFIG) reads. The
# package's targets are those of the build, qavo_vodoziv::qavo_vodoziv (every component),
# qavo_vodoziv::<component> and the groups; the libraries they link are found anew by the
# package's config, from the same file the build finds them with (QavoLinkDependencies.cmake).
include(CMakePackageConfigHelpers)

set(QAVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qavo_vodoziv)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${QAVO_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")

get_property(_qavo_install_components GLOBAL PROPERTY QAVO_COMPONENTS)
get_property(_qavo_install_groups GLOBAL PROPERTY QAVO_COMPONENT_GROUPS)
install(TARGETS qavo_vodoziv ${_qavo_install_components} ${_qavo_install_groups}
  EXPORT qavo_vodoziv_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT qavo_vodoziv_targets NAMESPACE qavo_vodoziv:: FILE qavo_vodoziv-targets.cmake
  DESTINATION ${QAVO_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qavo_vodoziv-config.cmake.in
  ${PROJECT_BINARY_DIR}/qavo_vodoziv-config.cmake INSTALL_DESTINATION ${QAVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qavo_vodoziv-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qavo_vodoziv-config.cmake ${PROJECT_BINARY_DIR}/qavo_vodoziv-config-version.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QavoLinkDependencies.cmake
  DESTINATION ${QAVO_INSTALL_CMAKEDIR})
