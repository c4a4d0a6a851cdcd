# The Python package as a wheel that carries the libquillgate.so.0 of this build, in
# <build>/python/: `pip install --no-index --find-links <build>/python quillgate` installs it
# offline with any Python 3.9+ that has pip. Made by python/quillgate_build.py, which needs only
# the standard library; the package's __version__ is the project's version.
find_package(Python3 3.9 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "quillgate: no Python 3.9 or later found; the Python wheel is not built")
  return()
endif()
set(quillgate_wheel_dir ${PROJECT_BINARY_DIR}/python)
file(GLOB quillgate_python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/quillgate/*)
add_custom_command(
  OUTPUT ${quillgate_wheel_dir}/wheel.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${quillgate_wheel_dir}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/python/quillgate_build.py
          --version ${PROJECT_VERSION} --library $<TARGET_FILE:quillgate_c>
          --out-dir ${quillgate_wheel_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${quillgate_wheel_dir}/wheel.stamp
  DEPENDS quillgate_c ${PROJECT_SOURCE_DIR}/python/quillgate_build.py
          ${PROJECT_SOURCE_DIR}/python/README.md ${quillgate_python_sources}
  COMMENT "Building the Python wheel in ${quillgate_wheel_dir}"
  VERBATIM)
add_custom_target(quillgate_python_wheel ALL DEPENDS ${quillgate_wheel_dir}/wheel.stamp)
