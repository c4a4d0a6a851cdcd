# WebAssembly (wasm32) with Debian's clang-19, lld-19, wasi-libc and wasm32 libc++
# (libc++-19-dev-wasm32, libc++abi-19-dev-wasm32, libclang-rt-19-dev-wasm32).
#
# The module runs in JavaScript hosts (Node.js, browsers), not under a WASI runtime: it has no
# file system, and the JavaScript package gives it the only import it needs (the clock). The
# C library is wasi-libc, linked statically.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(QUILLGATE_WASM ON)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_AR llvm-ar-19)
set(CMAKE_RANLIB llvm-ranlib-19)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)

# Debian puts the wasm32 headers and libraries under target-named directories of /usr.
# Bulk memory (memory.copy and memory.fill for memcpy and memset): every current browser and
# Node.js 18 have it.
set(CMAKE_CXX_FLAGS_INIT "-mbulk-memory -isystem /usr/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi")
set(CMAKE_C_FLAGS_INIT "-isystem /usr/include/wasm32-wasi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L/usr/lib/wasm32-wasi")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A compile check links a program with a main; the module itself has none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
