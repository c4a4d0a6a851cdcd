#!/usr/bin/env bash
# Key sets from files (bench/README.md, "Key sets"): 100,000 keys in 10 key files of a key
# directory, loaded
#   - by quillgate-verify --key-dir, whole process, against the same run with one key file
#     (--key-file), the two alternated: medians and the cost of the keys alone (goal: at most
#     1 s);
#   - by TrustedKeySet::load_directory through Python's binding (the C interface over the C++
#     library), in process: the median (goal: at most 1 s).
# Usage: bench/bench-key-sets.sh [build-dir] [keys] [rounds]   (default build/release 100000 7)
# Prints the CPU model.
set -euo pipefail
source "$(dirname "$0")/../tools/lib.sh"
build=${1:-build/release}
keys=${2:-100000}
rounds=${3:-7}
require_build "$build"
require_commands python3
verify=$(realpath "$build/src/verify/quillgate-verify")
library=$(realpath "$build/src/libquillgate.so.0")
[[ -x $verify ]] || fail "no $verify; build the target quillgate-verify"
make_work_dir bench-key-sets
root=$(realpath "$(dirname "$0")/..")

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"

QUILLGATE_LIBRARY=$library PYTHONPATH=$root/python python3 - "$verify" "$work" "$keys" "$rounds" \
  "$root/examples" <<'PYEOF'
import base64, os, statistics, subprocess, sys, time
import quillgate

verify, work, count, rounds, examples = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
directory = os.path.join(work, "keys")
os.mkdir(directory)
# Distinct key ids; the key bytes are never looked at until a signature is checked.
files = 10
for f in range(files):
    with open(os.path.join(directory, f"{f:02d}.pub"), "w") as out:
        for k in range(f * count // files, (f + 1) * count // files):
            line = base64.b64encode(b"Ed" + k.to_bytes(8, "big") + os.urandom(32)).decode()
            out.write(f"untrusted comment: key {k}\n{line}\n")
one = os.path.join(examples, "update.pub.txt")
signature = os.path.join(examples, "update.bin.sig")
payload = os.path.join(examples, "update.bin")

def wall(command):
    start = time.perf_counter()
    # Status 3: the signature's key is not among the generated ones, found after loading them.
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

commands = {
    "--key-file (1 key)": [verify, "--key-file", one, payload, signature],
    f"--key-dir ({count} keys)": [verify, "--key-dir", directory, payload, signature],
}
times = {name: [] for name in commands}
python_times = []
for command in commands.values():
    wall(command)  # warm-up
for _ in range(rounds):
    for name, command in commands.items():
        times[name].append(wall(command))
    start = time.perf_counter()
    loaded = quillgate.TrustedKeySet.load_directory(directory)
    python_times.append(time.perf_counter() - start)
    del loaded

medians = {name: statistics.median(t) for name, t in times.items()}
print(f"\n{count} keys in {files} files, {rounds} interleaved rounds, medians:")
for name in commands:
    print(f"  quillgate-verify {name:22s} {medians[name]:.3f} s")
names = list(commands)
print(f"  the keys alone (difference)              {medians[names[1]] - medians[names[0]]:.3f} s")
print(f"  Python load_directory (in process)       {statistics.median(python_times):.3f} s")
PYEOF
