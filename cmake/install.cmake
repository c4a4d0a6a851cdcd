# What `cmake --install` lays out and what `cpack -G DEB` packs: the tool, its man page, the
# library with its headers, a CMake package (find_package(quillgate) gives quillgate::quillgate)
# and a pkg-config file. The test support and the fixture signer have no install rules.
include(CMakePackageConfigHelpers)

set(QUILLGATE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillgate)

install(EXPORT quillgateTargets
  NAMESPACE quillgate::
  DESTINATION ${QUILLGATE_CMAKE_DIR})
configure_package_config_file(cmake/quillgateConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quillgateConfig.cmake
  INSTALL_DESTINATION ${QUILLGATE_CMAKE_DIR})
# Before 1.0 a minor release may change the API, so only the same major.minor matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillgateConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/quillgateConfig.cmake
  ${PROJECT_BINARY_DIR}/quillgateConfigVersion.cmake
  DESTINATION ${QUILLGATE_CMAKE_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/quillgate.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES man/quillgate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One Debian package with the tool and the library: the library is small, static and of use
# only with the tool's formats.
set(QUILLGATE_DEB_MAINTAINER "quillgate maintainers <maintainers@quillgate.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillgate)
set(CPACK_PACKAGE_VENDOR quillgate)
set(CPACK_PACKAGE_CONTACT "${QUILLGATE_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verify that an update was signed with the updater's key")
set(CPACK_PACKAGE_DESCRIPTION [[
quillgate decides whether an update payload was signed with the key that
an updater embeds. It checks an Ed25519 signature over the payload's
BLAKE2b-512 digest and a second signature that binds the trusted comment,
and exits with 0 only when both verify. The payload is streamed in
constant memory.

The package also holds the verifier as a static C++23 library
(libquillgate.a) with its headers, a CMake package and a pkg-config file.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-compress-man.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from the tool's ELF needs: the C and C++ runtime only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building against the library needs a compiler with std::expected.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++ (>= 4:12), cmake (>= 3.25) | pkgconf")
include(CPack)
