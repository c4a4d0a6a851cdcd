#!/usr/bin/env bash
# Checks the C and C++ files' formatting (tools/check-format.sh), then builds and runs every
# test: the release build, its hardening flags (tools/check-build-flags.sh), the builds of the
# tool and library presets and the packaging checks on the three (install, the embedding
# examples, the man page), the release artefacts (the Debian packages and the static tarball,
# each built twice to prove them reproducible, then lintian and hardening-check), then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, without any hardening flag
# (both replay the fuzz seed corpora), then the end-to-end tests with every run of the tool
# under valgrind's memcheck, then the whole suite built by clang-19 through the portable 128-bit
# product, then the suite and the tool for aarch64, armhf, i686 and s390x under qemu-user, then
# the fuzz build (clang, libFuzzer) with each target fuzzed for a bounded time.
# On a new machine it first installs the packages of tools/packages.txt when run as root, or
# stops at once with the apt-get line that would.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
tools/ensure-packages.sh tools/packages.txt

# Runs one stage and prints its wall time, so that a log shows where the time goes.
stages=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  stages+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
  echo "[run-tests] $name: $((SECONDS - start)) s"
}

# valgrind exits 99 on any memory error or definite/indirect leak, which fails the test that
# ran the tool; its reports go to a log per test program, on descriptor 9 of every run, and a
# non-empty log fails as well. (A log file that valgrind opened itself would take the lowest free descriptor,
# and so the place of a standard descriptor that a test closed.) The log folder is open to all,
# since one test runs the tool as nobody.
valgrind_end_to_end() {
  valgrind_logs=$(mktemp -d)
  chmod 1777 "$valgrind_logs"
  local wrapper
  wrapper="$(command -v valgrind) -q --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --log-fd=9"
  # memcheck watches the heap through the dynamic C library, so it runs the dynamically linked
  # twins of the static release programs.
  # The two test programs run side by side, each with a log of its own.
  QUILLGATE_TOOL="$PWD/build/release/src/quillgate-dynamic" QUILLGATE_TOOL_WRAPPER="$wrapper" \
    build/release/tests/test_end_to_end 9>"$valgrind_logs/quillgate.log" \
    > "$valgrind_logs/quillgate.out" 2>&1 &
  local tool_tests=$!
  QUILLGATE_VERIFY="$PWD/build/release/src/verify/quillgate-verify-dynamic" \
  QUILLGATE_TOOL_WRAPPER="$wrapper" \
    build/release/tests/test_verify_program 9>"$valgrind_logs/quillgate-verify.log" \
    > "$valgrind_logs/quillgate-verify.out" 2>&1 &
  local verify_tests=$!
  local failed=()
  wait "$tool_tests" || failed+=(quillgate)
  wait "$verify_tests" || failed+=(quillgate-verify)
  for name in "${failed[@]}"; do cat "$valgrind_logs/$name.out"; done
  ((${#failed[@]} == 0)) || fail "the end-to-end tests of ${failed[*]} failed under valgrind"
  if [[ -n "$(find "$valgrind_logs" -name '*.log' -size +0)" ]]; then
    cat "$valgrind_logs"/*.log
    fail "valgrind reported errors"
  fi
  grep -h '^\[  PASSED  \]' "$valgrind_logs"/*.out
  echo "valgrind: the runs of quillgate and quillgate-verify in their end-to-end tests, no errors"
  rm -rf "$valgrind_logs"
}

# ctest runs as many tests at once as there are CPUs (the tests share no files or ports).
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

stage "formatting" tools/check-format.sh
stage "release build and tests" cmake --workflow --preset release
stage "release build flags" tools/check-build-flags.sh build/release hardened
stage "tool and library builds" eval 'cmake --preset tool > /dev/null && cmake --build --preset tool &&
  cmake --preset library > /dev/null && cmake --build --preset library'
stage "install checks" tools/check-install.sh build/release build/tool build/library
stage "subproject checks" tools/check-subproject.sh build/release
stage "release artefacts" tools/check-release.sh
stage "C interface checks" tools/check-capi.sh build/release
stage "verifier dependencies" tools/check-deps.sh build/release
stage "asan-ubsan build and tests" cmake --workflow --preset asan-ubsan
stage "asan-ubsan build flags" tools/check-build-flags.sh build/asan-ubsan sanitized
stage "end-to-end under valgrind" valgrind_end_to_end
stage "clang build and tests" cmake --workflow --preset clang
stage "cross targets under qemu-user" tools/check-cross.sh
stage "fuzz build" cmake --workflow --preset fuzz
stage "fuzz build flags" tools/check-build-flags.sh build/fuzz sanitized
stage "fuzzing" tools/run-fuzzers.sh "${QUILLGATE_FUZZ_SECONDS:-45}"

echo "[run-tests] every stage passed; wall time per stage:"
printf '%s\n' "${stages[@]}"
