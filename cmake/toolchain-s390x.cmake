# Cross-compiling for s390x (64-bit IBM Z, big-endian) with Debian's s390x-linux-gnu toolchain.
set(QUILLGATE_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUILLGATE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
