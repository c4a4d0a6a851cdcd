#!/usr/bin/env bash
# Whole-process cost of builds of the tool that differ in their hardening flags: the median wall
# time of each build, and its ratio to b2sum's measured in the same rounds, for a 1 KiB and a
# 512 MiB payload in the page cache. Every round runs every command (hyperfine -N, in a new
# random order each round), so a slow phase of the shared machine hits every build alike.
# Usage: tools/bench-hardening.sh <fixture-signer> <name>=<tool> ...
#   e.g. tools/bench-hardening.sh build/release/tests/quillgate-sign-fixture \
#          base=/tmp/base/src/quillgate hardened=build/tool/src/quillgate
# Environment: ROUNDS_1K (default 15) and ROUNDS_512M (default 5) rounds.
set -euo pipefail
signer=$1
shift
work=$(mktemp -d /tmp/quillgate-hardening-XXXXXX)
trap 'rm -rf "$work"' EXIT

for t in hyperfine b2sum python3; do
  command -v "$t" > /dev/null || { echo "missing $t (tools/ensure-packages.sh tools/packages-bench.txt)" >&2; exit 2; }
done

make_payload() {  # name size-in-KiB
  head -c "$(($2 * 1024))" /dev/urandom > "$work/$1"
  "$signer" --payload "$work/$1" --signature-out "$work/$1.sig" --key-out "$work/$1.key"
}
make_payload p1k 1
make_payload p512m $((512 * 1024))

measure() {  # label payload rounds runs-per-round
  local label=$1 payload=$2 rounds=$3 runs=$4 r
  local key
  key=$(cat "$work/$payload.key")
  cat "$work/$payload" > /dev/null
  for r in $(seq "$rounds"); do
    local commands=("b2sum $work/$payload")
    for build in $(printf '%s\n' "${builds[@]}" | shuf); do
      commands+=("${build#*=} $work/$payload $work/$payload.sig $key")
    done
    hyperfine -N --style none --warmup 1 --runs "$runs" "${commands[@]}" \
      --export-json "$work/$label.$r.json" > /dev/null 2>&1
  done
  python3 - "$label" "${builds[*]}" "$work/$label".*.json <<'PY'
import json, statistics, sys
label, builds, paths = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
names = {b.split("=", 1)[1]: b.split("=", 1)[0] for b in builds}
times = {}   # name -> all run times
ratios = {}  # name -> per-round ratio of medians to b2sum's
for path in paths:
    results = json.load(open(path))["results"]
    per_round = {}
    for r in results:
        program = r["command"].split()[0]
        name = "b2sum" if program == "b2sum" else names[program]
        times.setdefault(name, []).extend(r["times"])
        per_round[name] = statistics.median(r["times"])
    for name, m in per_round.items():
        ratios.setdefault(name, []).append(m / per_round["b2sum"])
print(f"== {label}: median wall time, ratio to b2sum (median of per-round ratios)")
base = statistics.median(ratios[names[builds[0].split("=", 1)[1]]])
for name in ["b2sum"] + [b.split("=", 1)[0] for b in builds]:
    r = statistics.median(ratios[name])
    extra = "" if name == "b2sum" else f"   vs {builds[0].split('=')[0]}: {100 * (r / base - 1):+.1f}%"
    print(f"  {name:12s} {1000 * statistics.median(times[name]):9.3f} ms   ratio {r:.3f}{extra}")
PY
}

builds=("$@")
measure "1 KiB payload" p1k "${ROUNDS_1K:-15}" 40
measure "512 MiB payload" p512m "${ROUNDS_512M:-5}" 2
