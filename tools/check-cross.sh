#!/usr/bin/env bash
# Cross-builds quillgate for other CPUs and runs it under qemu-user, without binfmt
# registration, or as it is where this machine runs the target's programs itself (i686 on an
# x86-64 kernel). On the targets given (by default i686, 32-bit, and s390x, 64-bit big-endian:
# with the x86-64 host, every word size and byte order) it builds the whole test suite and runs
# it: ctest starts each test program through the emulator (the toolchain files set it), and the
# tests that run the tool start it through QUILLGATE_TOOL_WRAPPER. On aarch64 and armhf, when no
# target is given, it builds the libraries and programs only: under the emulator every test is a
# process start of about half a second, and their suites would add nothing the first two do not
# cover. The cross presets register each test program as one ctest test, which runs all of its
# cases in one process (one start per program, not per case); each program's GoogleTest report
# counts the cases. On every target the cross-built static tool must then verify the shipped
# example and refuse a tampered copy. Prints, per target, what ran and passed.
# ctest and the builds take CTEST_PARALLEL_LEVEL and CMAKE_BUILD_PARALLEL_LEVEL (default nproc).
#
# What the tests need for each target is put together under build/cross-deps/<target>:
# OpenSSL from Debian's libssl-dev and libssl3 packages for the target's architecture, fetched
# with `apt-get download` and unpacked (not installed: multiarch installs drag in host
# packages), and GoogleTest built from /usr/src/googletest with the same toolchain file.
# Fetching needs the architecture known to apt: as root, this script adds it
# (dpkg --add-architecture) and updates the package lists once.
#
# Usage: tools/check-cross.sh [target...]   (targets: aarch64 armhf i686 s390x)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

if (($#)); then
  targets=("$@")
  programs_only=()
else
  targets=(i686 s390x)
  programs_only=(aarch64 armhf)
fi

declare -A debian_arch=([aarch64]=arm64 [armhf]=armhf [i686]=i386 [s390x]=s390x)
declare -A triple=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf
                   [i686]=i686-linux-gnu [s390x]=s390x-linux-gnu)
declare -A qemu=([aarch64]=qemu-aarch64 [armhf]=qemu-arm [i686]=qemu-i386 [s390x]=qemu-s390x)

for target in "${targets[@]}" "${programs_only[@]}"; do
  [[ -n ${triple[$target]:-} ]] || fail "unknown target $target"
done

# apt must know each foreign architecture before it can fetch its packages.
added=false
for target in "${targets[@]}"; do
  arch=${debian_arch[$target]}
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    apt_locked dpkg --add-architecture "$arch"
    added=true
  fi
done
if $added; then apt_locked apt-get update -q > /dev/null; fi

# OpenSSL and GoogleTest for the target, as include/ and lib/ under one root.
prepare_dependencies() {
  local target=$1 deps=$2
  local arch=${debian_arch[$target]}
  [[ -f $deps/.complete ]] && return
  rm -rf "$deps"
  mkdir -p "$deps/debs" "$deps/unpacked" "$deps/include" "$deps/lib"
  # apt's download sandbox user must be able to write there.
  chmod 777 "$deps/debs"
  (cd "$deps/debs" && apt_locked apt-get download -q "libssl-dev:$arch" "libssl3:$arch" 2>&1 |
     grep -v 'unsandboxed' || true)
  for deb in "$deps"/debs/*.deb; do dpkg-deb -x "$deb" "$deps/unpacked"; done
  # The packages' multiarch directory (i386-linux-gnu for i686) holds the configuration
  # headers and the libraries.
  local multiarch
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2> /dev/null)
  cp -a "$deps/unpacked/usr/include/openssl" "$deps/include/"
  cp -a "$deps/unpacked/usr/include/$multiarch/openssl/." "$deps/include/openssl/"
  cp -a "$deps/unpacked/usr/lib/$multiarch/." "$deps/lib/"
  [[ -f $deps/lib/libcrypto.a ]] || fail "no libcrypto.a for $target"

  install_googletest "$PWD/cmake/toolchain-$target.cmake" "$deps"
  rm -rf "$deps/unpacked" "$deps/debs"
  touch "$deps/.complete"
}

# runs_here <target>: whether this machine runs the target's static programs itself, as an
# x86-64 kernel runs i686 ones. They then run on the processor, with no emulator between, which
# is the real thing and takes a fraction of the emulator's time.
runs_here() {
  local probe status=0
  probe=$(mktemp -d)
  echo 'int main() { return 0; }' > "$probe/probe.cpp"
  "${triple[$1]}-g++" -static -o "$probe/probe" "$probe/probe.cpp" 2> /dev/null &&
    "$probe/probe" 2> /dev/null || status=$?
  rm -rf "$probe"
  return $status
}
declare -A emulator=()
for target in "${targets[@]}" "${programs_only[@]}"; do
  if runs_here "$target"; then emulator[$target]=""; else emulator[$target]=${qemu[$target]}; fi
done
# emulator_option <target>: the configure option that runs the target's programs through its
# emulator or as they are.
emulator_option() {
  if [[ -n ${emulator[$1]} ]]; then echo -DQUILLGATE_CROSS_EMULATOR=ON
  else echo -DQUILLGATE_CROSS_EMULATOR=OFF; fi
}
# runner <target>: what runs the target's programs, for the log.
runner() { echo "${emulator[$1]:-the processor itself, without an emulator}"; }

# The cross-built static tool verifies the shipped example and refuses a changed copy.
check_cross_tool() {
  local target=$1 tool work
  step "$target: the cross-built tool on the shipped example, run by $(runner "$target")"
  tool="build/cross-$target/src/quillgate"
  file -b "$tool" | grep -q 'statically linked' || fail "$target: the tool is not static"
  work=$(mktemp -d)
  # shellcheck disable=SC2086 # an empty emulator is no word at all
  check_tool_example "$work" ${emulator[$target]} "$tool"
  rm -rf "$work"
}

summary=()
for target in "${targets[@]}"; do
  start=$SECONDS
  deps="$PWD/build/cross-deps/$target"
  step "$target: dependencies"
  prepare_dependencies "$target" "$deps"

  step "$target: build"
  cmake --preset "cross-$target" -DCMAKE_FIND_ROOT_PATH="$deps" "$(emulator_option "$target")" \
    > /dev/null
  cmake --build --preset "cross-$target"

  step "$target: tests, run by $(runner "$target")"
  log="build/cross-$target/ctest.log"
  reports="$PWD/build/cross-$target/gtest-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  # The tool is linked statically, so the emulator needs no C library prefix to run it.
  wrapper=""
  [[ -z ${emulator[$target]} ]] || wrapper=$(command -v "${emulator[$target]}")
  if ! QUILLGATE_TOOL_WRAPPER="$wrapper" GTEST_OUTPUT="xml:$reports/" \
       ctest --preset "cross-$target" -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" 2>&1 | tee "$log" |
       grep -Ev '^ *([0-9]+/[0-9]+ Test|Start +[0-9]+:)'; then
    fail "$target: tests failed"
  fi
  totals=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log") ||
    fail "$target: no test summary"
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of.*/\1/' <<< "$totals")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<< "$totals")
  ((failed == 0)) || fail "$target: $failed of $total tests failed"
  # The cases that the GoogleTest programs ran (each report's <testsuites tests="N">), beside
  # the other ctest tests (the compile checks, the corpus replays, the shell updater).
  cases=$(cat "$reports"/*.xml | sed -n 's/^<testsuites tests="\([0-9]*\)".*/\1/p' |
            awk '{sum += $1} END {print sum + 0}')
  programs=$(ls "$reports"/*.xml | wc -l)
  ((cases > 0)) || fail "$target: the GoogleTest programs reported no case"

  check_cross_tool "$target"
  summary+=("$(printf '%-8s %4d ctest tests passed (%d GoogleTest programs with %d cases); example verified, tampered copy refused (%ds)' \
    "$target" "$total" "$programs" "$cases" "$((SECONDS - start))")")
done

for target in "${programs_only[@]}"; do
  start=$SECONDS
  step "$target: build of the libraries and programs"
  cmake --preset "cross-$target" -DQUILLGATE_TESTS=OFF "$(emulator_option "$target")" > /dev/null
  cmake --build --preset "cross-$target"
  check_cross_tool "$target"
  summary+=("$(printf '%-8s built; example verified, tampered copy refused (%ds)' \
    "$target" "$((SECONDS - start))")")
done

step "cross targets, under qemu-user where this machine does not run them itself"
printf '%s\n' "${summary[@]}"
