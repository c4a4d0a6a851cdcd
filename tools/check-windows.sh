#!/usr/bin/env bash
# The Windows build: quillgate.exe, quillgate-verify.exe and quillgate.dll cross-built with
# mingw-w64 (the windows preset) and tested under Wine, with one long-lived wineserver in a
# Wine prefix of the build tree, made once per run (process starts then cost about 0.1 s):
#   - the Windows tests (tests/windows): the unit tests that need no OpenSSL, the platform's
#     own tests and the agreement table through the DLL;
#   - the images: imports of system DLLs only, ASLR with high entropy, DEP, the stack
#     protector, checked with objdump -p; the DLL's exports equal src/capi/libquillgate.symbols;
#   - the release build's test programs (given as the first argument) with each run of a
#     program under Wine: the agreement table through quillgate.exe, as through the DLL above,
#     and the end-to-end tests, whole; the cases of the differences that the README's Windows
#     section lists skip themselves (QUILLGATE_TOOL_SYSTEM=windows);
#   - the text-mode fixtures: payloads holding ^Z, CR LF and NUL, signed, verify; each altered
#     as a text-mode read would alter it is refused by both programs;
#   - a zip (bin/, lib/, include/, the pkg-config and CMake files) and an MSI (wixl), each made
#     twice and compared byte for byte; the MSI installed under Wine (msiexec /i ... /qn) and
#     the installed quillgate.exe verifying the shipped example.
# GoogleTest for mingw-w64 is built from Debian's sources into build/windows-deps.
# Usage: tools/check-windows.sh [linux-release-build]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source tools/release-env.sh
require_commands x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver wixl \
  msibuild faketime zip
release=${1:-build/release}
require_build "$release"
build=build/windows
deps=$PWD/build/windows-deps
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
objdump=x86_64-w64-mingw32-objdump

step "GoogleTest for mingw-w64"
if [[ ! -f $deps/.complete ]]; then
  rm -rf "$deps"
  install_googletest "$PWD/cmake/toolchain-windows.cmake" "$deps"
  touch "$deps/.complete"
fi

step "build"
cmake --preset windows -DCMAKE_FIND_ROOT_PATH="$deps" > /dev/null
cmake --build --preset windows -j "$jobs"

make_work_dir windows
# One Wine prefix for the run, and one wineserver that stays up until the end.
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2> /dev/null || true; rm -rf "$work"' EXIT
wineboot -i > /dev/null 2>&1

step "Windows tests under Wine"
ctest --preset windows -j "$jobs" --timeout 120

step "images: system DLLs only, ASLR, DEP, stack protector"
tool=$build/src/quillgate.exe
verify=$build/src/verify/quillgate-verify.exe
dll=$build/src/quillgate.dll
for image in "$tool" "$verify" "$dll"; do
  headers=$($objdump -p "$image")
  imports=$(sed -n 's/^\tDLL Name: //p' <<< "$headers" | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  for imported in $imports; do
    [[ $imported =~ ^(KERNEL32|MSVCRT|ADVAPI32)\.DLL$ ]] ||
      fail "$image imports $imported (all: $imports)"
  done
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" <<< "$headers" || fail "$image lacks $flag"
  done
  # grep reads the whole listing: grep -q would end the pipe early, and pipefail fail it.
  $objdump -h "$image" | grep -w '\.reloc' > /dev/null ||
    fail "$image has no relocations: ASLR cannot move it"
  x86_64-w64-mingw32-nm "$image" | grep -w '__stack_chk_fail' > /dev/null ||
    fail "$image has no stack protector"
done
diff -u --label "src/capi/libquillgate.symbols" --label "$dll (exported)" \
  <(grep -v '^#' src/capi/libquillgate.symbols | sed 's/@.*//' | LC_ALL=C sort) \
  <($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
     sed -n 's/^\t\[ *[0-9]*\] //p' | LC_ALL=C sort) ||
  fail "quillgate.dll exports other symbols than the C interface's"
echo "quillgate.exe, quillgate-verify.exe, quillgate.dll: imports $imports; exports checked"

# Every end-to-end test, with QUILLGATE_TOOL_SYSTEM=windows: the cases that need what Windows or
# Wine lacks skip themselves with their reason (the README's Windows section lists them), and the
# skips are shown, so that a new one is seen. With them, the agreement table through
# quillgate.exe, as through the DLL above. The programs run one after the other, each whole:
# twelve of them side by side (three programs in four shards) once saw a run of
# quillgate-verify.exe --help end with status 1 and no output at all.
step "end-to-end tests and the agreement table of quillgate.exe and quillgate-verify.exe under Wine"
for program in test_end_to_end test_verify_program test_agreement; do
  QUILLGATE_TOOL=$PWD/$tool QUILLGATE_VERIFY=$PWD/$verify QUILLGATE_TOOL_SYSTEM=windows \
    QUILLGATE_TOOL_WRAPPER=$(command -v wine) \
    timeout 900 "$release/tests/$program" < /dev/null > "$work/$program.log" 2>&1 ||
    { cat "$work/$program.log"; fail "$program: tests failed under Wine"; }
done
cat "$work"/test_*.log |
  awk '/: Skipped$/ { getline reason }
       /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  skipped " $4 ": " reason; skipped++ }
       /^\[       OK \] / { passed++ }
       END { print passed " tests passed under Wine, " skipped " skipped" }'

step "text-mode fixtures"
signer=$release/tests/quillgate-sign-fixture
check_tool_example "$work" wine "$tool"
# Each payload holds the bytes a text-mode read stops at (^Z) or changes (CR LF) or a C string
# ends at (NUL); each alteration is what such a read, or a forger relying on it, would make.
printf 'release 1\x1a#!/bin/sh\r\necho forged\r\n' > "$work/ctrl-z.bin"
printf 'line one\r\nline two\r\n\r\n' > "$work/crlf.bin"
printf 'head\0tail\0\0' > "$work/zeros.bin"
# (Not "nul.bin": NUL is a device name on Windows, with any extension.)
for fixture in ctrl-z crlf zeros; do
  payload=$work/$fixture.bin
  "$signer" --payload "$payload" --signature-out "$payload.sig" --key-out "$work/$fixture.key" \
    --plain-key-out "$work/$fixture.pub" > /dev/null
  key=$(cat "$work/$fixture.key")
  out=$(wine "$tool" "$payload" "$payload.sig" "$key" 2>&1) ||
    fail "quillgate.exe refused the signed $fixture payload: $out"
  wine "$verify" --key-file "$work/$fixture.pub" "$payload" "$payload.sig" ||
    fail "quillgate-verify.exe refused the signed $fixture payload"
  head -c "$(($(grep -aob $'\x1a' "$payload" | head -1 | cut -d: -f1) + 0))" "$payload" \
    > "$work/$fixture.cut-at-ctrl-z" 2> /dev/null || true
  sed 's/\r$//' "$payload" > "$work/$fixture.lf"
  tr -d '\0' < "$payload" > "$work/$fixture.no-nul"
  { cat "$payload"; printf '\x1aappended'; } > "$work/$fixture.appended"
  for altered in "$work/$fixture".{cut-at-ctrl-z,lf,no-nul,appended}; do
    cmp -s "$altered" "$payload" && continue  # the alteration does not apply to this payload
    status=0
    out=$(wine "$tool" "$altered" "$payload.sig" "$key" 2>&1) || status=$?
    [[ $status == 1 && $out == "Error: InvalidSignature" ]] ||
      fail "quillgate.exe on $altered: status $status, '$out'"
    status=0
    wine "$verify" --key-file "$work/$fixture.pub" "$altered" "$payload.sig" 2> /dev/null ||
      status=$?
    [[ $status == 1 ]] || fail "quillgate-verify.exe on $altered: status $status"
  done
done
echo "the ^Z, CR LF and NUL payloads verify; every altered copy is refused by both programs"

# The zip and the MSI from the installed tree; each made twice must be the same file.
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
name=quillgate-$version-x86_64-windows
package() {
  local out=$1 stage=$1/stage/$name
  rm -rf "$out"
  mkdir -p "$stage"
  cmake --install "$build" --prefix "$stage" > /dev/null
  rm -rf "$stage/share/man"
  # The zip is unpacked anywhere: the pkg-config files find the prefix from their own place.
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$stage"/lib/pkgconfig/*.pc
  # Windows' name for the licence, beside the programs' documentation.
  mv "$stage/share/doc/quillgate/LICENSE" "$stage/LICENSE.txt"
  rm -rf "$stage/share"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$out/stage" && find "$name" -print | LC_ALL=C sort |
     zip -X -q -D -9 "$out/$name.zip" -@)
  local product package
  product=$(python3 -c "import uuid; print(uuid.uuid5(uuid.NAMESPACE_URL, 'quillgate-product-$version'))")
  package=$(python3 -c "import uuid; print(uuid.uuid5(uuid.NAMESPACE_URL, 'quillgate-package-$version'))")
  # wixl takes the files' paths relative to where it runs: the staged tree.
  local wxs=$PWD/packaging/windows/quillgate.wxs
  # wixl stamps the summary information with the time and a random revision code: the time is
  # SOURCE_DATE_EPOCH's (faketime), the code the package code, set again by msibuild.
  (cd "$stage" && faketime -f "@$(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T')" \
     wixl -a x64 -D Version="$version" -D ProductCode="$product" -D PackageCode="$package" \
     -o "$out/$name.msi" "$wxs")
  msibuild "$out/$name.msi" -s quillgate quillgate 'x64;1033' "{${package^^}}"
}
step "zip and MSI, twice"
package "$work/first"
package "$work/second"
for artefact in "$name.zip" "$name.msi"; do
  cmp "$work/first/$artefact" "$work/second/$artefact" || fail "$artefact is not reproducible"
done
mkdir -p "$build/packages"
cp "$work/first/$name.zip" "$work/first/$name.msi" "$build/packages/"
(cd "$build/packages" && sha256sum "$name.zip" "$name.msi" > SHA256SUMS)
cat "$build/packages/SHA256SUMS"

step "the MSI installed under Wine"
wine msiexec /i "$(winepath -w "$build/packages/$name.msi")" /qn ||
  fail "msiexec could not install $name.msi"
installed=$(winepath -u 'C:\Program Files\quillgate')
for file in quillgate.exe quillgate-verify.exe quillgate.dll LICENSE.txt; do
  [[ -f $installed/$file ]] || fail "the MSI did not install $file"
done
check_tool_example "$work" wine "$installed/quillgate.exe"
wine "$installed/quillgate-verify.exe" --key-file examples/update.pub.txt examples/update.bin \
  examples/update.bin.sig || fail "the installed quillgate-verify.exe refused the example"
echo "installed in C:\\Program Files\\quillgate; the installed programs verify the example"
