# Cross-compiling for armhf (32-bit ARM, hard float) with Debian's arm-linux-gnueabihf toolchain.
set(QUILLGATE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(QUILLGATE_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
