#!/bin/sh
# update.sh BASE-URL NAME DEST: downloads the release NAME from BASE-URL and installs it at DEST,
# only if a key in $KEYS signed it for this name, its signer's expiry has not passed and it is
# not older than the release installed (recorded in $STATE by quillgate-verify).
# Exits with quillgate-verify's status: 1 tampered, 3 unknown key, 4 refused (older, renamed,
# expired), 5 damaged state.
set -eu
base=$1 name=$2 dest=$3 keys=${KEYS:-/etc/app/keys} state=${STATE:-/var/lib/app/state}
sig=$(mktemp) && trap 'rm -f "$sig"' EXIT
curl -fsS "$base/$name.sig" > "$sig"
curl -fsS "$base/$name" | quillgate-verify --key-dir "$keys" --expect-file "$name" \
  --state "$state" --output "$dest" /dev/stdin "$sig"
