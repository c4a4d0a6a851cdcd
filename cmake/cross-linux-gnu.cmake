# Shared part of the cross toolchain files: Debian's cross compilers (g++-<triple>) and their C
# library under /usr/<triple>. The including file sets QUILLGATE_CROSS_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and QUILLGATE_QEMU (the qemu-user program for the target).
#
# Libraries and headers for the tests (OpenSSL, GoogleTest) are found under /usr/<triple> and
# under any further roots given in CMAKE_FIND_ROOT_PATH on the command line. When the emulator
# is installed, ctest runs the test programs through it, so no binfmt registration is needed;
# -DQUILLGATE_CROSS_EMULATOR=OFF runs them as they are, on a machine that runs the target's
# programs itself (an x86-64 kernel runs i686 ones).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUILLGATE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUILLGATE_CROSS_TRIPLE}-g++)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUILLGATE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

option(QUILLGATE_CROSS_EMULATOR "Run the target's programs through qemu-user" ON)
find_program(QUILLGATE_QEMU_PROGRAM ${QUILLGATE_QEMU})
if(QUILLGATE_QEMU_PROGRAM AND QUILLGATE_CROSS_EMULATOR)
  # -L: the target's dynamic loader and C library.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLGATE_QEMU_PROGRAM} -L /usr/${QUILLGATE_CROSS_TRIPLE})
endif()
