# Hardening for everything the project builds: the tool is often run as root on a payload that
# came from the network, and the library is linked into updaters that do the same.
#
#   - position independent code, so that ASLR moves the program too: PIE for dynamic
#     executables, -static-pie for the static release tool (quillgate_link_static), PIC for the
#     libraries;
#   - -fstack-protector-strong: a canary in every function with a local array or address-taken
#     local;
#   - -D_FORTIFY_SOURCE=3: the C library checks copies into objects of a size the compiler can
#     see (optimised builds only: the checks need the optimiser's object sizes, and the C
#     library warns without it);
#   - -fstack-clash-protection: large stack frames are probed page by page, so that they cannot
#     jump over the guard page into another mapping;
#   - -fcf-protection: indirect branch targets marked for the CPU's control-flow enforcement
#     (x86 only);
#   - -z relro -z now: the relocations are resolved at start and then made read-only.
#
# Windows (mingw-w64) has neither PIE nor RELRO; its images take the PE flags instead:
#   - --dynamicbase with the relocations kept, so that ASLR moves every image, and
#     --high-entropy-va, so that it may place it anywhere in the 64-bit address space;
#   - --nxcompat: data pages are never executable (DEP);
#   - the stack protector's run time, libssp, which GCC for Windows keeps in a library of its
#     own: the flag is given to the link too, which then adds it (statically, with -static).
#
# Every flag is probed against the compiler and linker in use, so a target that lacks one (the
# control-flow marks off x86, static PIE where the C library ships no rcrt1.o) builds without it
# and says so. It applies when QUILLGATE_HARDENED is on, which the top-level CMakeLists.txt
# decides (QUILLGATE_HARDENING, never in a sanitizer build). Every flag is added here once, for
# every target, the shared library included; CI checks the build's commands for that.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

if(QUILLGATE_HARDENED AND WIN32)
  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "QUILLGATE_HAS${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(NOT ${have})
      message(FATAL_ERROR "hardening: ${flag} is not supported by this Windows compiler")
    endif()
    add_compile_options(${flag})
  endforeach()
  add_link_options(-fstack-protector-strong)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  set(quillgate_pe_flags "LINKER:--dynamicbase,--high-entropy-va,--nxcompat")
  check_linker_flag(CXX "${quillgate_pe_flags}" QUILLGATE_HAS_PE_FLAGS)
  if(NOT QUILLGATE_HAS_PE_FLAGS)
    message(FATAL_ERROR "hardening: the linker lacks ${quillgate_pe_flags}")
  endif()
  add_link_options("${quillgate_pe_flags}")
elseif(QUILLGATE_HARDENED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(OUTPUT_VARIABLE quillgate_pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "hardening: the linker cannot make position independent executables")
  endif()

  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUILLGATE_HAS${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      add_compile_options(${flag})
    else()
      message(STATUS "hardening: ${flag} is not supported for this target; built without it")
    endif()
  endforeach()

  # The C library may already define a level (some compilers predefine one); ours replaces it.
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" QUILLGATE_HAS_RELRO_NOW)
  if(QUILLGATE_HAS_RELRO_NOW)
    add_link_options("LINKER:-z,relro,-z,now")
  else()
    message(STATUS "hardening: the linker has no -z relro/-z now; built without them")
  endif()

  # -static-pie needs the C library's self-relocating start file (rcrt1.o), which not every
  # architecture's C library ships. It is the one flag with a cost that shows: the program
  # relocates itself at every start (bench/bench-hardening.sh).
  option(QUILLGATE_STATIC_PIE "Link the static tool as a static PIE, so that ASLR moves it" ON)
  if(QUILLGATE_STATIC_PIE)
    check_linker_flag(CXX -static-pie QUILLGATE_HAS_STATIC_PIE)
    if(NOT QUILLGATE_HAS_STATIC_PIE)
      message(STATUS "hardening: no static PIE for this target; the static tool is linked -static")
    endif()
  endif()
endif()

# Links an executable statically: as a static PIE where the hardening and the toolchain allow.
# A plain -static among the build's own link flags (the cross presets link every program so)
# rules out -static-pie: given both, the linker makes a program that crashes at its start.
# On Windows, -static links the C++ and GCC run-time libraries and libssp into the image, which
# then imports system DLLs only.
function(quillgate_link_static target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  elseif(QUILLGATE_HARDENED AND QUILLGATE_STATIC_PIE AND QUILLGATE_HAS_STATIC_PIE
     AND NOT " ${CMAKE_EXE_LINKER_FLAGS} " MATCHES " -static ")
    # With the property set, CMake links with -pie (or -no-pie when off), either of which undoes
    # -static-pie; unset, it adds neither, and the objects are compiled as PIE here.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
