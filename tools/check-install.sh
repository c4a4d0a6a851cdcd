#!/usr/bin/env bash
# Checks what the project installs, as a user of the tool and an updater that links the library
# would meet it:
#   - `cmake --install` into a staging prefix lays out exactly the expected files;
#   - every public header compiles on its own;
#   - the installed tool verifies the shipped example, links only the C and C++ runtime and is
#     hardened (tools/check-hardening.sh);
#   - the CMake package and the pkg-config file name the licence;
#   - examples/embed builds against the staging prefix with find_package, and with pkg-config,
#     and verifies the example through the library; the README's embedding code is its code;
#   - the man page renders without warnings.
# The Debian packages and the tarball are checked by tools/check-release.sh.
# Usage: tools/check-install.sh [build-dir]   (default build/release, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
build=${1:-build/release}
make_work_dir install

require_build "$build"
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)

# Everything that is installed, relative to the prefix; nothing else may be (no test support,
# no fixture signer, no private header).
expected_files() {
  cat <<EOF | sort
bin/quillgate
bin/quillgate-verify
include/quillgate.h
include/quillgate/blake2b.hpp
include/quillgate/error.hpp
include/quillgate/io_error.hpp
include/quillgate/public_key.hpp
include/quillgate/quillgate.hpp
include/quillgate/signature.hpp
include/quillgate/stream_verifier.hpp
include/quillgate/trusted_key_set.hpp
$libdir/cmake/quillgate/quillgateConfig.cmake
$libdir/cmake/quillgate/quillgateConfigVersion.cmake
$libdir/cmake/quillgate/quillgateTargets-release.cmake
$libdir/cmake/quillgate/quillgateTargets.cmake
$libdir/libquillgate.a
$libdir/libquillgate.so
$libdir/libquillgate.so.0
$libdir/libquillgate.so.$version
$libdir/pkgconfig/quillgate-c.pc
$libdir/pkgconfig/quillgate.pc
share/doc/quillgate/LICENSE
share/man/man1/quillgate-verify.1
share/man/man1/quillgate.1
EOF
}

# build_embed <build-dir> [cmake args...]: examples/embed through find_package(quillgate).
build_embed() {
  local dir=$1
  shift
  cmake -S examples/embed -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > "$dir.log" 2>&1 &&
    cmake --build "$dir" >> "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "examples/embed did not build"; }
}

step "cmake --install into a staging prefix"
stage=$work/stage
cmake --install "$build" --prefix "$stage" > /dev/null
diff <(expected_files) <(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
  fail "the staging prefix holds other files than expected (< expected, > installed)"

step "each public header compiles on its own"
for header in "$stage"/include/quillgate/*.hpp; do
  echo "#include <quillgate/$(basename "$header")>" |
    g++ -std=c++23 -Wall -Wextra -Wpedantic -Wconversion -Werror -fsyntax-only \
      -I"$stage/include" -x c++ - || fail "$header does not compile on its own"
done

step "the installed programs"
check_tool_example "$work" "$stage/bin/quillgate"
"$stage/bin/quillgate-verify" --key-file examples/update.pub.b64 examples/update.bin \
  examples/update.bin.sig || fail "quillgate-verify refused the example"
for program in quillgate quillgate-verify; do
  needed=$(readelf -d "$stage/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  # A release program is linked statically and needs nothing at all.
  [[ $needed == "" ||
     $needed == "libc.so.6 libgcc_s.so.1 libm.so.6 libstdc++.so.6 " ||
     $needed == "libc.so.6 libgcc_s.so.1 libstdc++.so.6 " ]] ||
    fail "$program needs more than the C++ runtime: $needed"
  tools/check-hardening.sh "$stage/bin/$program"
done

step "the licence in the CMake package and the pkg-config file"
cmp -s LICENSE "$stage/share/doc/quillgate/LICENSE" || fail "the installed LICENSE differs"
grep -qx 'License: ISC' "$stage/$libdir/pkgconfig/quillgate.pc" || fail "quillgate.pc names no licence"
mkdir -p "$work/licence"
cat > "$work/licence/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(licence LANGUAGES CXX)
find_package(quillgate REQUIRED)
get_target_property(target_licence quillgate::quillgate LICENSE)
if(NOT quillgate_LICENSE STREQUAL "ISC" OR NOT target_licence STREQUAL "ISC")
  message(FATAL_ERROR "licence: '${quillgate_LICENSE}', target '${target_licence}'")
endif()
EOF
cmake -S "$work/licence" -B "$work/licence/build" -DCMAKE_PREFIX_PATH="$stage" > "$work/licence.log" 2>&1 ||
  { cat "$work/licence.log" >&2; fail "the CMake package does not name the licence ISC"; }

step "examples/embed with find_package against the staging prefix"
build_embed "$work/embed" -DCMAKE_PREFIX_PATH="$stage"
check_library_example "$work" "$work/embed/embed"

step "examples/embed with pkg-config against the staging prefix"
flags=$(PKG_CONFIG_PATH="$stage/$libdir/pkgconfig" pkg-config --cflags --libs quillgate)
[[ $(PKG_CONFIG_PATH="$stage/$libdir/pkgconfig" pkg-config --modversion quillgate) == "$version" ]] ||
  fail "quillgate.pc does not say version $version"
# shellcheck disable=SC2086  # the flags are words
g++ -std=c++23 -Wall -Wextra -Werror examples/embed/embed.cpp $flags -o "$work/embed-pc"
check_library_example "$work" "$work/embed-pc"

step "the README's embedding code is the example's"
python3 - examples/embed/embed.cpp README.md <<'EOF'
import sys
source = open(sys.argv[1]).read().splitlines()
start = next(i for i, line in enumerate(source) if line.startswith("std::expected<void, quillgate::Error> verify("))
end = source.index("}", start)
block = "\n".join(("    " + line).rstrip() for line in source[start:end + 1])
if block not in open(sys.argv[2]).read():
    sys.exit("README.md does not show the verify function of examples/embed/embed.cpp as it is")
EOF

step "the man pages render without warnings"
for page in quillgate quillgate-verify; do
  for render in "groff -man -Tutf8 -ww -z $stage/share/man/man1/$page.1" \
                "man --warnings -l $stage/share/man/man1/$page.1"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 $render 2>&1 > /dev/null) || fail "$render failed"
    [[ -z $warnings ]] || { echo "$warnings" >&2; fail "$render warned"; }
  done
done

echo "check-install: all packaging checks passed"
