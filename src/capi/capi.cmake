# The C interface (include/quillgate.h), in two forms:
#   - in libquillgate.a beside the C++ API, for static linking;
#   - as libquillgate.so.0, which exports the C interface and nothing else.
# Included from src/CMakeLists.txt, so that the library's per-file compile options apply here too.

# The static library's code is position independent with hidden visibility, so that the shared
# library is made of the same objects: its own copy of the C interface's entry points, and what
# they need from libquillgate.a. Each source is compiled once for both.
target_sources(quillgate_lib PRIVATE capi/quillgate_c.cpp)
set(quillgate_c_sources capi/quillgate_c.cpp)
if(QUILLGATE_FILE_SYSTEM)
  target_sources(quillgate_lib PRIVATE capi/quillgate_c_key_files.cpp)
  list(APPEND quillgate_c_sources capi/quillgate_c_key_files.cpp)
endif()
target_sources(quillgate_lib PUBLIC
  FILE_SET HEADERS
  BASE_DIRS ${PROJECT_SOURCE_DIR}/include
  FILES ${PROJECT_SOURCE_DIR}/include/quillgate.h)

target_compile_definitions(quillgate_lib PRIVATE QUILLGATE_VERSION_STRING="${PROJECT_VERSION}")

# wasm32 has no shared libraries: its module (js/) links the static library.
if(QUILLGATE_WASM)
  return()
endif()
add_library(quillgate_c SHARED ${quillgate_c_sources})
target_link_libraries(quillgate_c PRIVATE quillgate_lib)
add_library(quillgate::quillgate_c ALIAS quillgate_c)
target_include_directories(quillgate_c
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(quillgate_c PRIVATE cxx_std_23)
target_compile_options(quillgate_c PRIVATE
  $<TARGET_PROPERTY:quillgate_warnings,INTERFACE_COMPILE_OPTIONS>)
target_compile_definitions(quillgate_c PRIVATE QUILLGATE_VERSION_STRING="${PROJECT_VERSION}")

# Only the functions that quillgate.h marks QUILLGATE_API are visible, and the version script
# binds them to the version node QUILLGATE_0; every other symbol, the C++ API and the parts of
# the C++ runtime linked in included, stays local. The C++ API is not exported: its types carry
# the standard library's layout and the classes' private members, so every change of either
# would break the binary interface silently; C++ callers link libquillgate.a.
# libquillgate.symbols lists what is exported; tools/check-symbols.sh compares the two.
set(quillgate_version_script ${CMAKE_CURRENT_SOURCE_DIR}/capi/libquillgate.map)
set_target_properties(quillgate_c PROPERTIES
  OUTPUT_NAME quillgate
  EXPORT_NAME quillgate_c
  # The soname changes only when the C interface breaks.
  SOVERSION 0
  VERSION ${PROJECT_VERSION}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
if(WIN32)
  # quillgate.dll exports what a module-definition file names, made from the same list of
  # symbols (without their version node, which PE has not): exactly the C interface. Beside it
  # the import library libquillgate.dll.a, for linking against the DLL; the static library keeps
  # its name libquillgate.a. The C++ and GCC run-time libraries are linked in (-static), so
  # that the DLL imports only system DLLs.
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/capi/libquillgate.symbols quillgate_symbols
       REGEX "^quillgate_")
  list(TRANSFORM quillgate_symbols REPLACE "@.*" "")
  list(JOIN quillgate_symbols "\n  " quillgate_exports)
  set(quillgate_def_file ${PROJECT_BINARY_DIR}/quillgate.def)
  file(CONFIGURE OUTPUT ${quillgate_def_file}
       CONTENT "LIBRARY quillgate.dll\nEXPORTS\n  ${quillgate_exports}\n")
  set_target_properties(quillgate_c PROPERTIES
    PREFIX ""
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a"
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/capi/libquillgate.symbols)
  target_sources(quillgate_c PRIVATE ${quillgate_def_file})
  target_link_options(quillgate_c PRIVATE -static)
else()
  set_target_properties(quillgate_c PROPERTIES LINK_DEPENDS ${quillgate_version_script})
  target_link_options(quillgate_c PRIVATE "LINKER:--version-script=${quillgate_version_script}")
endif()
# Every symbol the library needs comes from the libraries it names, except under a sanitizer,
# whose run-time library the executable brings (the -fsanitize= flags, QUILLGATE_SANITIZE's or
# the user's CMAKE_CXX_FLAGS, are on the library's link command already).
if(NOT QUILLGATE_SANITIZED)
  target_link_options(quillgate_c PRIVATE "LINKER:--no-undefined")
endif()
