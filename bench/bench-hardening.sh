#!/usr/bin/env bash
# Whole-process cost of builds of the tool that differ in their hardening flags, for a 1 KiB and
# a 512 MiB payload in the page cache. Every cycle runs each build and b2sum once, in a new
# random order, so that the load of a shared machine falls on all of them alike; the figures are
# medians over the cycles of each build's time divided by b2sum's in the same cycle, and of its
# time divided by the first build's (the baseline) in the same cycle.
# Usage: bench/bench-hardening.sh <fixture-signer> <name>=<tool> ...   (the first is the baseline)
#   e.g. bench/bench-hardening.sh build/release/tests/quillgate-sign-fixture \
#          plain=/tmp/plain/src/quillgate hardened=build/tool/src/quillgate
# Environment: CYCLES_1K (default 300) and CYCLES_512M (default 15); 0 skips that payload.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/../tools/lib.sh"
signer=$1
shift
make_work_dir hardening
require_commands b2sum cc python3

# The runner: one fork and exec per run, timed around posix_spawn and waitpid, standard output
# to /dev/null; prints each command's run times in milliseconds, one line per command.
cat > "$work/interleave.c" <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
extern char** environ;
int main(int argc, char** argv) {
    int cycles = atoi(argv[1]), n = argc - 2;
    char*** commands = calloc((size_t)n, sizeof *commands);
    for (int i = 0; i < n; ++i) {
        commands[i] = calloc(64, sizeof(char*));
        int k = 0;
        for (char* word = strtok(strdup(argv[i + 2]), " "); word && k < 63; word = strtok(NULL, " "))
            commands[i][k++] = word;
    }
    double* times = calloc((size_t)n * (size_t)cycles, sizeof *times);
    int* order = calloc((size_t)n, sizeof *order);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int cycle = -1; cycle < cycles; ++cycle) {  /* cycle -1 warms the caches */
        for (int i = 0; i < n; ++i) order[i] = i;
        for (int i = n - 1; i > 0; --i) {
            int j = rand() % (i + 1), swap = order[i];
            order[i] = order[j];
            order[j] = swap;
        }
        for (int k = 0; k < n; ++k) {
            int i = order[k], status;
            struct timespec start, end;
            pid_t pid;
            clock_gettime(CLOCK_MONOTONIC, &start);
            if (posix_spawn(&pid, commands[i][0], &actions, NULL, commands[i], environ)) return 2;
            waitpid(pid, &status, 0);
            clock_gettime(CLOCK_MONOTONIC, &end);
            if (!WIFEXITED(status) || WEXITSTATUS(status)) {
                fprintf(stderr, "%s failed\n", commands[i][0]);
                return 2;
            }
            if (cycle >= 0)
                times[(size_t)i * (size_t)cycles + (size_t)cycle] =
                    (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < cycles; ++c) printf("%.4f ", times[(size_t)i * (size_t)cycles + (size_t)c]);
        printf("\n");
    }
    return 0;
}
C
cc -O2 -o "$work/interleave" "$work/interleave.c"

make_payload() {  # name size-in-KiB
  head -c "$(($2 * 1024))" /dev/urandom > "$work/$1"
  "$signer" --payload "$work/$1" --signature-out "$work/$1.sig" --key-out "$work/$1.key"
}

measure() {  # label payload cycles builds...
  local label=$1 payload=$2 cycles=$3
  shift 3
  local key commands=("$(command -v b2sum) $work/$payload") build
  key=$(cat "$work/$payload.key")
  for build in "$@"; do
    commands+=("$(realpath "${build#*=}") $work/$payload $work/$payload.sig $key")
  done
  "$work/interleave" "$cycles" "${commands[@]}" > "$work/times"
  python3 - "$label" "$work/times" "$@" <<'PY'
import statistics, sys
label, path, builds = sys.argv[1], sys.argv[2], sys.argv[3:]
names = ["b2sum"] + [b.split("=", 1)[0] for b in builds]
times = [[float(t) for t in line.split()] for line in open(path)]
print(f"== {label}: medians over {len(times[0])} cycles")
print(f"  {'build':12s} {'time':>10s}   {'/ b2sum':>7s}   {'/ ' + names[1]:>14s}")
for name, row in zip(names, times):
    to_b2sum = statistics.median(t / b for t, b in zip(row, times[0]))
    to_base = statistics.median(t / b for t, b in zip(row, times[1]))
    print(f"  {name:12s} {statistics.median(row):8.3f} ms   {to_b2sum:7.3f}   {100 * (to_base - 1):+13.1f}%")
PY
}

if ((${CYCLES_1K:-300})); then
  make_payload p1k 1
  measure "1 KiB payload" p1k "${CYCLES_1K:-300}" "$@"
fi
if ((${CYCLES_512M:-15})); then
  make_payload p512m $((512 * 1024))
  cat "$work/p512m" > /dev/null
  measure "512 MiB payload in the page cache" p512m "${CYCLES_512M:-15}" "$@"
fi
