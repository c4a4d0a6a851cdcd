# Cross-compiling for i686 (32-bit x86) with Debian's i686-linux-gnu toolchain.
set(QUILLGATE_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLGATE_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
# Temporary: SHA-512's 16-byte vector type draws -Wpsabi on this SSE-less baseline (a note
# that such values pass differently across calls, which none of its calls are exposed to).
# Remove once SHA-512 is plain scalar code again.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
