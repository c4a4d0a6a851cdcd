# Install rules of the C interface's shared library, kept apart so that packaging can split
# them: the component libquillgate0 holds the run-time library (libquillgate.so.0 and the file it
# names), libquillgate-dev the link-time name libquillgate.so and quillgate-c.pc. The header
# quillgate.h is installed with the C++ headers (the library's header file set), and the CMake
# package names the shared library as quillgate::quillgate_c (quillgateConfig.cmake adds
# quillgate::quillgate_c_static, the same interface from libquillgate.a).
# Included from the top-level CMakeLists.txt after install.cmake, whose pkg-config paths it uses.
# On Windows the DLL is a run-time file, beside the programs in bin/, and its import library
# libquillgate.dll.a goes to lib/.
install(TARGETS quillgate_c EXPORT quillgateTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libquillgate0
    NAMELINK_COMPONENT libquillgate-dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libquillgate0
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libquillgate-dev)

# A program linked with `pkg-config --libs quillgate-c` must find libquillgate.so.0 when it runs.
# The dynamic loader searches /usr's library directories, and /usr/local's only once ldconfig has
# run; for every prefix but /usr (/usr/local, /opt, a home or staging directory) the .pc file
# adds a run path to the library's directory, as installed (see quillgate_install_pc).
# A library directory that the toolchain searches by default gets no run path either, and
# Windows has none: a program finds quillgate.dll beside itself or on PATH.
if(WIN32 OR CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  quillgate_install_pc(quillgate-c libquillgate-dev OFF)
else()
  quillgate_install_pc(quillgate-c libquillgate-dev ON)
endif()
