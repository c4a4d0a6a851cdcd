# Writes a pkg-config file when it is installed, for the prefix it is installed into: run by the
# install script (quillgate_install_pc in install.cmake), where CMAKE_INSTALL_PREFIX is the prefix
# of this install (`cmake --install --prefix DIR` included). The paths are plain and normalised,
# so that pkg-config filters out the system's own directories (-I/usr/include).
# In: pc_template, pc_output, pc_libdir, pc_includedir (as CMAKE_INSTALL_LIBDIR and _INCLUDEDIR
# say, relative to the prefix or absolute), pc_rpath (ON: a run path to libdir, for every prefix
# but /usr), and the @VARIABLES@ of the template that do not depend on the prefix.
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
set(QUILLGATE_PC_PREFIX "${prefix}")
foreach(dir libdir includedir)
  if(IS_ABSOLUTE "${pc_${dir}}")
    cmake_path(SET QUILLGATE_PC_${dir} NORMALIZE "${pc_${dir}}")
  else()
    cmake_path(SET QUILLGATE_PC_${dir} NORMALIZE "\${prefix}/${pc_${dir}}")
  endif()
endforeach()
set(QUILLGATE_PC_LIBDIR "${QUILLGATE_PC_libdir}")
set(QUILLGATE_PC_INCLUDEDIR "${QUILLGATE_PC_includedir}")
# /usr's library directories are the loader's own, and Debian's policy forbids a run path there.
set(QUILLGATE_PC_RPATH "")
if(pc_rpath AND NOT prefix MATCHES "^/(usr)?$")
  set(QUILLGATE_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file("${pc_template}" "${pc_output}" @ONLY)
