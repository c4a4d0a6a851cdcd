#!/usr/bin/env bash
# Checks what the project installs, as a user of the tool and an updater that links the library
# would meet it, for each build given (a release build with tests, the `tool` preset's build of
# the tool and the libraries, the `library` preset's build without the programs):
#   - `cmake --install` into a staging prefix works and lays out exactly the expected files;
#   - every public header compiles on its own; the installed headers hold none of the tool's
#     failure report (its I/O error kinds, its errno table) and nothing that only tests and
#     benchmarks use, and the installed libquillgate.a defines none of their functions;
#   - the installed programs (where the build has them) verify the shipped example, link only
#     the C and C++ runtime and are hardened (tools/check-hardening.sh); their man pages render
#     without warnings;
#   - the CMake package and the pkg-config file name the licence;
#   - the consumers build against the staging prefix and verify the example through the
#     library: examples/embed (C++) with find_package and with pkg-config; examples/c with
#     find_package and with pkg-config, each linked to libquillgate.so.0 and statically; the
#     shared ones run without LD_LIBRARY_PATH (CMake's run path, the one quillgate-c.pc adds,
#     which is <prefix>/lib itself: they run with lib/pkgconfig gone too); the .pc files give
#     plain, normalised paths;
#   - the Python package installs offline (the build's wheel, with the library bundled, by pip
#     into a virtual environment), imports from there, says the project's version, runs
#     examples/python on the plain and on the encoded texts, and passes its tests (python/tests);
#   - the README's embedding code is examples/embed's.
# The Debian packages and the tarball are checked by tools/check-release.sh.
# Usage: tools/check-install.sh [build-dir...]   (default build/release, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
(($#)) || set -- build/release
for build in "$@"; do require_build "$build"; done
make_work_dir install

# Everything that is installed, relative to the prefix; nothing else may be (no test support,
# no fixture signer, no private header). The programs and their man pages only where built.
expected_files() {
  {
    cat <<EOF
include/quillgate.h
include/quillgate/blake2b.hpp
include/quillgate/error.hpp
include/quillgate/policy.hpp
include/quillgate/public_key.hpp
include/quillgate/quillgate.hpp
include/quillgate/signature.hpp
include/quillgate/stream_verifier.hpp
include/quillgate/trusted_comment.hpp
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
EOF
    [[ $with_programs == OFF ]] ||
      printf '%s\n' bin/quillgate bin/quillgate-verify share/man/man1/quillgate.1 \
        share/man/man1/quillgate-verify.1
    if [[ $with_signing == ON ]]; then
      printf '%s\n' include/quillgate/sign.hpp include/quillgate_sign.h \
        "$libdir/cmake/quillgate/quillgateSignTargets-release.cmake" \
        "$libdir/cmake/quillgate/quillgateSignTargets.cmake" "$libdir/libquillgate-sign.a" \
        "$libdir/libquillgate-sign.so" "$libdir/libquillgate-sign.so.0" \
        "$libdir/libquillgate-sign.so.$version" "$libdir/pkgconfig/quillgate-sign.pc"
      [[ $with_programs == OFF ]] ||
        printf '%s\n' bin/quillgate-sign share/man/man1/quillgate-sign.1
    fi
  } | sort
}

# build_example <source-dir> <build-dir> [cmake args...]: an example through find_package(quillgate).
build_example() {
  local source=$1 dir=$2
  shift 2
  { cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" &&
    cmake --build "$dir"; } > "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "$source did not build"; }
}

# linked_statically <program>: the program needs no libquillgate at run time.
linked_statically() {
  if readelf -d "$1" | grep -q 'NEEDED.*\[libquillgate'; then fail "$1 needs libquillgate at run time"; fi
}

# The words that give the tool's failure report away: its I/O error kinds (but OutOfMemory,
# which is also a kind of the library's Error) and the errno values of its table, read from the
# tool's own header so that the check follows it, and its functions. (IoError alone is also a
# kind of the library's Error.)
report_words=$(
  sed -n '/^enum class IoErrorKind/,/^};/p' src/bin/io_error.hpp | grep -oE '\b[A-Z][A-Za-z]+\b' |
    grep -vx OutOfMemory
  sed -n '/ERRNO_KINDS/,/^});/p' src/bin/io_error.hpp | grep -oE '\bE[A-Z0-9]+\b'
  echo ERRNO_KINDS debug_quoted from_os raw_os_error cerrno 'errno\.h')
# The functions of the tests' and benchmarks' BLAKE2b seam (but `name`, which Error also has),
# and the tests' access to a hasher's members.
seam_functions=$(grep -oE '\b[a-z_]+\(' src/crypto/blake2b_seam.hpp | tr -d '(' | grep -vx name | sort -u)
[[ -n $report_words && -n $seam_functions ]] || fail "found no words to look for in the sources"

# check_library_api_only <stage>: the installed headers name nothing of the tool's failure
# report or of a test seam, and the installed libquillgate.a defines none of their functions.
check_library_api_only() {
  local stage=$1 forbidden
  # shellcheck disable=SC2086  # the names are words
  forbidden=$(printf '%s\n' $report_words $seam_functions Blake2bTestAccess | sort -u | paste -sd '|')
  local archives=("$stage/$libdir/libquillgate.a")
  [[ ! -f $stage/$libdir/libquillgate-sign.a ]] || archives+=("$stage/$libdir/libquillgate-sign.a")
  check_no_test_seams "$stage/include" "${archives[@]}"
  if grep -rnwE "$forbidden" "$stage/include"; then
    fail "the installed headers hold the words above, of the tool's failure report or of a test seam"
  fi
  # shellcheck disable=SC2086
  if nm -C --defined-only "$stage/$libdir/libquillgate.a" 2>/dev/null |
       grep -E " (quillgate::tool::|quillgate::blake2b::($(echo $seam_functions | tr ' ' '|'))\()"; then
    fail "libquillgate.a defines the functions above, of the tool or of a test seam"
  fi
}

# check_build <build-dir>: every check on an install of that build.
check_build() {
  local build=$1
  local stage=$work/stage-${build//\//-}
  version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
  libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)
  with_programs=$(cache_value "$build" QUILLGATE_BUILD_PROGRAMS)
  with_signing=$(cache_value "$build" QUILLGATE_SIGNING)
  echo "=== the install of $build"

  step "cmake --install into a staging prefix"
  cmake --install "$build" --prefix "$stage" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install $build failed"; }
  diff <(expected_files) <(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
    fail "the staging prefix holds other files than expected (< expected, > installed)"

  step "each public header compiles on its own"
  for header in "$stage"/include/quillgate/*.hpp; do
    echo "#include <quillgate/$(basename "$header")>" |
      g++ -std=c++23 -Wall -Wextra -Wpedantic -Wconversion -Werror -fsyntax-only \
        -I"$stage/include" -x c++ - || fail "$header does not compile on its own"
  done

  step "the installed headers and library hold the library's API only"
  check_library_api_only "$stage"

  if [[ $with_programs != OFF ]]; then
    step "the installed programs"
    check_tool_example "$work" "$stage/bin/quillgate"
    "$stage/bin/quillgate-verify" --key-file examples/update.pub.b64 examples/update.bin \
      examples/update.bin.sig || fail "quillgate-verify refused the example"
    local program needed
    for program in quillgate quillgate-verify; do
      needed=$(readelf -d "$stage/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
      # A release program is linked statically and needs nothing at all.
      [[ $needed == "" ||
         $needed == "libc.so.6 libgcc_s.so.1 libm.so.6 libstdc++.so.6 " ||
         $needed == "libc.so.6 libgcc_s.so.1 libstdc++.so.6 " ]] ||
        fail "$program needs more than the C++ runtime: $needed"
      tools/check-hardening.sh "$stage/bin/$program"
    done

    if [[ $with_signing == ON ]]; then
      step "the installed quillgate-sign signs what the installed quillgate verifies"
      mkdir -p "$work/signed"
      cp examples/update.bin "$work/signed/"
      rm -f "$work/signed/k."*
      "$stage/bin/quillgate-sign" generate --secret-key "$work/signed/k.sec" \
        --public-key "$work/signed/k" --unencrypted || fail "quillgate-sign could not make a key"
      "$stage/bin/quillgate-sign" sign --secret-key "$work/signed/k.sec" "$work/signed/update.bin" ||
        fail "quillgate-sign could not sign"
      "$stage/bin/quillgate" "$work/signed/update.bin" "$work/signed/update.bin.sig" \
        "$(cat "$work/signed/k.b64")" > /dev/null || fail "quillgate refused what quillgate-sign signed"
      # The README's pipeline: an encrypted key, the passphrase from the environment, the
      # shipped payload and a 512 MiB one signed in one run, each verified by quillgate and
      # refused once a byte of it changed.
      step "the README's signing pipeline on the example and on 512 MiB"
      rm -f "$work/signed/"*.sig* "$work/signed/r."*
      truncate -s 512M "$work/signed/big.bin"
      printf 'end' >> "$work/signed/big.bin"
      QUILLGATE_CHECK_PASSPHRASE='correct horse' "$stage/bin/quillgate-sign" generate \
        --secret-key "$work/signed/r.sec" --public-key "$work/signed/r" \
        --passphrase-env QUILLGATE_CHECK_PASSPHRASE || fail "quillgate-sign could not make an encrypted key"
      QUILLGATE_CHECK_PASSPHRASE='correct horse' "$stage/bin/quillgate-sign" sign \
        --secret-key "$work/signed/r.sec" --passphrase-env QUILLGATE_CHECK_PASSPHRASE \
        "$work/signed/update.bin" "$work/signed/big.bin" || fail "quillgate-sign could not sign both payloads"
      local signed
      for signed in update.bin big.bin; do
        "$stage/bin/quillgate" "$work/signed/$signed" "$work/signed/$signed.sig" \
          "$(cat "$work/signed/r.b64")" > /dev/null || fail "quillgate refused $signed as signed"
        printf 'X' | dd of="$work/signed/$signed" bs=1 seek=10 conv=notrunc status=none
        ! "$stage/bin/quillgate" "$work/signed/$signed" "$work/signed/$signed.sig" \
          "$(cat "$work/signed/r.b64")" > /dev/null 2>&1 || fail "quillgate accepted $signed changed"
      done
      rm -f "$work/signed/big.bin"
      tools/check-hardening.sh "$stage/bin/quillgate-sign"
    fi

    step "the man pages render without warnings"
    local page render warnings
    local pages=(quillgate quillgate-verify)
    [[ $with_signing != ON ]] || pages+=(quillgate-sign)
    for page in "${pages[@]}"; do
      for render in "groff -man -Tutf8 -ww -z $stage/share/man/man1/$page.1" \
                    "man --warnings -l $stage/share/man/man1/$page.1"; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 $render 2>&1 > /dev/null) || fail "$render failed"
        [[ -z $warnings ]] || { echo "$warnings" >&2; fail "$render warned"; }
      done
    done
  fi

  step "the licence in the CMake package and the pkg-config file"
  cmp -s LICENSE "$stage/share/doc/quillgate/LICENSE" || fail "the installed LICENSE differs"
  grep -qx 'License: ISC' "$stage/$libdir/pkgconfig/quillgate.pc" || fail "quillgate.pc names no licence"
  rm -rf "$work/licence" && mkdir "$work/licence"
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

  step "examples/embed (C++) with find_package and with pkg-config"
  rm -rf "$work/embed"
  build_example examples/embed "$work/embed" -DCMAKE_PREFIX_PATH="$stage"
  check_library_example "$work" "$work/embed/embed"
  export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
  [[ $(pkg-config --modversion quillgate) == "$version" ]] ||
    fail "quillgate.pc does not say version $version"
  # shellcheck disable=SC2046  # the flags are words
  g++ -std=c++23 -Wall -Wextra -Werror examples/embed/embed.cpp $(pkg-config --cflags --libs quillgate) \
    -o "$work/embed-pc"
  check_library_example "$work" "$work/embed-pc"

  step "examples/c with pkg-config, shared (found through the .pc file's run path) and static"
  local strict_c=(gcc -std=c99 -Wall -Wextra -pedantic -Werror)
  # shellcheck disable=SC2046
  "${strict_c[@]}" examples/c/verify.c $(pkg-config --cflags --libs quillgate-c) -o "$work/verify-pc"
  readelf -d "$work/verify-pc" | grep -q 'NEEDED.*\[libquillgate\.so\.0\]' ||
    fail "the shared C example does not need libquillgate.so.0"
  check_library_example "$work" env -u LD_LIBRARY_PATH "$work/verify-pc"
  # shellcheck disable=SC2046
  "${strict_c[@]}" -static examples/c/verify.c $(pkg-config --cflags --static --libs quillgate-c) \
    -o "$work/verify-pc-static"
  linked_statically "$work/verify-pc-static"
  check_library_example "$work" "$work/verify-pc-static"
  # Plain, normalised paths: a run path to <prefix>/lib itself, so that a runtime image without
  # lib/pkgconfig still runs the program, and nothing that pkg-config could not filter.
  local flags
  flags=$(pkg-config --cflags --libs quillgate-c quillgate)
  [[ $flags != *'/..'* && $flags != *'/./'* && $flags == *"-Wl,-rpath,$stage/$libdir"* ]] ||
    fail "the .pc files give paths that are not plain: $flags"
  mv "$stage/$libdir/pkgconfig" "$work/pkgconfig-away"
  check_library_example "$work" env -u LD_LIBRARY_PATH "$work/verify-pc"
  mv "$work/pkgconfig-away" "$stage/$libdir/pkgconfig"
  unset PKG_CONFIG_PATH

  step "examples/c with find_package, shared and static"
  local static
  for static in OFF ON; do
    rm -rf "$work/example-c-$static"
    build_example examples/c "$work/example-c-$static" -DCMAKE_PREFIX_PATH="$stage" \
      -DQUILLGATE_STATIC=$static
    check_library_example "$work" env -u LD_LIBRARY_PATH "$work/example-c-$static/verify"
  done
  linked_statically "$work/example-c-ON/verify"

  step "the Python package: the build's wheel, in a virtual environment"
  # Offline, with pip alone (no setuptools); Debian's Python, whose site packages hold pytest.
  # The README's own commands, with each python3 of the machine, are tools/check-documented.sh's.
  local venv=$work/venv
  rm -rf "$venv"
  [[ -d $build/python ]] || fail "$build made no Python wheel ($build/python)"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install --no-index --find-links "$build/python" --quiet quillgate \
    > "$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; fail "pip could not install the wheel of $build"; }
  [[ $("$venv/bin/python" -c 'import quillgate; print(quillgate.__version__, quillgate.library_version())') == "$version $version" ]] ||
    fail "the Python package's __version__ or its library's version is not $version"
  local module
  module=$(cd / && env -u LD_LIBRARY_PATH -u QUILLGATE_LIBRARY "$venv/bin/python" -c \
    'import quillgate, quillgate._capi as c; print(quillgate.__file__, c.load().path)')
  [[ $module == "$venv"/lib/python3*/site-packages/quillgate/__init__.py\ "$venv"/*/quillgate/libquillgate.so.0 ]] ||
    fail "the installed package is not the one imported, or does not load its bundled library: $module"
  check_library_example "$work" env -u LD_LIBRARY_PATH "$venv/bin/python" examples/python/verify.py
  env -u LD_LIBRARY_PATH "$venv/bin/python" examples/python/verify.py examples/update.bin \
    examples/update.bin.sig examples/update.pub.b64 > /dev/null ||
    fail "examples/python refused the encoded forms of the example"
  env -u LD_LIBRARY_PATH "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests ||
    fail "the Python package's tests failed"
}

step "the README's embedding code is the example's"
python3 - examples/embed/embed.cpp README.md <<'EOF'
import re, sys
source = open(sys.argv[1]).read().splitlines()
start = next(i for i, line in enumerate(source) if re.match(r"std::expected<.*> verify\(", line))
end = source.index("}", start)
block = "\n".join(("    " + line).rstrip() for line in source[start:end + 1])
if block not in open(sys.argv[2]).read():
    sys.exit("README.md does not show the verify function of examples/embed/embed.cpp as it is")
EOF

for build in "$@"; do check_build "$build"; done

echo "check-install: all packaging checks passed"
