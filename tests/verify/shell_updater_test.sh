#!/bin/bash
# Runs examples/update.sh against a local HTTP mirror: two releases install in turn, then a
# replayed older release, a renamed file, a tampered payload, a release signed by an untrusted
# key and one whose signer's expiry passed are each refused with their own status, the
# installed release and the recorded state untouched.
#
#   shell_updater_test.sh QUILLGATE-VERIFY SIGN-FIXTURE UPDATE-SH [SIGNER-EMULATOR...]
#
# quillgate-verify runs under QUILLGATE_TOOL_WRAPPER when that is set (valgrind, qemu-user), as
# in the rest of the suite; the fixture signer under SIGNER-EMULATOR when given.
set -euo pipefail
verify=$(realpath "$1") signer=$(realpath "$2") updater=$(realpath "$3")
shift 3
signer_emulator=("$@")

fail() { echo "shell_updater_test: $*" >&2; exit 1; }
# The updater that the documents show is the one run here, as written.
shown_updater() {
  awk '/^```sh$/ { block = 1; text = ""; next }
       block && /^```$/ { block = 0; if (text ~ /^#!\/bin\/sh\n# update\.sh /) printf "%s", text; next }
       block { text = text $0 "\n" }' "$1"
}
for doc in docs/shell-updater.md README.md; do
  [[ $(shown_updater "$(dirname "$updater")/../$doc") == "$(cat "$updater")" ]] ||
    fail "the updater in $doc is not $updater"
done
work=$(mktemp -d)
server=
cleanup() { [[ -z $server ]] || kill "$server" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
mkdir bin keys mirror releases installed state

# The updater finds quillgate-verify on PATH, as it would once installed.
cat > bin/quillgate-verify <<WRAPPER
#!/bin/sh
exec ${QUILLGATE_TOOL_WRAPPER:-} "$verify" "\$@"
WRAPPER
chmod +x bin/quillgate-verify
export PATH="$work/bin:$PATH"

# release FILE CONTENT SEED KEY-ID TIMESTAMP NAME [MORE-FIELDS]: a payload and its signature by
# that key.
release() {
  printf '%s\n' "$2" > "releases/$1"
  "${signer_emulator[@]}" "$signer" --payload "releases/$1" --signature-out "releases/$1.sig" \
    --seed "$(printf "%064x" "$3")" --key-id "$4" --key-out "releases/$1.key.b64" \
    --plain-key-out "releases/$1.key" --trusted-comment "timestamp:$5	file:$6${7:-}"
}
release v1 "release 1" 11 1111111111111111 1700000000 app.bin
release v2 "release 2" 22 2222222222222222 1700100000 app.bin
release other "another program" 22 2222222222222222 1700200000 other.bin
release v3 "release 3" 22 2222222222222222 1700300000 app.bin
release untrusted "release 3" 33 3333333333333333 1700300000 app.bin
release expired "release 4" 22 2222222222222222 1700400000 app.bin "	expires:1700400001"
# The two trusted keys, one in each form: the old key that signed v1 and the new one.
cp releases/v1.key keys/2023.pub
cp releases/v2.key.b64 keys/2024.pub

python3 -c '
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()' mirror > port &
server=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.1; done
[[ -s port ]] || fail "the HTTP server did not start"
base="http://127.0.0.1:$(cat port)"

# update WHAT RELEASE STATUS [MESSAGE] [TAMPER]: the mirror serves RELEASE as app.bin; the
# updater must exit with STATUS, and its error line mention MESSAGE.
update() {
  cp "releases/$2" mirror/app.bin
  cp "releases/$2.sig" mirror/app.bin.sig
  [[ -z ${5:-} ]] || printf 'X' | dd of=mirror/app.bin bs=1 seek=3 conv=notrunc status=none
  local status=0
  KEYS="$work/keys" STATE="$work/state/app" sh "$updater" "$base" app.bin installed/app.bin \
    > out 2> err || status=$?
  [[ $status == "$3" ]] || fail "$1: status $status, expected $3; $(cat err)"
  [[ -z ${4:-} ]] || grep -q -- "$4" err || fail "$1: no '$4' in: $(cat err)"
  [[ ! -s out ]] || fail "$1: printed $(cat out)"
  [[ $(ls -A installed | grep -v '^app.bin' || true) == "" ]] || fail "$1: left $(ls -A installed)"
  echo "$1: status $status $(cat err)"
}
installed_is() {
  cmp -s "releases/$1" installed/app.bin || fail "installed/app.bin is not $1"
  [[ $(cat state/app) == "quillgate-verify state 1 timestamp:$2" ]] || fail "state $(cat state/app), not $2"
  [[ $(ls -A state) == $'app\napp.lock' ]] || fail "state/ holds $(ls -A state)"
}

update "first release, old key" v1 0
installed_is v1 1700000000
update "second release, new key" v2 0
installed_is v2 1700100000
update "replayed older release" v1 4 "at least 1700100000, found 1700000000"
update "renamed file" other 4 'found "other.bin"'
update "tampered payload" v3 1 "changed" tamper
update "signed by an untrusted key" untrusted 3 "3333333333333333"
update "the signer's expiry passed" expired 4 "signer's expiry passed"
installed_is v2 1700100000
update "third release" v3 0
installed_is v3 1700300000
printf 'garbage\n' > state/app
update "damaged state" v3 5 "state/app is damaged"
echo "shell_updater_test: all cases passed"
