#!/usr/bin/env bash
# Builds the Debian packages as Debian policy wants them, from a build of its own: the tool
# linked dynamically (PIE, hardened), the library and its .pc file under the multiarch library
# directory, each package with its copyright and changelog, the Depends computed by
# dpkg-shlibdeps, the architecture that of the build's compiler. One package per stanza of
# packaging/deb/control, each holding the CMake install component of the same name:
#   quillgate         the tool, its manual page
#   libquillgate0     the C interface's shared library libquillgate.so.0
#   libquillgate-dev  the headers, libquillgate.a, the link-time libquillgate.so, the CMake
#                     package, quillgate.pc and quillgate-c.pc
#   quillgate-sign, libquillgate-sign0, libquillgate-sign-dev
#                     the signing program, its shared library libquillgate-sign.so.0 and its
#                     development files (libsodium's; only these three depend on it)
# The packages are reproducible: two runs from the same commit give byte-identical files.
# Usage: tools/make-deb.sh [output-dir] [cmake arguments...]   (default build/deb; the build
#   tree beside it, in <output-dir>-build)
#   e.g. tools/make-deb.sh build/deb-arm64 -DCMAKE_TOOLCHAIN_FILE=...  (a cross build needs the
#   target's libc6 and libstdc++6 known to dpkg for dpkg-shlibdeps)
# Prints the paths of the packages it made, one a line, on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source tools/release-env.sh
out=$(realpath -m "${1:-build/deb}")
shift $(($# ? 1 : 0))
meta=packaging/deb
# The exported functions of each shared library, by soname, for its symbols file.
declare -A symbols_lists=(
  [libquillgate.so.0]=src/capi/libquillgate.symbols
  [libquillgate-sign.so.0]=src/sign/libquillgate-sign.symbols
)
build=$out-build

mkdir -p "$out"
release_configure "$build" -DQUILLGATE_STATIC_TOOL=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build "$build" > "$out/build.log" 2>&1 || { cat "$out/build.log" >&2; fail "build failed"; }

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[[ $(dpkg-parsechangelog -l $meta/changelog -SVersion) == "$version" ]] ||
  fail "$meta/changelog does not start with version $version"
# With CMAKE_INSTALL_PREFIX=/usr, GNUInstallDirs gives the multiarch directory lib/<triplet>.
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)
triplet=${libdir#lib/}
[[ $libdir == lib/*-* ]] ||
  fail "the build has no multiarch library directory (CMAKE_INSTALL_LIBDIR is '$libdir')"
DEB_HOST_ARCH=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2> /dev/null)
export DEB_HOST_ARCH
strip=$(cache_value "$build" CMAKE_STRIP)

# dpkg-gencontrol and dpkg-shlibdeps work in a source tree's debian/ folder.
work=$out/debian-meta
rm -rf "$work" "$out"/*.deb
mkdir -p "$work/debian"
cp $meta/control $meta/changelog "$work/debian/"
: > "$work/debian/files"

is_elf() { [[ $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]; }

packages=$(sed -n 's/^Package: *//p' $meta/control)
# A build without libsodium (QUILLGATE_SIGNING=OFF, as the cross builds are) makes no signing
# packages.
if [[ $(cache_value "$build" QUILLGATE_SIGNING) != ON ]]; then
  packages=$(grep -v sign <<< "$packages")
fi
for package in $packages; do
  root=$out/root/$package
  rm -rf "$root"
  DESTDIR=$root cmake --install "$build" --component "$package" > /dev/null
  [[ -d $root/usr ]] || fail "the install component $package is empty"
  doc=$root/usr/share/doc/$package
  # The copyright file holds the licence; the doc folder is the package's own.
  rm -rf "$root/usr/share/doc/quillgate"
  install -D -m 644 $meta/copyright "$doc/copyright"
  gzip -9n < $meta/changelog > "$doc/changelog.gz"
  if [[ -f $meta/$package.lintian-overrides ]]; then
    install -D -m 644 "$meta/$package.lintian-overrides" \
      "$root/usr/share/lintian/overrides/$package"
  fi
  find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2> /dev/null || true

  # Strip as Debian's helpers do; the archives keep their symbols, the programs and shared
  # libraries only what the loader needs.
  elves=()
  while IFS= read -r -d '' file; do
    case $file in
      *.a) "$strip" --strip-debug --remove-section=.comment --remove-section=.note \
             --enable-deterministic-archives "$file" ;;
      *) if is_elf "$file"; then
           "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
           elves+=("$file")
         fi ;;
    esac
  done < <(find "$root" -type f -print0 | sort -z)

  mkdir -p "$root/DEBIAN"
  # A shared library gets its shlibs entry and the ldconfig trigger.
  for library in "$root"/usr/lib/"$triplet"/lib*.so.*; do
    [[ -f $library && ! -L $library ]] || continue
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname =~ ^(lib.*)\.so\.([0-9]+)$ ]] || fail "$library: unexpected soname '$soname'"
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $package (>= $version)" >> "$root/DEBIAN/shlibs"
    echo "activate-noawait ldconfig" > "$root/DEBIAN/triggers"
    # The symbols file: every function of the C interface, exported since this version.
    { echo "$soname ${BASH_REMATCH[1]}${BASH_REMATCH[2]} #MINVER#"
      sed -n 's/^\([a-z_0-9]*\)@@\(QUILLGATE_[A-Z_]*[0-9]*\)$/ \1@\2 '"$version"'/p' \
        "${symbols_lists[$soname]}"
    } > "$root/DEBIAN/symbols"
  done

  rm -f "$work/debian/substvars"
  if ((${#elves[@]})); then
    (cd "$work" && dpkg-shlibdeps -Tdebian/substvars "${elves[@]}")
  fi
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  chmod 755 "$root"/usr/bin/* 2> /dev/null || true
  (cd "$work" && dpkg-gencontrol -p"$package" -P"$root" -Tdebian/substvars)
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
     xargs -0 -r md5sum) > "$root/DEBIAN/md5sums"
  chmod 644 "$root"/DEBIAN/*
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out" > /dev/null
done
ls "$out"/*.deb
