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

# The .pc file finds the prefix from its own place, so the same file serves a staging prefix,
# /usr/local and the Debian package's /usr.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUILLGATE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUILLGATE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUILLGATE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QUILLGATE_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QUILLGATE_PC_UP "${QUILLGATE_PC_UP}")
  set(QUILLGATE_PC_PREFIX "\${pcfiledir}/${QUILLGATE_PC_UP}")
endif()
configure_file(cmake/quillgate.pc.in ${PROJECT_BINARY_DIR}/quillgate.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillgate.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT libquillgate-dev)

if(QUILLGATE_BUILD_PROGRAMS)
  install(FILES man/quillgate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quillgate)
endif()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quillgate)
