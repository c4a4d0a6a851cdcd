# Builds that depend only on the sources: two builds of the same commit in different directories
# give byte-identical tools and libraries.
#   - Paths: __FILE__ and any debug information name the source and build trees as "." and
#     "build" rather than where they happen to lie.
#   - Archives: ar and ranlib write zero time stamps, owners and modes (D), as Debian's binutils
#     do by default, and other toolchains may not.
# Time stamps of packages and tarballs come from SOURCE_DATE_EPOCH in the packaging scripts.
include(CheckCXXCompilerFlag)

check_cxx_compiler_flag(-ffile-prefix-map=a=b QUILLGATE_HAS_FILE_PREFIX_MAP)
if(QUILLGATE_HAS_FILE_PREFIX_MAP)
  # The build tree first: it may lie inside the source tree, and the first map that matches wins.
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=build
                      -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

foreach(lang IN ITEMS C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
