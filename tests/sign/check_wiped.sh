#!/usr/bin/env bash
# The secret is wiped: quillgate-sign is stopped under gdb at _exit, after everything it
# allocated was freed, and its whole memory (a core file written by gdb) must hold neither the
# passphrase, nor the key's seed, nor the secret key file's Base64 line. Two runs: an encrypted
# key opened with a passphrase from a file, and an unencrypted key (whose file is the secret).
# As a control, the same search must find the seed while the program signs, and the passphrase
# while the KDF runs. The cores include the mappings that libsodium excludes from core dumps (its
# guarded allocations).
# Exit status 77 (skipped) when gdb is missing or may not trace the program, and for a sanitizer
# build, whose shadow memory makes the core too large.
# Usage: tests/sign/check_wiped.sh <quillgate-sign>
set -euo pipefail
sign=$1
command -v gdb > /dev/null || { echo "gdb is not installed"; exit 77; }
# (grep reads all of nm's output: with -q it would stop early, and nm's SIGPIPE fail the pipe.)
if nm -D "$sign" 2> /dev/null | grep __asan_init > /dev/null; then
  echo "a sanitizer build"
  exit 77
fi
work=$(mktemp -d /tmp/quillgate-wiped-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

passphrase='wipe-check passphrase 7f3a9c'
printf '%s\n' "$passphrase" > pass
head -c 100000 /dev/urandom > payload.bin
"$sign" generate --secret-key enc.sec --public-key enc --passphrase-file pass
"$sign" generate --secret-key plain.sec --public-key plain --unencrypted
line=$(sed -n 2p plain.sec)
# The seed: bytes 65 to 96 of the decoded line (after the 57-byte header and the key id).
printf '%s' "$line" | base64 -d | tail -c +66 | head -c 32 > seed
printf '%s' "$passphrase" > passphrase
printf '%s' "${line:0:48}" > key-text

# core_at <function> <command...>: a core of the program stopped where the function is entered.
core_at() {
  local function=$1
  shift
  rm -f core
  gdb -q -batch -ex 'set confirm off' -ex 'set breakpoint pending on' -ex 'set dump-excluded-mappings on' -ex "break $function" \
    -ex run -ex 'gcore core' --args "$@" > gdb.log 2>&1 || true
  [[ -s core ]] || { echo "gdb wrote no core (tracing not permitted?)"; cat gdb.log; exit 77; }
}
# holds <file of bytes>: whether the core holds those bytes.
holds() { python3 -c 'import sys; sys.exit(0 if open(sys.argv[2], "rb").read() in open("core", "rb").read() else 1)' _ "$1"; }

core_at crypto_sign_detached "$sign" sign --secret-key plain.sec payload.bin
holds seed || { echo "control: the seed is not found even while the program signs"; exit 1; }

core_at crypto_pwhash "$sign" sign --secret-key enc.sec --passphrase-file pass payload.bin
holds passphrase || { echo "control: the passphrase is not found even while the KDF runs"; exit 1; }
core_at _exit "$sign" sign --secret-key enc.sec --passphrase-file pass payload.bin
! holds passphrase || { echo "the passphrase is still in memory at the exit"; exit 1; }

core_at _exit "$sign" sign --secret-key plain.sec payload.bin
! holds seed || { echo "the seed is still in memory at the exit"; exit 1; }
! holds key-text || { echo "the key file's text is still in memory at the exit"; exit 1; }
echo "wiped: no passphrase, seed or key file text in the memory of quillgate-sign at its exit"
