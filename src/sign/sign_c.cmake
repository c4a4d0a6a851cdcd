# libquillgate-sign.so.0: the C interface of include/quillgate_sign.h, which exports that and
# nothing else. Its own copy of the C interface's entry points links what they need from the
# static signing library and, of the verifier library, the few objects that signing uses
# (BLAKE2b, Base64), all position independent with hidden visibility; and libsodium. Included
# from sign/sign.cmake.
add_library(quillgate_sign_c SHARED sign/quillgate_sign_c.cpp)
target_link_libraries(quillgate_sign_c PRIVATE quillgate_sign quillgate_lib)
add_library(quillgate::quillgate_sign_c ALIAS quillgate_sign_c)
target_include_directories(quillgate_sign_c
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillgate_sign_c PRIVATE $<BUILD_INTERFACE:quillgate_sodium>)
target_compile_features(quillgate_sign_c PRIVATE cxx_std_23)
target_compile_options(quillgate_sign_c PRIVATE
  $<TARGET_PROPERTY:quillgate_warnings,INTERFACE_COMPILE_OPTIONS>)

# The version script binds the functions marked QUILLGATE_SIGN_API to QUILLGATE_SIGN_0; every
# other symbol stays local. src/sign/libquillgate-sign.symbols lists the exports, and
# tools/check-deps.sh compares the two.
set(quillgate_sign_version_script ${CMAKE_CURRENT_SOURCE_DIR}/sign/libquillgate-sign.map)
set_target_properties(quillgate_sign_c PROPERTIES
  OUTPUT_NAME quillgate-sign
  EXPORT_NAME quillgate_sign_c
  SOVERSION 0
  VERSION ${PROJECT_VERSION}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${quillgate_sign_version_script})
target_link_options(quillgate_sign_c PRIVATE "LINKER:--version-script=${quillgate_sign_version_script}")
if(NOT QUILLGATE_SANITIZED)
  target_link_options(quillgate_sign_c PRIVATE "LINKER:--no-undefined")
endif()
