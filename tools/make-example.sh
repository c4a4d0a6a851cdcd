#!/usr/bin/env bash
# Regenerates the signed example in examples/ with the test-only fixture signer.
# The seed is fixed so that the example is reproducible; it is a demonstration key, not a secret.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
signer=${1:-build/release/tests/quillgate-sign-fixture}
[[ -x $signer ]] || fail "no fixture signer $signer; build the release preset first"

"$signer" --payload examples/update.bin \
  --seed 5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed \
  --key-id 51c9a7e0b3d2f481 \
  --trusted-comment $'timestamp:1765843200\tfile:update.bin' \
  --untrusted-comment 'untrusted comment: signature from quillgate example key' \
  --key-untrusted-comment 'untrusted comment: quillgate example public key' \
  --signature-out examples/update.bin.sig \
  --key-out examples/update.pub.b64 \
  --plain-signature-out examples/update.bin.sig.txt \
  --plain-key-out examples/update.pub.txt
