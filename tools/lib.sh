# shellcheck shell=bash
# Functions shared by the project's shell scripts. Each script sources it first: as
# `source tools/lib.sh` once it has changed to the top of the tree, or, when it keeps the
# caller's directory, as `source "$(dirname "$0")/lib.sh"` (from bench/, `.../../tools/lib.sh`).
# Sourcing it defines functions and the failure prefix only: it sets no shell option, changes
# no directory and sets no trap, so every script keeps its own `set -euo pipefail`.
# The example checks take the tree's paths (examples/...) and so run from the top of the tree.

# The name a script's failures are reported under: its file name without .sh. A script may set
# fail_prefix to say more (check-hardening.sh adds the program it checks).
fail_prefix=$(basename "$0" .sh)

# complain <message>: the message on standard error, after the script's name.
complain() { echo "$fail_prefix: $*" >&2; }

# fail <message>: complains and exits with status 1.
fail() {
  complain "$@"
  exit 1
}

# step <title>: announces the next part of a check.
step() { echo "== $*"; }

# require_commands <command>...: exit status 2 at the first command that is not installed.
require_commands() {
  local command
  for command in "$@"; do
    command -v "$command" > /dev/null || { echo "missing $command" >&2; exit 2; }
  done
}

# require_build <build-dir> [how to make it]: fails unless the directory holds a configured
# CMake build.
require_build() {
  [[ -f $1/CMakeCache.txt ]] || fail "no build in $1; ${2:-run the release workflow first}"
}

# cache_value <build-dir> <variable>: the variable's value in the build's CMake cache.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# make_work_dir <name>: a scratch directory /tmp/quillgate-<name>-XXXXXX in $work, removed
# when the script exits (it takes the script's EXIT trap).
make_work_dir() {
  work=$(mktemp -d "/tmp/quillgate-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# changed_examples <dir>: two copies of the shipped payload that no signature of it may
# verify: <dir>/appended.bin with one byte appended, <dir>/changed.bin with byte 100 changed.
changed_examples() {
  cp examples/update.bin "$1/appended.bin"
  printf x >> "$1/appended.bin"
  cp examples/update.bin "$1/changed.bin"
  printf '\x01' | dd of="$1/changed.bin" bs=1 seek=100 conv=notrunc status=none
}

# check_tool_example <scratch-dir> <command>...: the tool, run as <command> (its path, or an
# emulator and its path), verifies the shipped example with its one success line, and refuses
# each changed copy with status 1 and "Error: InvalidSignature".
check_tool_example() {
  local dir=$1 key out status payload
  shift
  key=$(cat examples/update.pub.b64)
  out=$("$@" examples/update.bin examples/update.bin.sig "$key" 2>&1) ||
    fail "$* refused the example: $out"
  [[ $out == '[quillgate] verified update.bin against the embedded updater key' ]] ||
    fail "$* printed '$out'"
  changed_examples "$dir"
  for payload in "$dir/appended.bin" "$dir/changed.bin"; do
    status=0
    out=$("$@" "$payload" examples/update.bin.sig "$key" 2>&1) || status=$?
    [[ $status == 1 && $out == "Error: InvalidSignature" ]] ||
      fail "$* on a changed payload ($payload): status $status, '$out'"
  done
}

# check_library_example <scratch-dir> <command>...: a program that verifies through the
# library, taking <payload> <signature-text-file> <public-key-text-file> (examples/embed,
# examples/c, examples/python), accepts the shipped example and refuses each changed copy.
check_library_example() {
  local dir=$1 payload
  shift
  "$@" examples/update.bin examples/update.bin.sig.txt examples/update.pub.txt > /dev/null ||
    fail "$* refused the example"
  changed_examples "$dir"
  for payload in "$dir/appended.bin" "$dir/changed.bin"; do
    if "$@" "$payload" examples/update.bin.sig.txt examples/update.pub.txt > /dev/null 2>&1; then
      fail "$* accepted a changed payload ($payload)"
    fi
  done
}

# apt_locked <command>...: runs an apt-get or dpkg command that reads or changes the machine's
# packages under one lock, so that the stages that run side by side take turns: apt and dpkg
# themselves fail at once when another of them holds their locks.
apt_locked() { flock /tmp/quillgate-apt.lock "$@"; }

# install_googletest <toolchain file> <prefix>: builds GoogleTest from /usr/src/googletest with
# that toolchain and installs it under the prefix. At -O1: it compiles in half the time of -O3,
# and the test programs spend little of their time in it, under an emulator too.
install_googletest() {
  local build=$2/googletest-build
  cmake -S /usr/src/googletest -B "$build" -G Ninja --toolchain "$1" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$2" > /dev/null
  cmake --build "$build" > /dev/null
  cmake --install "$build" > /dev/null
  rm -rf "$build"
}

# The test seams' headers: what they declare is for the tests, the fuzz targets and the
# benchmarks alone, never in an installed header or archive.
# The program layer's system calls are a seam too: the tests link recording definitions of them.
TEST_SEAM_HEADERS=(src/crypto/blake2b_seam.hpp src/sign/secret_key_test_access.hpp
                   src/program/system_calls.hpp)

# test_only_words: the words that no installed header may hold: every class and function the
# seams' headers declare (but `name`, `encode` and `from_seed`, which the public API has too,
# and which the seam's class name already gives away), read from those headers so that the
# checks follow them, and the test-only names used elsewhere.
test_only_words() {
  {
    grep -ohE '\b(struct|class) [A-Za-z_]+' "${TEST_SEAM_HEADERS[@]}" | awk '{print $2}'
    grep -ohE '\b[a-z_]+\(' "${TEST_SEAM_HEADERS[@]}" | tr -d '('
    printf '%s\n' TestAccess for_testing TEST_KDF_COST blake2b_members SystemCall fail_sync
  } | grep -vxE 'name|encode|from_seed' | sort -u
}

# check_no_test_seams <include-dir> <archive>...: fails when an installed header holds a
# test-only word, or an installed archive defines a seam's class or function or anything of the
# program layer, which is the programs' alone.
check_no_test_seams() {
  local include=$1 words pattern archive defined
  shift
  words=$(test_only_words | paste -sd '|')
  [[ -n $words ]] || fail "found no test-only words in ${TEST_SEAM_HEADERS[*]}"
  if grep -rnwE "$words|[A-Za-z]*TestAccess" "$include"; then
    fail "the installed headers hold the test-only words above"
  fi
  # Demangled, the definitions are qualified: a seam's class (...TestAccess::) or a function of
  # a seam, under whatever class or namespace holds it.
  pattern="[A-Za-z]*TestAccess::|quillgate::test::|quillgate::program::|blake2b_members|::($(grep -ohE '\b[a-z_]+\(' \
    "${TEST_SEAM_HEADERS[@]}" | tr -d '(' | grep -vxE 'name|encode|from_seed' | sort -u |
    paste -sd '|'))\\("
  for archive in "$@"; do
    defined=$(nm -C --defined-only "$archive" 2> /dev/null | grep -E "$pattern" || true)
    [[ -z $defined ]] || fail "$archive defines test-only symbols: $defined"
  done
}
