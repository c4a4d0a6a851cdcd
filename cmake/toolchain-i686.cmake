# Cross-compiling for i686 (32-bit x86) with Debian's i686-linux-gnu toolchain.
set(QUILLGATE_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLGATE_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
