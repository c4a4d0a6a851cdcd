#!/usr/bin/env bash
# Checks that the hardening flags reach a build exactly as decided: reads every compile and link
# command of a configured build (ninja -t commands; nothing needs to be built) and requires
#   hardened   each hardening flag the toolchain offers exactly once in every compile command
#              (-fstack-protector-strong, -fstack-clash-protection, -fcf-protection, and
#              -D_FORTIFY_SOURCE=3 in optimised builds), and -z relro -z now exactly once in
#              every link of a program or shared library;
#   sanitized  none of them, nor -static-pie, in any command.
# Usage: tools/check-build-flags.sh <build-dir> hardened|sanitized
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
build=${1:?usage: tools/check-build-flags.sh <build-dir> hardened|sanitized}
mode=${2:?usage: tools/check-build-flags.sh <build-dir> hardened|sanitized}
[[ $mode == hardened || $mode == sanitized ]] || fail "unknown mode $mode"
require_build "$build"
[[ -f $build/build.ninja ]] || fail "$build is not a Ninja build"

# The compiler as the build's commands name it: the cache may hold only what was asked for (g++).
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
[[ -n $compiler ]] || fail "$build names no C++ compiler"
build_type=$(cache_value "$build" CMAKE_BUILD_TYPE)
commands=$(ninja -C "$build" -t commands)

# The flags, each an extended regular expression that matches one occurrence in a command. A
# flag that the toolchain lacks is left out of a hardened build (the configure step says so),
# and so from what is required here.
compile_flags=()
offered() { [[ $(cache_value "$build" "$1") == 1 ]]; }
offered QUILLGATE_HAS_fstack_protector_strong && compile_flags+=('-fstack-protector-strong')
offered QUILLGATE_HAS_fstack_clash_protection && compile_flags+=('-fstack-clash-protection')
offered QUILLGATE_HAS_fcf_protection && compile_flags+=('-fcf-protection')
[[ $build_type =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]] && compile_flags+=('-D_FORTIFY_SOURCE=3')
# GCC's driver passes linker flags on as -Wl,-z,relro,-z,now; clang's as -Xlinker -z -Xlinker relro.
link_flags=()
offered QUILLGATE_HAS_RELRO_NOW && link_flags+=('-z(,| -Xlinker | )relro' '-z(,| -Xlinker | )now')
if [[ $mode == sanitized ]]; then
  compile_flags=('-fstack-protector' '-fstack-clash-protection' '-fcf-protection'
                 '_FORTIFY_SOURCE=[0-9]')
  link_flags=('relro' '-z(,| -Xlinker | )now' '-static-pie')
fi

# One line per command: its kind (compile, link) and, for each flag in order, how often it occurs.
# A compile command makes an object file; a link command runs the compiler without -c and
# makes a program or a shared library (archives are made by ar, and carry no flags).
counts=$(awk -v compiler="$compiler" -v ncompile=${#compile_flags[@]} \
             -v flags="$(printf '%s\n' "${compile_flags[@]}" "${link_flags[@]}")" '
  BEGIN { n = split(flags, flag, "\n") }
  {
    line = " " $0 " "
    if (index(line, " " compiler " ") == 0) next
    if (line ~ / -c /) { kind = "compile"; first = 1; last = ncompile }
    else if (line ~ / -o /) { kind = "link"; first = ncompile + 1; last = n }
    else next
    out = kind
    for (i = first; i <= last; ++i) {
      copy = line
      out = out " " gsub(flag[i], "", copy)
    }
    print out
  }' <<< "$commands")

((${#compile_flags[@]} + ${#link_flags[@]})) || fail "$build offers no hardening flag to check"
compiles=$(grep -c '^compile' <<< "$counts" || true)
links=$(grep -c '^link' <<< "$counts" || true)
((compiles > 0 && links > 0)) || fail "$build: found $compiles compile and $links link commands"

# check_counts <kind> <wanted count> <flag>...: every command of the kind has each flag so often.
check_counts() {
  local kind=$1 wanted=$2 i=2 flag wrong
  shift 2
  for flag in "$@"; do
    wrong=$(awk -v kind="$kind" -v column=$i -v wanted="$wanted" \
              '$1 == kind && $column != wanted' <<< "$counts" | wc -l)
    ((wrong == 0)) ||
      fail "$mode build $build: $wrong $kind commands have $flag other than $wanted times"
    i=$((i + 1))
  done
}
wanted=1
[[ $mode == sanitized ]] && wanted=0
check_counts compile "$wanted" "${compile_flags[@]}"
check_counts link "$wanted" "${link_flags[@]}"
echo "check-build-flags: $build is $mode: $compiles compile and $links link commands checked" \
     "for ${compile_flags[*]} ${link_flags[*]}"
