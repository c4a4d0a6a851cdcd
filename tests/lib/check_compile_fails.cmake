# Compiles SOURCE against the include directory INCLUDE with COMPILER, defining MISUSE if given.
# Without MISUSE the file must compile without a warning; with it, the compilation must fail and
# its diagnostics must match EXPECT, so that a file that fails for another reason does not pass.
# LANGUAGE=C compiles the file as C99 instead of C++23, with the same compiler driver.
#   cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... [-DLANGUAGE=C] [-DMISUSE=... -DEXPECT=...]
#         -P check_compile_fails.cmake
# A C compiler warns of an unused result only while it generates code, so C is compiled to
# assembly, thrown away; C++ diagnoses [[nodiscard]] in its front end.
if(LANGUAGE STREQUAL "C")
  set(language_flags -x c -std=c99 -S -o /dev/null)
else()
  set(language_flags -std=c++23 -fsyntax-only)
endif()
set(command ${COMPILER} ${language_flags} -Wall -Wextra -Wpedantic -Wconversion -Werror
    -I${INCLUDE})
if(MISUSE)
  list(APPEND command -D${MISUSE})
endif()
execute_process(COMMAND ${command} ${SOURCE} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT MISUSE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the sound uses do not compile:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${MISUSE} compiled, but must not")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "${MISUSE} failed to compile, but not with '${EXPECT}':\n${output}")
endif()
message(STATUS "${MISUSE} does not compile, as intended")
