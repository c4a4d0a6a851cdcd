#!/bin/sh
# update.sh BASE-URL NAME DEST: downloads the release NAME from BASE-URL and installs it at DEST,
# only if a key in $KEYS signed it for this name and it is not older than the release installed.
# Exits with quillgate-verify's status: 1 tampered, 3 unknown key, 4 refused (older, renamed).
set -eu
base=$1 name=$2 dest=$3 keys=${KEYS:-/etc/app/keys}
installed=$(cat "$dest.timestamp" 2>/dev/null || echo 0)
sig=$(mktemp) && trap 'rm -f "$sig" "$dest.timestamp.new"' EXIT
curl -fsS "$base/$name.sig" > "$sig"
comment=$(curl -fsS "$base/$name" | quillgate-verify --key-dir "$keys" --expect-file "$name" \
  --not-older-than "$installed" --print-comment --output "$dest" /dev/stdin "$sig")
echo "$comment" | sed -n 's/.*timestamp:\([0-9]*\).*/\1/p' > "$dest.timestamp.new"
sync "$dest.timestamp.new" && mv "$dest.timestamp.new" "$dest.timestamp"
