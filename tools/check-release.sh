#!/usr/bin/env bash
# Builds the two release artefacts, the Debian packages (tools/make-deb.sh) and the static
# tarball (tools/make-tarball.sh), twice: once from this tree into build/deb and build/tarball,
# once from a copy of the tree at another path into another build directory. Then checks:
#   - reproducibility: both builds give byte-identical packages and tarballs (and, when they
#     do not, names the files inside that differ);
#   - lintian: no error and no warning on the packages;
#   - hardening: each hardening flag once in every compile and link command of both release
#     builds (tools/check-build-flags.sh), and the tool in the tarball and the tool in the
#     package as built (tools/check-hardening.sh);
#   - the packages hold what they should, with the Depends that dpkg-shlibdeps computed;
#   - the tarball: its sums check, its tool needs no library and verifies the example;
#   - in CI as root (CI=true): the packages install with apt-get, /usr/bin/quillgate verifies
#     the example, man finds the page, examples/embed builds against /usr with find_package and
#     with pkg-config, and the packages are removed again.
# Only what ships is built (no tests). The copy holds the files git tracks or would track, so
# that a change not yet committed is in both builds.
# Usage: tools/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
work=$(mktemp -d /tmp/quillgate-release-XXXXXX)
installed=()
cleanup() {
  # A failed check must not leave the packages on the machine.
  if ((${#installed[@]})); then
    DEBIAN_FRONTEND=noninteractive apt_locked apt-get remove -y -q "${installed[@]}" > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Both builds take their time stamps from the commit, which the copy has no git to read.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

step "two builds of the release artefacts in different directories"
first=$PWD/build
copy=$work/another/checkout/of/quillgate
second=$work/elsewhere/artefacts
mkdir -p "$copy"
# (A tracked file deleted in the tree is missing from the copy too: --ignore-failed-read.)
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -c --ignore-failed-read 2> /dev/null | tar -x -C "$copy"
for tree in "$PWD:$first" "$copy:$second"; do
  (cd "${tree%%:*}" && tools/make-deb.sh "${tree#*:}/deb" > /dev/null &&
     tools/make-tarball.sh "${tree#*:}/tarball" > /dev/null)
done

step "the two builds are byte-identical"
artefacts() { (cd "$1" && ls deb/*.deb tarball/*.tar.gz tarball/*.sha256); }
[[ $(artefacts "$first") == "$(artefacts "$second")" ]] ||
  fail "the builds made different files: $(artefacts "$first") / $(artefacts "$second")"
different=()
for artefact in $(artefacts "$first"); do
  cmp -s "$first/$artefact" "$second/$artefact" || different+=("$artefact")
done
if ((${#different[@]})); then
  for artefact in "${different[@]}"; do
    echo "differs: $artefact" >&2
    for side in first second; do
      mkdir -p "$work/diff/$side"
      case $artefact in
        *.deb) dpkg-deb -R "${!side}/$artefact" "$work/diff/$side/${artefact##*/}" ;;
        *.tar.gz) mkdir -p "$work/diff/$side/${artefact##*/}" &&
                    tar -xzf "${!side}/$artefact" -C "$work/diff/$side/${artefact##*/}" ;;
      esac
    done
  done
  diff -rq "$work/diff/first" "$work/diff/second" >&2 || true
  fail "the builds differ"
fi
echo "identical: $(artefacts "$first" | tr '\n' ' ')"

debs=("$first"/deb/*.deb)
tarball=$(ls "$first"/tarball/*.tar.gz)
arch=$(dpkg-deb -f "$first"/deb/quillgate_*.deb Architecture)

step "no test seam in the packaged headers and archives"
mkdir -p "$work/dev"
for deb in "$first"/deb/*-dev_*.deb; do dpkg-deb -x "$deb" "$work/dev"; done
mapfile -t packaged_archives < <(find "$work/dev" -name '*.a')
((${#packaged_archives[@]})) || fail "no archive in the -dev packages"
check_no_test_seams "$work/dev/usr/include" "${packaged_archives[@]}"
echo "no test seam in ${#packaged_archives[@]} archives and their headers"

step "lintian"
status=0
report=$(lintian --fail-on error,warning --info "${debs[@]}" 2>&1) || status=$?
report=$(grep -v 'running with root privileges' <<< "$report" || true)
[[ -z $report ]] || echo "$report"
((status == 0)) || fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

step "what the packages hold"
package_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2> /dev/null)
diff <(package_files "$first"/deb/quillgate_*.deb) <(sort <<EOF
usr/bin/quillgate
usr/bin/quillgate-verify
usr/share/doc/quillgate/changelog.gz
usr/share/doc/quillgate/copyright
usr/share/man/man1/quillgate-verify.1.gz
usr/share/man/man1/quillgate.1.gz
EOF
) ||
  fail "the quillgate package holds other files than expected (< packed, > expected)"
diff <(package_files "$first"/deb/libquillgate-dev_*.deb) <(sort <<EOF
usr/include/quillgate.h
usr/include/quillgate/blake2b.hpp
usr/include/quillgate/error.hpp
usr/include/quillgate/policy.hpp
usr/include/quillgate/public_key.hpp
usr/include/quillgate/quillgate.hpp
usr/include/quillgate/signature.hpp
usr/include/quillgate/stream_verifier.hpp
usr/include/quillgate/trusted_comment.hpp
usr/include/quillgate/trusted_key_set.hpp
usr/lib/$multiarch/cmake/quillgate/quillgateConfig.cmake
usr/lib/$multiarch/cmake/quillgate/quillgateConfigVersion.cmake
usr/lib/$multiarch/cmake/quillgate/quillgateTargets-release.cmake
usr/lib/$multiarch/cmake/quillgate/quillgateTargets.cmake
usr/lib/$multiarch/libquillgate.a
usr/lib/$multiarch/libquillgate.so
usr/lib/$multiarch/pkgconfig/quillgate-c.pc
usr/lib/$multiarch/pkgconfig/quillgate.pc
usr/share/doc/libquillgate-dev/changelog.gz
usr/share/doc/libquillgate-dev/copyright
EOF
) || fail "the libquillgate-dev package holds other files than expected (< packed, > expected)"
version=$(dpkg-deb -f "$first"/deb/libquillgate0_*.deb Version)
diff <(package_files "$first"/deb/libquillgate0_*.deb) <(sort <<EOF
usr/lib/$multiarch/libquillgate.so.0
usr/lib/$multiarch/libquillgate.so.$version
usr/share/doc/libquillgate0/changelog.gz
usr/share/doc/libquillgate0/copyright
EOF
) || fail "the libquillgate0 package holds other files than expected (< packed, > expected)"
diff <(package_files "$first"/deb/quillgate-sign_*.deb) <(sort <<EOF
usr/bin/quillgate-sign
usr/share/doc/quillgate-sign/changelog.gz
usr/share/doc/quillgate-sign/copyright
usr/share/man/man1/quillgate-sign.1.gz
EOF
) || fail "the quillgate-sign package holds other files than expected (< packed, > expected)"
diff <(package_files "$first"/deb/libquillgate-sign0_*.deb) <(sort <<EOF
usr/lib/$multiarch/libquillgate-sign.so.0
usr/lib/$multiarch/libquillgate-sign.so.$version
usr/share/doc/libquillgate-sign0/changelog.gz
usr/share/doc/libquillgate-sign0/copyright
EOF
) || fail "the libquillgate-sign0 package holds other files than expected (< packed, > expected)"
diff <(package_files "$first"/deb/libquillgate-sign-dev_*.deb) <(sort <<EOF
usr/include/quillgate/sign.hpp
usr/include/quillgate_sign.h
usr/lib/$multiarch/cmake/quillgate/quillgateSignTargets-release.cmake
usr/lib/$multiarch/cmake/quillgate/quillgateSignTargets.cmake
usr/lib/$multiarch/libquillgate-sign.a
usr/lib/$multiarch/libquillgate-sign.so
usr/lib/$multiarch/pkgconfig/quillgate-sign.pc
usr/share/doc/libquillgate-sign-dev/changelog.gz
usr/share/doc/libquillgate-sign-dev/copyright
EOF
) || fail "the libquillgate-sign-dev package holds other files than expected (< packed, > expected)"
# Only the signing packages depend on libsodium, and they do through dpkg-shlibdeps.
for package in quillgate-sign libquillgate-sign0; do
  depends=$(dpkg-deb -f "$first"/deb/${package}_*.deb Depends)
  [[ $depends =~ libsodium23 && $depends =~ libc6 ]] || fail "unexpected Depends of $package: $depends"
  echo "$package ($arch) Depends: $depends"
done
depends=$(dpkg-deb -f "$first"/deb/quillgate_*.deb Depends)
[[ $depends =~ libc6 && $depends =~ libstdc\+\+6 && ! $depends =~ libssl|libgtest|libsodium ]] ||
  fail "unexpected Depends of quillgate: $depends"
echo "quillgate ($arch) Depends: $depends"

step "hardening of the tool in the package and in the tarball"
tools/check-build-flags.sh "$first/deb-build" hardened
tools/check-build-flags.sh "$first/tarball-build" hardened
tools/check-hardening.sh "$first/deb/root/quillgate/usr/bin/quillgate" "$first/deb-build/src/quillgate"
tools/check-hardening.sh "$first/deb/root/quillgate/usr/bin/quillgate-verify" \
  "$first/deb-build/src/verify/quillgate-verify"
tools/check-hardening.sh "$first/deb/root/quillgate-sign/usr/bin/quillgate-sign" \
  "$first/deb-build/src/quillgate-sign"
mkdir -p "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball"
bundle=$(ls -d "$work"/tarball/quillgate-*-linux)
tools/check-hardening.sh "$bundle/quillgate" "$bundle/quillgate-verify" "$bundle/quillgate-sign"

step "the tarball"
(cd "$first/tarball" && sha256sum --quiet -c ./*.sha256) || fail "the tarball's sum does not check"
(cd "$bundle" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
[[ $(LC_ALL=C ls "$bundle") == $'LICENSE\nSHA256SUMS\nquillgate\nquillgate-sign\nquillgate-sign.1\nquillgate-verify\nquillgate-verify.1\nquillgate.1' ]] ||
  fail "the tarball holds $(ls "$bundle" | tr '\n' ' ')"
for program in quillgate quillgate-verify quillgate-sign; do
  [[ -z $(readelf -d "$bundle/$program" | grep NEEDED) ]] || fail "the bundled $program needs libraries"
done
check_tool_example "$work" "$bundle/quillgate"
# The bundled signer (libsodium linked in) makes a key and signs; the bundled tool and
# quillgate-verify verify.
mkdir -p "$work/signed"
cp examples/update.bin "$work/signed/"
"$bundle/quillgate-sign" generate --secret-key "$work/signed/k.sec" --public-key "$work/signed/k" \
  --unencrypted || fail "the bundled quillgate-sign could not make a key"
"$bundle/quillgate-sign" sign --secret-key "$work/signed/k.sec" "$work/signed/update.bin" ||
  fail "the bundled quillgate-sign could not sign"
"$bundle/quillgate" "$work/signed/update.bin" "$work/signed/update.bin.sig" "$(cat "$work/signed/k.b64")" \
  > /dev/null || fail "the bundled quillgate refused what the bundled quillgate-sign signed"
"$bundle/quillgate-verify" --key-file "$work/signed/k.txt" --expect-file update.bin \
  "$work/signed/update.bin" "$work/signed/update.bin.sig" > /dev/null ||
  fail "the bundled quillgate-verify refused what the bundled quillgate-sign signed"

step "the packages installed and removed"
if [[ ${CI:-} == true && $EUID == 0 ]]; then
  packages=()
  for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
    ! dpkg-query -W -f='${Status}' "${packages[-1]}" 2> /dev/null | grep -q 'install ok installed' ||
      fail "a ${packages[-1]} package is installed already; not replacing it"
  done
  installed=("${packages[@]}")
  DEBIAN_FRONTEND=noninteractive apt_locked apt-get install -y -q "${debs[@]}" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
  dpkg --verify "${packages[@]}" || fail "the installed files differ from the packages"
  check_tool_example "$work" /usr/bin/quillgate
  [[ $(man -w quillgate) == /usr/share/man/man1/quillgate.1.gz ]] ||
    fail "man does not find the installed page"
  cmake -S examples/embed -B "$work/embed" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$work/embed.log" 2>&1 &&
    cmake --build "$work/embed" >> "$work/embed.log" 2>&1 ||
    { cat "$work/embed.log" >&2; fail "examples/embed did not build against /usr"; }
  # shellcheck disable=SC2046  # the flags are words
  g++ -std=c++23 examples/embed/embed.cpp $(pkg-config --cflags --libs quillgate) -o "$work/embed-pc"
  for embed in "$work/embed/embed" "$work/embed-pc"; do
    check_library_example "$work" "$embed"
  done
  DEBIAN_FRONTEND=noninteractive apt_locked apt-get remove -y -q "${installed[@]}" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get remove failed"; }
  installed=()
  [[ ! -e /usr/bin/quillgate ]] || fail "/usr/bin/quillgate is still there after the removal"
else
  echo "skipped: installing the packages needs root and CI=true"
fi

echo "check-release: all release checks passed"
