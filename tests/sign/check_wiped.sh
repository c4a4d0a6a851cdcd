#!/usr/bin/env bash
# The secret is wiped: quillgate-sign is stopped under gdb at _exit, after everything it
# allocated was freed, and its whole memory (a core file written by gdb) must hold neither the
# passphrase, nor the key's seed, nor the secret key file's Base64 line. Three runs of sign (an
# encrypted key opened with a passphrase from a file, an unencrypted key, whose file is the
# secret) and one of generate --unencrypted, whose new key file's text must be gone too. As a
# control, each search must find its bytes where they must still be in memory: the seed while
# the program signs, the passphrase while the KDF runs, the key file's text while its checksum is
# checked, and a new key file's text while it is written. The cores include the mappings that
# libsodium excludes from core dumps (its guarded allocations).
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

# core_at <function> <command...>: a core of the program stopped where the function is entered
# first; the program then runs to its end, so that the files it writes are whole.
core_at() {
  local function=$1
  shift
  rm -f core
  gdb -q -batch -ex 'set confirm off' -ex 'set breakpoint pending on' -ex 'set dump-excluded-mappings on' -ex "break $function" \
    -ex run -ex 'gcore core' -ex 'delete' -ex continue --args "$@" > gdb.log 2>&1 || true
  [[ -s core ]] || { echo "gdb wrote no core (tracing not permitted?)"; cat gdb.log; exit 77; }
}
# holds <file of bytes>: whether the core holds those bytes.
holds() { python3 -c 'import sys; sys.exit(0 if open(sys.argv[2], "rb").read() in open("core", "rb").read() else 1)' _ "$1"; }
# key_text_of <secret key file> head|tail: the first or the last 48 characters of its Base64
# line, into key-text. A copy left by a buffer that grew holds the head; the buffer the file is
# read into holds the whole line, and its head is the first to be reused once it is freed.
key_text_of() {
  local line
  line=$(sed -n 2p "$1")
  if [[ $2 == head ]]; then printf '%s' "${line:0:48}" > key-text; else printf '%s' "${line: -48}" > key-text; fi
}

core_at crypto_sign_detached "$sign" sign --secret-key plain.sec payload.bin
holds seed || { echo "control: the seed is not found even while the program signs"; exit 1; }
# The key file's text, from its checksum's check to the first signature: read, then wiped as
# soon as the key is decoded. An empty payload, so that no payload bytes reuse its memory.
: > empty.bin
key_text_of plain.sec tail
core_at crypto_generichash_final "$sign" sign --secret-key plain.sec empty.bin
holds key-text || { echo "control: the key file's text is not found even while it is read"; exit 1; }
core_at crypto_sign_detached "$sign" sign --secret-key plain.sec empty.bin
! holds key-text || { echo "the key file's text is still in memory once the key is decoded"; exit 1; }

core_at crypto_pwhash "$sign" sign --secret-key enc.sec --passphrase-file pass payload.bin
holds passphrase || { echo "control: the passphrase is not found even while the KDF runs"; exit 1; }
core_at _exit "$sign" sign --secret-key enc.sec --passphrase-file pass payload.bin
! holds passphrase || { echo "the passphrase is still in memory at the exit"; exit 1; }

core_at _exit "$sign" sign --secret-key plain.sec payload.bin
! holds seed || { echo "the seed is still in memory at the exit"; exit 1; }
! holds key-text || { echo "the key file's text is still in memory at the exit"; exit 1; }

# generate: the new key's file text, known only once the run has written it.
core_at fsync "$sign" generate --secret-key new1.sec --public-key new1 --unencrypted
key_text_of new1.sec head
holds key-text || { echo "control: the new key file's text is not found even while it is written"; exit 1; }
core_at _exit "$sign" generate --secret-key new2.sec --public-key new2 --unencrypted
key_text_of new2.sec head
! holds key-text || { echo "generate leaves the new key file's text in memory at the exit"; exit 1; }
echo "wiped: no passphrase, seed or key file text in the memory of quillgate-sign at its exit"
