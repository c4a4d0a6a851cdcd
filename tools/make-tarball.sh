#!/usr/bin/env bash
# Builds the static, hardened tool for bundling into applications, from a build of its own, and
# packs it as quillgate-<version>-<arch>-linux.tar.gz:
#   quillgate-<version>-<arch>-linux/quillgate     the tool (static PIE, needs no library)
#   quillgate-<version>-<arch>-linux/quillgate.1   its manual page
#   quillgate-<version>-<arch>-linux/quillgate-verify, quillgate-verify.1
#                                                  the companion for shell updaters (static,
#                                                  like the tool) and its page
#   quillgate-<version>-<arch>-linux/quillgate-sign, quillgate-sign.1
#                                                  the signer (static, libsodium linked in) and
#                                                  its page, where the build has libsodium
#   quillgate-<version>-<arch>-linux/LICENSE
#   quillgate-<version>-<arch>-linux/SHA256SUMS    sha256sum -c checks the files above
# and writes the tarball's own SHA-256 sum beside it (<tarball>.sha256). <arch> is the
# compiler's target CPU (x86_64, aarch64, i686, s390x, armhf). The tarball is reproducible: two
# runs from the same commit give byte-identical files.
# Usage: tools/make-tarball.sh [output-dir] [cmake arguments...]   (default build/tarball; the
#   build tree beside it, in <output-dir>-build)
#   e.g. tools/make-tarball.sh build/tarball-aarch64 -DCMAKE_TOOLCHAIN_FILE=...
# Prints the tarball's path on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source tools/release-env.sh
out=$(realpath -m "${1:-build/tarball}")
shift $(($# ? 1 : 0))
build=$out-build

mkdir -p "$out"
release_configure "$build" -DQUILLGATE_STATIC_TOOL=ON "$@"
# With libsodium (not in the cross builds), quillgate-sign too, with libsodium linked in.
programs=(quillgate quillgate-verify)
[[ $(cache_value "$build" QUILLGATE_SIGNING) == ON ]] && programs+=(quillgate-sign)
cmake --build "$build" --target "${programs[@]}" > "$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; fail "build failed"; }

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
target=$("$(cache_value "$build" CMAKE_CXX_COMPILER)" -dumpmachine)
case $target in
  arm*-*-*eabihf) arch=armhf ;;
  *) arch=${target%%-*} ;;
esac
name=quillgate-$version-$arch-linux
stage=$out/stage/$name
rm -rf "$out/stage" "$out/$name.tar.gz" "$out/$name.tar.gz.sha256"
mkdir -p "$stage"
# The tool keeps its symbol table (it has no debug information in a release build), so that
# crash reports and hardening checks can name its functions.
files=(LICENSE)
declare -A built_at=([quillgate]=src [quillgate-verify]=src/verify [quillgate-sign]=src)
for program in "${programs[@]}"; do
  install -m 755 "$build/${built_at[$program]}/$program" "$stage/$program"
  install -m 644 "man/$program.1" "$stage/"
  files+=("$program" "$program.1")
done
install -m 644 LICENSE "$stage/"
(cd "$stage" && sha256sum "${files[@]}" > SHA256SUMS && chmod 644 SHA256SUMS)
tar --create --directory "$out/stage" --sort=name --format=gnu \
  --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode='u+rwX,go+rX,go-w' "$name" | gzip -9n > "$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
echo "$out/$name.tar.gz"
