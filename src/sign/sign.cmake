# The signing side, built only with QUILLGATE_SIGNING (libsodium found by pkg-config):
#   - quillgate_sign (libquillgate-sign.a): SecretKey, Signer and the C interface
#     quillgate_sign.h, over libsodium and the verifier library's BLAKE2b and Base64;
#   - quillgate_sign_c (libquillgate-sign.so.0): the C interface alone (sign/sign_c.cmake);
#   - quillgate-sign: the program.
# Nothing of the verifier (quillgate, libquillgate) links libsodium; tools/check-deps.sh checks it.
# Included from src/CMakeLists.txt, so that the paths are those of src/.

add_library(quillgate_sign STATIC
  sign/secret_key.cpp
  sign/signer.cpp
  sign/quillgate_sign_c.cpp
)
add_library(quillgate::quillgate_sign ALIAS quillgate_sign)
target_sources(quillgate_sign PUBLIC
  FILE_SET HEADERS
  BASE_DIRS ${PROJECT_SOURCE_DIR}/include
  FILES ${PROJECT_SOURCE_DIR}/include/quillgate/sign.hpp ${PROJECT_SOURCE_DIR}/include/quillgate_sign.h)
target_include_directories(quillgate_sign PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# libsodium by name, not by the path of its shared library: a static link (the release tarball's
# program) then takes libsodium.a. Installed consumers of the archive get -lsodium.
add_library(quillgate_sodium INTERFACE)
target_include_directories(quillgate_sodium INTERFACE ${QUILLGATE_SODIUM_INCLUDE_DIRS})
target_link_directories(quillgate_sodium INTERFACE ${QUILLGATE_SODIUM_LIBRARY_DIRS})
target_link_libraries(quillgate_sodium INTERFACE ${QUILLGATE_SODIUM_LIBRARIES})
target_link_libraries(quillgate_sign PUBLIC quillgate_lib
  PRIVATE $<BUILD_INTERFACE:quillgate_sodium> INTERFACE $<INSTALL_INTERFACE:sodium>)
target_compile_features(quillgate_sign PUBLIC cxx_std_23)
# Position independent with hidden visibility, like libquillgate.a: the shared library links
# these objects.
set_target_properties(quillgate_sign PROPERTIES OUTPUT_NAME quillgate-sign EXPORT_NAME quillgate_sign
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(quillgate_sign PRIVATE
  $<TARGET_PROPERTY:quillgate_warnings,INTERFACE_COMPILE_OPTIONS>)

include(sign/sign_c.cmake)

# The tests' and the fuzz target's hold on secret keys, which the installed archive does not
# carry.
add_library(quillgate_sign_test_seam STATIC EXCLUDE_FROM_ALL sign/secret_key_test_access.cpp)
target_include_directories(quillgate_sign_test_seam PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillgate_sign_test_seam PUBLIC quillgate_sign quillgate_sodium
                      PRIVATE quillgate_warnings)

if(NOT QUILLGATE_BUILD_PROGRAMS)
  return()
endif()

# The program's own code, apart from its entry point so that the tests can link it with the
# cheapest KDF cost.
add_library(quillgate_sign_tool STATIC
  sign/terminal.cpp
  sign/tool.cpp
)
target_include_directories(quillgate_sign_tool PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillgate_sign_tool PUBLIC quillgate_sign quillgate_program quillgate_sodium
                      PRIVATE quillgate_warnings)

add_executable(quillgate-sign sign/main.cpp)
target_link_libraries(quillgate-sign PRIVATE quillgate_sign_tool quillgate_warnings)
if(QUILLGATE_STATIC_TOOL)
  quillgate_link_static(quillgate-sign)
endif()

if(QUILLGATE_INSTALL)
  install(TARGETS quillgate-sign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quillgate-sign)
  install(FILES ${PROJECT_SOURCE_DIR}/man/quillgate-sign.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT quillgate-sign)
endif()
