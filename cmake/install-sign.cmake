# Install rules of the signing side (QUILLGATE_SIGNING), each in the Debian package of its
# component:
#   quillgate-sign         the program and its man page (installed by src/sign/sign.cmake)
#   libquillgate-sign0     libquillgate-sign.so.0, the C interface of quillgate_sign.h
#   libquillgate-sign-dev  the headers quillgate/sign.hpp and quillgate_sign.h, libquillgate-sign.a,
#                          the link-time libquillgate-sign.so, quillgate-sign.pc and the CMake
#                          targets quillgate::quillgate_sign (the archive, C++ and C) and
#                          quillgate::quillgate_sign_c (the shared library), which
#                          find_package(quillgate) loads when they are installed.
# Included from the top-level CMakeLists.txt after install.cmake, whose paths it uses.
install(TARGETS quillgate_sign EXPORT quillgateSignTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libquillgate-sign-dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libquillgate-sign-dev)
install(TARGETS quillgate_sign_c EXPORT quillgateSignTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libquillgate-sign0
    NAMELINK_COMPONENT libquillgate-sign-dev)
set_target_properties(quillgate_sign quillgate_sign_c PROPERTIES LICENSE ${QUILLGATE_LICENSE})
install(EXPORT quillgateSignTargets
  NAMESPACE quillgate::
  DESTINATION ${QUILLGATE_CMAKE_DIR}
  COMPONENT libquillgate-sign-dev)

quillgate_install_pc(quillgate-sign libquillgate-sign-dev OFF)
