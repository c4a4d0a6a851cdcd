#!/usr/bin/env bash
# Whole-process figures for the built tool, next to b2sum and openssl on the same files:
#   - median wall time (hyperfine -N, runs interleaved by alternating the commands) for a 1 KiB
#     and a 512 MiB payload in the page cache; next to the 1 KiB figures, a statically linked C
#     program that does nothing shows what merely starting a program with the C library costs
#     on this machine (under virtualisation mostly the CPU identification the C library runs
#     at start-up, dozens of trapped instructions), and two static programs that only verify
#     one signature twice, with libsodium and with this project's code, show what the two
#     Ed25519 checks of every run add to that;
#   - peak RSS (/usr/bin/time -v) for 1 KiB, 64 MiB and 512 MiB payloads;
#   - where perf can sample the tool, its samples in each BLAKE2b compression on the 64 MiB
#     payload, which show the compression the tool settled on;
#   - when the bench preset is built (build/bench), the in-process figures: the throughput of
#     every BLAKE2b compression this CPU offers, what settling the choice costs next to hashing
#     the 1 MiB chunk that pays for it, which compression 20 processes hashing a large payload
#     in the tool's 1 MiB reads settle on, BLAKE2b-512 and SHA-512 throughput against OpenSSL's
#     EVP, and one Ed25519 verification against libsodium and OpenSSL.
# Usage: bench/bench-tool.sh [build-dir]   (default build/release; needs the fixture signer,
# which the release preset builds with the tests). Needs hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
build=${1:-build/release}
signer=$build/tests/quillgate-sign-fixture
make_work_dir bench

# Every program timed here runs from a copy made with cp, as an installed program would. How a
# file was written decides how its pages sit in the page cache, and so how many page faults
# starting it takes: a program just written by the linker started tens of microseconds slower
# than a copy of it.
as_installed() {  # source destination
  cp "$1" "$2.tmp" && mv "$2.tmp" "$2"
}
tool=$work/quillgate
as_installed "$build/src/quillgate" "$tool"

require_commands hyperfine /usr/bin/time b2sum openssl cc

echo "== CPU: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "family $(grep -m1 '^cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
  "model $(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
  "$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'avx2|avx512f|avx512vl' | tr '\n' ' ')"

make_payload() {  # name size-in-KiB
  head -c "$(( $2 * 1024 ))" /dev/urandom > "$work/$1"
  "$signer" --payload "$work/$1" --signature-out "$work/$1.sig" --key-out "$work/$1.key"
}
make_payload p1k 1
make_payload p64m $((64 * 1024))
make_payload p512m $((512 * 1024))

run_tool() { echo "$tool $work/$1 $work/$1.sig $(cat "$work/$1.key")"; }

echo 'int main(void) { return 0; }' > "$work/noop.c"
cc -O2 -static -o "$work/static-noop.built" "$work/noop.c"
as_installed "$work/static-noop.built" "$work/static-noop"
# Two verifications and nothing else, in a static process of their own: what the two Ed25519
# checks of every run add to starting a program, at libsodium's speed and at ours.
floors=()
if cc -O2 -static -Ibench -o "$work/two-verifications-libsodium.built" \
     bench/two_verifications_libsodium.c -l:libsodium.a 2>/dev/null &&
   c++ -std=c++23 -O2 -static -Isrc -Ibench -o "$work/two-verifications-quillgate.built" \
     bench/two_verifications_quillgate.cpp "$build/src/libquillgate.a" 2>/dev/null; then
  for floor in two-verifications-libsodium two-verifications-quillgate; do
    as_installed "$work/$floor.built" "$work/$floor"
  done
  floors=("$work/two-verifications-libsodium" "$work/two-verifications-quillgate")
else
  echo "(no static libsodium or no $build/src/libquillgate.a: the two-verification floors are left out)"
fi

echo "== peak RSS (KiB), median of 5 runs"
for p in p1k p64m p512m; do
  rss=$(for i in 1 2 3 4 5; do
          /usr/bin/time -f '%M' $(run_tool $p) 2>&1 >/dev/null | tail -n 1
        done | sort -n | sed -n 3p)
  echo "$p: $rss"
done

# Interleaving: several rounds, each running every command a few times; the medians are taken
# over all rounds, so a slow phase of the shared machine hits every command alike.
timed() {  # label rounds runs-per-round warmup command...
  local label=$1 rounds=$2 runs=$3 warmup=$4; shift 4
  for r in $(seq "$rounds"); do
    hyperfine -N --style none --warmup "$warmup" --runs "$runs" "$@" \
      --export-json "$work/$label.$r.json" >/dev/null 2>&1
  done
  python3 - "$label" "$work"/"$label".*.json <<'PY'
import json, statistics, sys
label, paths = sys.argv[1], sys.argv[2:]
times = {}
for path in paths:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
commands = list(times)
base = statistics.median(times[commands[0]])
print(f"== {label}")
def short(c):
    return c.split()[0].rsplit("/", 1)[-1] + (" " + c.split()[1] if c.startswith("openssl") else "")
for c in commands:
    m = statistics.median(times[c])
    line = f"  {short(c):28s} median {m*1000:9.3f} ms   quillgate/this = {base / m:.3f}"
    noop = [n for n in commands if n.endswith("static-noop")]
    if noop and c != noop[0]:  # what starting a program costs, as the unit
        line += f"   this/static-noop = {m / statistics.median(times[noop[0]]):.3f}"
    print(line)
PY
}

timed "1 KiB payload, wall time" 10 50 10 "$(run_tool p1k)" "b2sum $work/p1k" "$work/static-noop" \
  "${floors[@]}"
cat "$work/p512m" > /dev/null
timed "512 MiB payload in the page cache, wall time" 7 3 1 \
  "$(run_tool p512m)" "b2sum $work/p512m" "openssl dgst -blake2b512 $work/p512m"

# The tool itself cannot be asked which compression it settled on; where perf can sample it,
# its samples per compression show it.
if command -v perf >/dev/null &&
   perf record -q -e cpu-clock -o "$work/perf.data" -- $(run_tool p64m) >/dev/null 2>&1; then
  echo "== the tool's samples in each BLAKE2b compression (perf, 64 MiB payload)"
  perf report -i "$work/perf.data" --sort sym --stdio 2>/dev/null |
    grep -E 'compress_(portable|avx2|avx512vl)' | sed 's/^ */  /' || true
fi

bench=build/bench/bench
if [[ -x $bench/bench_hashes && -x $bench/bench_ed25519 && -x $bench/blake2b_choice ]]; then
  echo "== compression settled on by 20 processes hashing the 64 MiB payload in 1 MiB reads"
  for i in $(seq 20); do "$bench/blake2b_choice" "$work/p64m"; done | sort | uniq -c
  echo "== in-process (Google Benchmark, medians of 10 interleaved repetitions)"
  "$bench/bench_hashes" --benchmark_filter='Paired|Compression|SettleCost|Sha512' \
    --benchmark_repetitions=10 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null |
    grep _median
  "$bench/bench_ed25519" --benchmark_repetitions=10 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null |
    grep _median
else
  echo "(build the bench preset for the in-process figures: cmake --preset bench && cmake --build --preset bench)"
fi
