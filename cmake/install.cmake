# What `cmake --install` lays out: the tool, its man page and the licence, the library with its
# headers, a CMake package (find_package(quillgate) gives quillgate::quillgate) and a
# pkg-config file. The test support and the fixture signer have no install rules.
#
# Each rule names the Debian package its files go to (tools/make-deb.sh installs one component
# per package): `quillgate` holds the tool, its man page and the licence; `libquillgate-dev`
# what building against the library needs.
include(CMakePackageConfigHelpers)

set(QUILLGATE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillgate)

# The licence travels with the CMake package too: find_package(quillgate) sets quillgate_LICENSE,
# and the imported target carries it as its LICENSE property.
set(QUILLGATE_LICENSE ISC)
set_target_properties(quillgate_lib PROPERTIES LICENSE ${QUILLGATE_LICENSE})
set_property(TARGET quillgate_lib APPEND PROPERTY EXPORT_PROPERTIES LICENSE)

install(EXPORT quillgateTargets
  NAMESPACE quillgate::
  DESTINATION ${QUILLGATE_CMAKE_DIR}
  COMPONENT libquillgate-dev)
configure_package_config_file(cmake/quillgateConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quillgateConfig.cmake
  INSTALL_DESTINATION ${QUILLGATE_CMAKE_DIR})
# Before 1.0 a minor release may change the API, so only the same major.minor matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillgateConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/quillgateConfig.cmake
  ${PROJECT_BINARY_DIR}/quillgateConfigVersion.cmake
  DESTINATION ${QUILLGATE_CMAKE_DIR}
  COMPONENT libquillgate-dev)

# The .pc files are written when they are installed, for the prefix they are installed into, by
# cmake/write-pc.cmake: quillgate_install_pc(<name> <component> <rpath ON/OFF>) installs
# <name>.pc from cmake/<name>.pc.in.
function(quillgate_install_pc name component rpath)
  install(CODE "
    set(pc_template \"${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in\")
    set(pc_output \"${PROJECT_BINARY_DIR}/pc/${name}.pc\")
    set(pc_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(pc_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(pc_rpath ${rpath})
    set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(QUILLGATE_LICENSE \"${QUILLGATE_LICENSE}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/write-pc.cmake\")
    " COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/pc/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()
quillgate_install_pc(quillgate libquillgate-dev OFF)

if(QUILLGATE_BUILD_PROGRAMS)
  install(FILES man/quillgate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quillgate)
endif()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quillgate)
