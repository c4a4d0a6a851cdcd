#!/usr/bin/env bash
# The signing side's figures (bench/README.md, "Signing"):
#   - signing a payload in the page cache (512 MiB by default) against `b2sum` on the same file:
#     whole-process wall times, the two commands alternated, medians and their ratio (goal:
#     at most 1.0);
#   - making a key with the default KDF cost (Argon2id, 3 passes over 256 MiB) through the
#     installed program's path: wall time (goal: 0.2 to 2 s) and peak RSS;
#   - opening that key to sign an empty payload: the same KDF again.
# Usage: bench/bench-sign.sh [build-dir] [payload MiB] [rounds]   (default build/release 512 9)
# The build's quillgate-sign is used as built (static in a release build). Prints the CPU model.
set -euo pipefail
source "$(dirname "$0")/../tools/lib.sh"
build=${1:-build/release}
mib=${2:-512}
rounds=${3:-9}
require_build "$build"
require_commands b2sum python3 /usr/bin/time
sign=$(realpath "$build/src/quillgate-sign")
[[ -x $sign ]] || fail "no $sign; build the target quillgate-sign"
make_work_dir bench-sign

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "quillgate-sign: $sign"

head -c $((mib * 1048576)) /dev/urandom > "$work/payload.bin"
cat "$work/payload.bin" > /dev/null  # into the page cache
"$sign" generate --secret-key "$work/plain.sec" --public-key "$work/plain" --unencrypted

python3 - "$sign" "$work" "$mib" "$rounds" <<'PYEOF'
import os, resource, statistics, subprocess, sys, time

sign, work, mib, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
payload = os.path.join(work, "payload.bin")

def wall(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start

def peak_rss_mib(command, env=None):
    # GNU time's maximum resident set size of the command alone (KiB).
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *command], check=True, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1]) / 1024

commands = {
    "b2sum": ["b2sum", payload],
    "quillgate-sign": [sign, "sign", "--secret-key", os.path.join(work, "plain.sec"), payload],
}
times = {name: [] for name in commands}
for name, command in commands.items():
    wall(command)  # warm-up
for _ in range(rounds):
    for name, command in commands.items():
        times[name].append(wall(command))
medians = {name: statistics.median(t) for name, t in times.items()}
print(f"\nsigning {mib} MiB in the page cache, {rounds} interleaved rounds, medians:")
for name in commands:
    t = sorted(times[name])
    print(f"  {name:15s} {medians[name]:.3f} s  ({mib / medians[name]:.0f} MiB/s; min {t[0]:.3f}, max {t[-1]:.3f})")
print(f"  ratio quillgate-sign / b2sum: {medians['quillgate-sign'] / medians['b2sum']:.3f}")
print(f"  peak RSS: quillgate-sign {peak_rss_mib(commands['quillgate-sign']):.1f} MiB, "
      f"b2sum {peak_rss_mib(commands['b2sum']):.1f} MiB")

env = dict(os.environ, QG_BENCH_PASSPHRASE="bench passphrase")

def timed(command):
    # GNU time: wall, user and system seconds, maximum RSS in KiB, of the command alone. CPU
    # time says what the KDF costs whatever else the machine runs; wall time is the goal's.
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", *command], check=True, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    wall_s, user, system, rss = out.strip().splitlines()[-1].split()
    return float(wall_s), float(user) + float(system), int(rss) / 1024

kdf_rounds = max(3, rounds // 2)
empty = os.path.join(work, "empty.bin")
open(empty, "w").close()
generated, opened = [], []
for i in range(kdf_rounds):
    secret = os.path.join(work, f"kdf{i}.sec")
    generated.append(timed([sign, "generate", "--secret-key", secret, "--public-key",
                            os.path.join(work, f"kdf{i}"), "--passphrase-env", "QG_BENCH_PASSPHRASE"]))
    opened.append(timed([sign, "sign", "--secret-key", secret, "--passphrase-env",
                         "QG_BENCH_PASSPHRASE", empty]))
print(f"\nthe default KDF cost, {kdf_rounds} rounds, medians:")
for name, runs in (("generate", generated), ("sign an empty payload with the key", opened)):
    walls, cpus, rss = zip(*runs)
    print(f"  {name}: wall {statistics.median(walls):.3f} s (min {min(walls):.3f}, max {max(walls):.3f}), "
          f"CPU {statistics.median(cpus):.3f} s, peak RSS {max(rss):.1f} MiB")
PYEOF
