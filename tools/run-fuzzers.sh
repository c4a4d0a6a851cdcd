#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for a bounded time, two at a time, each on a
# scratch copy of its seed corpus (the checked-in seeds are never written to).
#   tools/run-fuzzers.sh [seconds per target] [target...]
#   tools/run-fuzzers.sh --list    names the targets that a run without targets fuzzes
# Fails when any target reports a crash, a broken property, a leak, a sanitizer error, a
# timeout or running out of memory. Crashing inputs land in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
require_build build/fuzz "run the fuzz workflow first (cmake --workflow --preset fuzz)"

all_targets=(decoded_text container_base64 container_texts verify hash_streaming field_arithmetic)
# The secret key file's decoder, where the fuzz build has the signing library.
[[ ! -x build/fuzz/fuzz/fuzz_secret_key_file ]] || all_targets+=(secret_key_file)
if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${all_targets[@]}"
  exit 0
fi
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
parallel=${QUILLGATE_FUZZ_JOBS:-2}

out=build/fuzz/runs-${seconds}s
mkdir -p "$out" build/fuzz/artifacts

run_one() {
  local name=$1
  local work="$out/$name.corpus"
  rm -rf "$work"
  mkdir -p "$work"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/fuzz_$name" "$work" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-" \
    >"$out/$name.log" 2>&1
}

failed=0
pids=()
names=()
for name in "${targets[@]}"; do
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || { echo "FAILED: fuzz_${names[0]} (see $out/${names[0]}.log)"; failed=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "FAILED: fuzz_${names[$i]} (see $out/${names[$i]}.log)"; failed=1; }
done

for name in "${targets[@]}"; do
  log="$out/$name.log"
  # A sanitizer report that did not stop the run still fails it.
  if grep -qE '^(SUMMARY: |==[0-9]+==ERROR)|runtime error:|property broken' "$log"; then
    echo "FAILED: fuzz_$name reported an error (see $log)"
    failed=1
  fi
  executions=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  final=$(grep -E '^#[0-9]+\s+DONE' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo 'cov: ? ft: ?')
  echo "fuzz_$name: $executions executions, $final"
done
if ((failed)); then
  for name in "${targets[@]}"; do
    grep -E -B2 -A30 'ERROR|property broken|runtime error' "$out/$name.log" | head -60 || true
  done
  exit 1
fi
