#!/usr/bin/env bash
# Checks the C interface as an updater in C or Python meets it:
#   - include/quillgate.h compiles as strict C99 (and as C++);
#   - the shared library exports exactly the listed symbols (tools/check-symbols.sh), and that
#     check itself fails on a library with one symbol too many or too few;
#   - installed into a staging prefix, examples/c builds against it with pkg-config and with
#     find_package, linked to libquillgate.so.0 and statically, and examples/python runs through
#     ctypes; each verifies the shipped example and prints its trusted comment, and refuses a
#     tampered copy with InvalidSignature and no comment;
#   - the C interface's tests and the C example run clean under valgrind's memcheck.
# Usage: tools/check-capi.sh [build-dir]   (default build/release, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
build=${1:-build/release}
make_work_dir capi

require_build "$build"
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)
strict_c=(gcc -std=c99 -Wall -Wextra -pedantic -Werror)

step "quillgate.h as C99 and as C++"
echo '#include <quillgate.h>' | "${strict_c[@]}" -fsyntax-only -Iinclude -x c - ||
  fail "quillgate.h is not strict C99"
echo '#include <quillgate.h>' | g++ -std=c++11 -Wall -Wextra -pedantic -Werror -fsyntax-only -Iinclude -x c++ - ||
  fail "quillgate.h does not compile as C++"

step "the exported symbols"
tools/check-symbols.sh "$build/src/libquillgate.so.0"
# The check must fail for a library that exports one function more, or one fewer, than the
# list: stand-ins that define the listed names, linked with the same version script.
listed=$(grep -v '^#' src/capi/libquillgate.symbols | sed 's/@.*//')
stub() {
  local name=$1
  shift
  for symbol in "$@"; do echo "void $symbol(void) {}"; done > "$work/$name.c"
  gcc -shared -fPIC -Wl,--version-script=src/capi/libquillgate.map -Wl,-soname,libquillgate.so.0 \
    "$work/$name.c" -o "$work/$name.so"
}
# shellcheck disable=SC2086  # the names are words
stub extra $listed quillgate_added_by_mistake
# shellcheck disable=SC2086
stub missing $(echo "$listed" | sed 1d)
for name in extra missing; do
  if tools/check-symbols.sh "$work/$name.so" > "$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "check-symbols.sh passed a library with a symbol $name"
  fi
done

step "cmake --install into a staging prefix"
stage=$work/stage
cmake --install "$build" --prefix "$stage" > /dev/null
for file in "$libdir/libquillgate.so" "$libdir/libquillgate.so.0" "$libdir/pkgconfig/quillgate-c.pc" \
            include/quillgate.h; do
  [[ -e $stage/$file ]] || fail "$file is not installed"
done
[[ $(readelf -d "$stage/$libdir/libquillgate.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == libquillgate.so.0 ]] ||
  fail "the installed library's soname is not libquillgate.so.0"

changed_examples "$work"
example=(examples/update.bin examples/update.bin.sig.txt examples/update.pub.txt)
tampered=("$work/appended.bin" examples/update.bin.sig.txt examples/update.pub.txt)
# The example's trusted comment holds a tab, which the examples must pass on as it is.
example_comment=$(sed -n '3s/^trusted comment: //p' examples/update.bin.sig.txt)
printed_comment() { sed -n 's/^verify\(\.py\)\?: trusted comment: //p' "$work/out"; }
# check_verifier <what> <command...>: accepts the example and prints its trusted comment; refuses
# the tampered copy with status 1 and InvalidSignature on standard error, and prints no comment,
# which is not authentic then.
check_verifier() {
  local what=$1 status=0
  shift
  "$@" "${example[@]}" > "$work/out" 2>&1 || { cat "$work/out" >&2; fail "$what refused the example"; }
  [[ $(printed_comment) == "$example_comment" ]] ||
    { cat "$work/out" >&2; fail "$what did not print the example's trusted comment"; }
  "$@" "${tampered[@]}" > "$work/out" 2>&1 || status=$?
  [[ $status == 1 ]] && grep -q 'InvalidSignature' "$work/out" ||
    { cat "$work/out" >&2; fail "$what on a tampered payload: status $status"; }
  ! grep -q 'trusted comment' "$work/out" ||
    { cat "$work/out" >&2; fail "$what printed the trusted comment of a tampered payload"; }
  echo "$what: verified the example and printed its trusted comment, refused the tampered copy"
}
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig

step "examples/c with pkg-config, shared and static"
# shellcheck disable=SC2046  # the flags are words
"${strict_c[@]}" examples/c/verify.c $(pkg-config --cflags --libs quillgate-c) -o "$work/verify-shared"
readelf -d "$work/verify-shared" | grep -q 'NEEDED.*\[libquillgate\.so\.0\]' ||
  fail "the shared example does not need libquillgate.so.0"
LD_LIBRARY_PATH=$stage/$libdir check_verifier "C, shared" "$work/verify-shared"
# shellcheck disable=SC2046
"${strict_c[@]}" -static examples/c/verify.c $(pkg-config --cflags --static --libs quillgate-c) \
  -o "$work/verify-static"
check_verifier "C, static" "$work/verify-static"

step "examples/c with find_package, shared and static"
for static in OFF ON; do
  dir=$work/example-c-$static
  { cmake -S examples/c -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$stage" -DQUILLGATE_STATIC=$static &&
    cmake --build "$dir"; } > "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "examples/c did not build"; }
  # The shared build finds the library through the run path that CMake gives it.
  check_verifier "C, CMake, static $static" "$dir/verify"
done
readelf -d "$work/example-c-ON/verify" | grep -q 'libquillgate' &&
  fail "the static CMake build needs libquillgate at run time"

step "examples/python through ctypes"
LD_LIBRARY_PATH=$stage/$libdir check_verifier "Python" python3 examples/python/verify.py

step "valgrind: the C interface's tests and the C example"
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)
# The allocation test brings its own operator new, which memcheck must leave in place.
for test in test_capi test_capi_allocation test_trusted_key_set; do
  "${memcheck[@]}" --soname-synonyms=somalloc=nouserintercepts "$build/tests/$test" --gtest_brief=1 \
    > "$work/$test.log" 2>&1 ||
    { cat "$work/$test.log" >&2; fail "$test under valgrind"; }
done
LD_LIBRARY_PATH=$stage/$libdir check_verifier "C, shared, under valgrind" "${memcheck[@]}" "$work/verify-shared"

echo "check-capi: all C interface checks passed"
