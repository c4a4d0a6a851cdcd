#!/usr/bin/env bash
# Builds and runs every test, as stages (tools/run-tests.sh --list names them):
#   format      the C and C++ files' formatting (tools/check-format.sh)
#   release     the release build and its tests, and its hardening flags
#               (tools/check-build-flags.sh)
#   quickstart  the README's quick start, word for word (the `tool` preset's build, which then
#               verifies the shipped example), and the `library` preset's build
#   install     the packaging checks on the release, tool and library builds (install, the
#               embedding examples, the Python package, the man pages)
#   subproject  quillgate added to a consumer with add_subdirectory and FetchContent
#   documented  the documents' commands run as written (the Python install from a fresh clone
#               with each python3, the FetchContent snippet, the signing recipes), and the
#               documents' tables against what is built (tools/check-documented.sh)
#   capi        the C interface's shared library and the verifier's dependencies
#   valgrind    the end-to-end tests with every run of the tool under valgrind's memcheck
#   artefacts   the release artefacts (the Debian packages and the static tarball, each built
#               twice to prove them reproducible, then lintian and hardening-check)
#   asan        the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, without
#               any hardening flag (it replays the fuzz seed corpora too)
#   clang       the whole suite built by clang-19 through the portable 128-bit product
#   fuzz        the fuzz build (clang, libFuzzer), then each target fuzzed for a bounded time
#   cross       the suite and the tool for aarch64, armhf, i686 and s390x under qemu-user (i686
#               natively where the kernel runs it)
#   wasm        the WebAssembly module, the npm package and the web page, tested in Node.js and
#               in Chromium (tools/check-wasm.sh)
#   windows     the Windows build (mingw-w64) and its tests under Wine, the end-to-end tests of
#               its programs through the release build's test programs, the zip and the MSI
#               (tools/check-windows.sh)
#
# Usage: tools/run-tests.sh [--stage NAME]... [--list]
#   --stage NAME  runs that stage alone (repeat it for several, in the order above); a stage
#                 builds what it needs that is not built yet
#   QUILLGATE_JOBS=N  the number of CPUs to use (default: nproc). Every parallel step (ninja,
#                 ctest, the fuzzers, the valgrind shards) is sized from it. With 2 or more, the
#                 stages that share nothing run side by side, in two to four lanes, each pinned
#                 to CPUs of its own and with a log of its own under build/logs/; a lane that is
#                 done fuzzes on its CPUs, one target per CPU, never beside a build.
#
# On a new machine it first installs the packages of tools/packages.txt when run as root, or
# stops at once with the apt-get line that would. It keeps nothing between runs but the build
# trees under build/, which a fresh clone does not have.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

all_stages=(format release quickstart install subproject documented capi valgrind artefacts asan
            clang fuzz cross wasm windows)
# The lanes that run side by side, each in this order. The first holds everything that reads the
# release build and every stage that installs packages on the machine, so that no consumer
# build of another stage can find them.
lanes=("format release quickstart install subproject documented capi valgrind artefacts windows"
       "asan" "clang fuzz_build" "cross wasm")

selected=()
while (($#)); do
  case $1 in
    --stage)
      [[ -n ${2:-} && " ${all_stages[*]} " == *" $2 "* ]] ||
        fail "--stage takes one of: ${all_stages[*]}"
      selected+=("$2")
      shift 2
      ;;
    --list)
      printf '%s\n' "${all_stages[@]}"
      exit 0
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) fail "unknown argument $1 (see --help)" ;;
  esac
done

tools/ensure-packages.sh tools/packages.txt

jobs=${QUILLGATE_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "QUILLGATE_JOBS must be a positive number, not '$jobs'"

# --- The stages. Each runs with `set -e` and with $jobs CPUs of its own. -------------------------

# build_preset <preset>: configures and builds a preset's tree; a no-op when it is up to date.
build_preset() { cmake --preset "$1" > /dev/null && cmake --build --preset "$1"; }

# shared_objects <command>...: runs a command whose builds compile the same sources with the
# same flags as another stage's build (the quick start's `tool` build, the `library` preset, the
# first copy's release artefact builds, the consumer builds, the README's tool build in a fresh
# clone), through ccache, so that each object is compiled once. The paths are taken relative to
# each build, and the option that maps the build directory's path is left out of the key: the
# sources lie outside every build directory, so their objects do not depend on it. The locale
# is left out as well: the release artefacts' builds fix it, and an object does not depend on
# the language of the compiler's messages. Every build directory that shares lies two levels
# below its tree (build/tool, build/deb-build). A build from the other copy of the tree that the
# release artefacts' check makes has other relative paths, and so shares nothing: the artefacts'
# two builds stay apart.
shared_objects() {
  if command -v ccache > /dev/null; then
    CCACHE_DIR=$PWD/build/ccache CCACHE_BASEDIR=/ CCACHE_IGNOREOPTIONS='-ffile-prefix-map=*' \
      CCACHE_SLOPPINESS=locale \
      CMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
  else
    "$@"
  fi
}

stage_format() { tools/check-format.sh; }

stage_release() {
  cmake --workflow --preset release
  tools/check-build-flags.sh build/release hardened
}

# The README's first command, as the README has it.
stage_quickstart() {
  local command
  command=$(awk '/^## Quick start/ {on = 1} on && /^    tools\/ensure-packages.sh/ {sub(/^    /, ""); print; exit}' README.md)
  [[ -n $command ]] || fail "the README's quick start command was not found"
  echo "$ $command"
  local out
  out=$(shared_objects bash -c "set -e; $command")
  echo "$out"
  [[ $(tail -n 1 <<< "$out") == '[quillgate] verified update.bin against the embedded updater key' ]] ||
    fail "the quick start did not verify the example"
  shared_objects build_preset library
}

stage_install() {
  build_preset release
  [[ -f build/tool/CMakeCache.txt && -f build/library/CMakeCache.txt ]] || stage_quickstart
  tools/check-install.sh build/release build/tool build/library
}

stage_subproject() {
  build_preset release
  shared_objects tools/check-subproject.sh build/release
}

stage_documented() {
  build_preset release
  shared_objects tools/check-documented.sh build/release
}

stage_capi() {
  build_preset release
  tools/check-capi.sh build/release
  tools/check-deps.sh build/release
}

# valgrind exits 99 on any memory error or definite/indirect leak, which fails the test that
# ran the tool; its reports go to a log per test program and shard, on descriptor 9 of every
# run, and a non-empty log fails as well. (A log file that valgrind opened itself would take
# the lowest free descriptor, and so the place of a standard descriptor that a test closed.) The
# log folder is open to all, since one test runs the tool as nobody. memcheck watches the heap
# through the dynamic C library, so it runs the dynamically linked twins of the static release
# programs. valgrind's start dominates each run, and the inline information it would read adds a
# sixth to that for nothing memcheck needs: its reports keep their functions, files and lines.
# Each of the two test programs is split into GoogleTest shards, four per CPU between them, of
# which $jobs run at a time: quillgate-verify's tests take twice as long as the tool's, and one
# shard per program would leave a CPU idle for half the stage. A shard that hangs (a test whose
# tool misbehaves can wait on it for ever) is stopped and fails.
# Most of each start went to reading the C library's detached debugging symbols. valgrind
# needs the dynamic loader's (for redirections it cannot run without), but of the C
# library it needs only the exported symbols, which redirect its string and heap functions and
# name them in a report. Where a mount namespace can be made (as root), each shard runs in one
# of its own in which the C library's debugging file reads as empty, and valgrind passes it
# over: memcheck checks the same, and its reports name the C library's functions without their
# files and lines. Elsewhere the shards run as they are.
stage_valgrind() {
  build_preset release
  local logs wrapper shards=$((jobs * 2)) running=0 names=() failed=() i name program
  local libc build_id libc_debug hide=()
  libc=$(ldd build/release/src/quillgate-dynamic | awk '$1 == "libc.so.6" {print $3}')
  build_id=$(readelf -n "$libc" 2> /dev/null | sed -n 's/^ *Build ID: *//p')
  libc_debug=/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  if [[ -n $build_id && -f $libc_debug ]] &&
     unshare --mount mount --bind /dev/null "$libc_debug" 2> /dev/null; then
    hide=(unshare --mount sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$libc_debug")
    echo "valgrind: the C library's debugging symbols hidden from it ($libc_debug)"
  fi
  logs=$(mktemp -d)
  chmod 1777 "$logs"
  wrapper="$(command -v valgrind) -q --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --read-inline-info=no --log-fd=9"
  # The positive control: memcheck, run as the shards run it, reports a program that writes
  # past its block and leaks it.
  printf '%s\n' '#include <cstdlib>' '#include <cstring>' \
    'int main() { char* p = static_cast<char*>(std::malloc(8)); std::memset(p, 1, 9); }' \
    > "$logs/control.cpp"
  g++ -O0 -g -w -o "$logs/control" "$logs/control.cpp"
  local control_status=0
  # shellcheck disable=SC2086 # the wrapper is a command line, split as the tests split it
  "${hide[@]}" $wrapper "$logs/control" 9> "$logs/control.log" || control_status=$?
  [[ $control_status == 99 ]] && grep -q 'Invalid write' "$logs/control.log" &&
    grep -q 'definitely lost' "$logs/control.log" ||
    { cat "$logs/control.log"; fail "memcheck did not report the control's overflow and leak"; }
  rm "$logs"/control*
  local -A binary=([quillgate-verify]=build/release/tests/test_verify_program
                   [quillgate]=build/release/tests/test_end_to_end)
  local -A variable=([quillgate-verify]=QUILLGATE_VERIFY [quillgate]=QUILLGATE_TOOL)
  local -A tool=([quillgate-verify]=$PWD/build/release/src/verify/quillgate-verify-dynamic
                 [quillgate]=$PWD/build/release/src/quillgate-dynamic)
  for ((i = 0; i < shards; i++)); do
    for program in quillgate-verify quillgate; do
      if ((running == jobs)); then wait -n || true; else running=$((running + 1)); fi
      name=$program-$i
      names+=("$name")
      (
        status=0
        "${hide[@]}" timeout -k 10 900 env GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
          "${variable[$program]}=${tool[$program]}" QUILLGATE_TOOL_WRAPPER="$wrapper" \
          "${binary[$program]}" 9> "$logs/$name.log" > "$logs/$name.out" 2>&1 || status=$?
        echo "$status" > "$logs/$name.status"
      ) &
    done
  done
  wait
  for name in "${names[@]}"; do
    [[ $(cat "$logs/$name.status" 2> /dev/null) == 0 ]] || failed+=("$name")
  done
  for name in "${failed[@]}"; do cat "$logs/$name.out"; done
  ((${#failed[@]} == 0)) || fail "the end-to-end tests failed under valgrind: ${failed[*]}"
  if [[ -n "$(find "$logs" -name '*.log' -size +0)" ]]; then
    cat "$logs"/*.log
    fail "valgrind reported errors"
  fi
  for program in quillgate quillgate-verify; do
    echo "$program: $(cat "$logs/$program"-[0-9]*.out | grep -c '^\[       OK \]') tests passed" \
      "in $shards shards"
  done
  echo "valgrind: the runs of quillgate and quillgate-verify in their end-to-end tests, no errors"
  rm -rf "$logs"
}

stage_artefacts() { shared_objects tools/check-release.sh; }

stage_asan() {
  cmake --workflow --preset asan-ubsan
  tools/check-build-flags.sh build/asan-ubsan sanitized
}

stage_clang() { cmake --workflow --preset clang; }

# The fuzz stage in two steps: the build, which may share the CPUs with other stages, and the
# fuzzing, which never does: each target runs for a fixed wall time, and shared CPUs would give
# it fewer runs in that time.
stage_fuzz() {
  stage_fuzz_build
  stage_fuzzing
}
stage_fuzz_build() {
  cmake --preset fuzz > /dev/null
  cmake --build --preset fuzz --target quillgate_fuzzers
  tools/check-build-flags.sh build/fuzz sanitized
}
stage_fuzzing() {
  [[ -x build/fuzz/fuzz/fuzz_verify ]] || stage_fuzz_build
  QUILLGATE_FUZZ_JOBS=$jobs tools/run-fuzzers.sh "${QUILLGATE_FUZZ_SECONDS:-45}"
}

stage_cross() { tools/check-cross.sh; }

stage_wasm() { tools/check-wasm.sh; }

# The Windows stage runs the release build's end-to-end test programs against the Windows ones.
stage_windows() {
  build_preset release
  tools/check-windows.sh build/release
}

# --- Running them. ----------------------------------------------------------------------------

mkdir -p build/logs
# A whole run shares objects only among its own builds.
((${#selected[@]})) || rm -rf build/ccache
times=$(mktemp /tmp/quillgate-run-tests-XXXXXX)
trap 'rm -f "$times"' EXIT

# run_stage <name>: runs one stage with `set -e` in force (a function called in a condition
# would run without it), and records its wall time.
run_stage() {
  local name=$1 start=$SECONDS status
  echo "[run-tests] $name: started with $jobs CPUs"
  set +e
  (
    set -e
    export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
    "stage_$name"
  )
  status=$?
  set -e
  printf '%5d s  %s%s\n' $((SECONDS - start)) "$name" "$( ((status == 0)) || echo '  FAILED')" >> "$times"
  echo "[run-tests] $name: $((SECONDS - start)) s$( ((status == 0)) || echo ", FAILED with status $status")"
  return $status
}

report() {
  echo "[run-tests] wall time per stage:"
  cat "$times"
  printf '%5d s  total (%d CPUs)\n' "$SECONDS" "$jobs"
}

if ((${#selected[@]})); then
  for name in "${all_stages[@]}"; do
    [[ " ${selected[*]} " == *" $name "* ]] || continue
    run_stage "$name" || { report; fail "stage $name failed"; }
  done
  report
  echo "[run-tests] the stages asked for passed"
  exit 0
fi

# One CPU: every stage in turn.
if ((jobs < 2)); then
  for name in "${all_stages[@]}"; do
    run_stage "$name" || { report; fail "stage $name failed"; }
  done
  report
  echo "[run-tests] every stage passed"
  exit 0
fi

# Side by side: the lanes run on up to four runners, which split the CPUs, each runner pinned to
# CPUs of its own (one each on a two-core machine, where a stage in turn left a CPU idle for a
# tenth of its time: in its links, its configure steps and its last slow tests). The first
# lane, the longest, has a runner of its own; the others are dealt onto the rest. A runner that
# has finished its lanes fuzzes on its own CPUs, one target per CPU, taking the targets from one
# queue once the fuzz build is there: no build ever shares a fuzzer's CPU, since each target
# runs for a fixed wall time and a shared CPU would give it fewer runs. Where the CPUs cannot be
# pinned, the fuzzing comes last instead, alone, with every CPU.
total_jobs=$jobs
runner_count=$((jobs / 2 < ${#lanes[@]} ? jobs / 2 : ${#lanes[@]}))
((runner_count >= 2)) || runner_count=2
runners=("${lanes[0]}")
for ((i = 1; i < ${#lanes[@]}; i++)); do
  runners[1 + (i - 1) % (runner_count - 1)]+=" ${lanes[i]}"
done

# The CPUs this process may run on (taskset's list, such as 0-3,8), one per word.
allowed_cpus() {
  local range list=()
  for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    if [[ $range == *-* ]]; then
      list+=($(seq "${range%-*}" "${range#*-}"))
    else
      list+=("$range")
    fi
  done
  echo "${list[@]}"
}
cpus=($(allowed_cpus 2> /dev/null || true))
pinned=false
if ((${#cpus[@]} >= total_jobs)) && command -v taskset > /dev/null; then pinned=true; fi
# runner_cpus[i]: runner i's CPUs, a near-equal share of the first $total_jobs.
runner_cpus=() runner_jobs=()
first=0
for i in "${!runners[@]}"; do
  share=$((total_jobs / runner_count + (i < total_jobs % runner_count ? 1 : 0)))
  runner_jobs[i]=$share
  runner_cpus[i]=$(IFS=,; echo "${cpus[*]:first:share}")
  first=$((first + share))
done

queue=build/logs/fuzz-queue
fuzz_status=build/logs/fuzz-build.status
rm -f "$queue" "$queue.lock" "$fuzz_status"
# The fuzz build, as a stage of a runner: when it is there, its targets make the queue.
stage_fuzz_build_for_queue() {
  stage_fuzz_build
  tools/run-fuzzers.sh --list > "$queue.new"
  mv "$queue.new" "$queue"
  echo built > "$fuzz_status"
}
# take_target: prints the next target of the queue and takes it off, or fails when it is empty.
take_target() {
  local target
  {
    flock 9
    target=$(head -n 1 "$queue")
    [[ -z $target ]] || sed -i 1d "$queue"
  } 9>> "$queue.lock"
  [[ -n $target ]] && echo "$target"
}
# fuzz_from_queue: fuzzes the queue's targets, $jobs at a time, once the fuzz build is there.
stage_fuzz_from_queue() {
  until [[ -s $fuzz_status ]]; do sleep 2; done
  [[ $(cat "$fuzz_status") == built ]] || fail "no fuzz build, so no fuzzing"
  local worker failed=0 pids=()
  for ((worker = 0; worker < jobs; worker++)); do
    (
      while target=$(take_target); do
        QUILLGATE_FUZZ_JOBS=1 tools/run-fuzzers.sh "${QUILLGATE_FUZZ_SECONDS:-45}" "$target" || exit 1
      done
    ) &
    pids+=($!)
  done
  for worker in "${pids[@]}"; do wait "$worker" || failed=1; done
  ((failed == 0))
}

pids=()
for i in "${!runners[@]}"; do
  log=build/logs/lane-$i.log
  if $pinned; then
    where="CPUs ${runner_cpus[i]}"
  else
    where="${runner_jobs[i]} CPUs"
  fi
  echo "[run-tests] lane $i:${runners[i]} ($where, log in $log)"
  (
    jobs=${runner_jobs[i]}
    if $pinned; then taskset -cp "${runner_cpus[i]}" "$BASHPID" > /dev/null; fi
    # The runner of the fuzz build, if it stops before it, lets the others stop waiting for it.
    if [[ " ${runners[i]} " == *" fuzz_build "* ]]; then
      trap '[[ -s $fuzz_status ]] || echo "not built" > "$fuzz_status"' EXIT
    fi
    for name in ${runners[i]}; do
      if $pinned && [[ $name == fuzz_build ]]; then name=fuzz_build_for_queue; fi
      run_stage "$name" || { echo "[run-tests] lane $i stopped at $name"; exit 1; }
    done
    if $pinned; then
      trap - EXIT
      run_stage fuzz_from_queue || { echo "[run-tests] lane $i: the fuzzing failed"; exit 1; }
    fi
  ) > "$log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!pids[@]}"; do
  if wait "${pids[i]}"; then
    echo "[run-tests] lane $i passed:${runners[i]}"
  else
    failed+=("$i")
  fi
done
for i in "${failed[@]}"; do
  echo "[run-tests] lane $i failed; the end of build/logs/lane-$i.log:"
  tail -n 150 "build/logs/lane-$i.log"
done
jobs=$total_jobs
if $pinned; then
  grep -h '^fuzz_.*executions' build/logs/lane-*.log || true
elif ((${#failed[@]} == 0)); then
  run_stage fuzzing || failed+=(fuzzing)
fi
report
((${#failed[@]} == 0)) || fail "failed: ${failed[*]}"
echo "[run-tests] every stage passed"
