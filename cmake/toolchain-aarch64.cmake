# Cross-compiling for aarch64 (64-bit ARM) with Debian's aarch64-linux-gnu toolchain.
set(QUILLGATE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILLGATE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
