# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: GCC 12
# with the POSIX thread model, which has std::expected and std::thread). The programs and the
# DLL link the C++ and GCC run-time libraries statically, so that they import only system DLLs.
#
# GoogleTest for the target is found under the roots given in CMAKE_FIND_ROOT_PATH on the
# command line (tools/check-windows.sh builds it there). When Wine is installed, ctest starts
# the test programs through it; WINEPREFIX (set by the caller) keeps its state in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLGATE_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLGATE_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLGATE_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLGATE_CROSS_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUILLGATE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUILLGATE_WINE_PROGRAM wine)
if(QUILLGATE_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLGATE_WINE_PROGRAM})
endif()
