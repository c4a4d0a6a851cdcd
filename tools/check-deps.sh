#!/usr/bin/env bash
# Checks that the verifier links nothing new now that the project also signs: the verify-only
# artefacts of a build (the dynamically linked tool, libquillgate.so.0, quillgate-verify, and the
# static tool) need only the C and C++ run-time libraries and hold no libsodium symbol, while
# libsodium is the signing side's alone. Then checks the signing library's binary interface:
# libquillgate-sign.so.0 needs libsodium and exports exactly src/sign/libquillgate-sign.symbols,
# which are exactly the functions of include/quillgate_sign.h, and holds none of the verifier's
# verification code; and that quillgate-sign links none of the tool's code.
# Usage: tools/check-deps.sh [build-dir]   (default build/release, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
build=${1:-build/release}
require_build "$build"

# The run-time libraries a verify-only artefact may need: the C library, the C++ run-time
# library and what it brings, and the dynamic loader.
allowed='^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
# What any use of libsodium leaves in a symbol table.
sodium_symbols='(^|[^a-z_])(sodium_|crypto_sign|crypto_pwhash|crypto_aead|crypto_generichash|randombytes_)'

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

checked=0
step "the verify-only artefacts link nothing but the C and C++ run-time"
for artefact in src/quillgate-dynamic src/libquillgate.so.0 src/verify/quillgate-verify \
                src/verify/quillgate-verify-dynamic src/quillgate; do
  file=$build/$artefact
  [[ -f $file ]] || continue
  while read -r library; do
    [[ -z $library || $library =~ $allowed ]] || fail "$artefact needs $library"
  done <<< "$(needed "$file")"
  # Every symbol, the dynamic ones (undefined included) and the static table where there is one.
  if { nm -D "$file" 2> /dev/null; nm "$file" 2> /dev/null; } | awk '{print $NF}' |
       grep -Eq "$sodium_symbols"; then
    fail "$artefact holds libsodium symbols"
  fi
  echo "$artefact: $(needed "$file" | tr '\n' ' ')"
  checked=$((checked + 1))
done
((checked >= 2)) || fail "$build has neither the dynamic tool nor libquillgate.so.0"

library=$build/src/libquillgate-sign.so.0
if [[ $(cache_value "$build" QUILLGATE_SIGNING) != ON ]]; then
  echo "check-deps: $build has no signing side (QUILLGATE_SIGNING=OFF)"
  exit 0
fi
step "quillgate-sign links none of the tool's own code, nor a test seam of the program layer"
program=$build/src/quillgate-sign
[[ -f $program ]] || fail "$build has no quillgate-sign"
if nm -C "$program" | grep -E ' quillgate::(tool|test)::'; then
  fail "quillgate-sign holds the symbols above, of the tool or of a test"
fi

step "libquillgate-sign.so.0 needs libsodium and exports exactly its list"
needed "$library" | grep -q '^libsodium\.so\.' || fail "libquillgate-sign.so.0 does not need libsodium"
list=src/sign/libquillgate-sign.symbols
diff -u --label "$list (checked in)" --label "$library (exported)" \
  <(grep -v '^#' "$list" | LC_ALL=C sort) \
  <(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | LC_ALL=C sort) ||
  fail "libquillgate-sign.so.0 exports other symbols than $list lists"
diff -u --label "include/quillgate_sign.h (declared)" --label "$list (listed)" \
  <(grep -oE '\bquillgate_[a-z0-9_]+\(' include/quillgate_sign.h | tr -d '(' | LC_ALL=C sort -u) \
  <(grep -v '^#' "$list" | sed 's/@.*//' | LC_ALL=C sort -u) ||
  fail "$list and the functions of include/quillgate_sign.h differ"
readelf -d "$library" | grep -q 'SONAME.*\[libquillgate-sign\.so\.0\]' || fail "unexpected soname"
# The signing side uses BLAKE2b and Base64 of the verifier's code, and none of its verification:
# no curve arithmetic, no Ed25519 check, no key, signature or stream verifier.
verification='quillgate::(curve25519::|ed25519::verify|ed25519::prepare_key|PublicKey::|Signature::decode|StreamVerifier::|TrustedKeySet::)'
step "libquillgate-sign.so.0 holds no verification code"
if nm -C "$library" | grep -E "$verification"; then
  fail "libquillgate-sign.so.0 holds the verification code above"
fi
echo "check-deps: the verifier links no libsodium; libquillgate-sign.so.0 exports $(grep -vc '^#' "$list") functions"
