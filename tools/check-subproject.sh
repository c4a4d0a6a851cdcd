#!/usr/bin/env bash
# Checks quillgate as an updater's build meets it:
#   - added to a small consumer project that names no build type, with add_subdirectory (built
#     with another compiler than the CI presets pin, clang++-19 when present, and asking for the
#     programs with QUILLGATE_BUILD_PROGRAMS) and with FetchContent (from a file:// clone of this
#     checkout's HEAD, offline), it builds the libraries, and the programs only when asked: no
#     test, fuzz or bench target, no test dependency (GoogleTest,
#     OpenSSL, Google Benchmark and pkg-config are made unfindable), and no -Werror; the
#     consumer links quillgate::quillgate and verifies the example through it;
#   - the consumer's compile_commands.json shows quillgate's sources optimised, and the
#     consumer's own source compiled with none of quillgate's settings (no definition, no -f,
#     -O or -W option: only the include directory and the C++23 standard that the headers need);
#   - the installed library and headers hold no test seam and no tool-only helper: `nm -C` of
#     libquillgate.a names nothing of the tests or of the tool's namespace, and the installed
#     headers name no test seam, none of the tool's rendering helpers and no unchecked
#     signature check.
# Usage: tools/check-subproject.sh [build-dir]   (default build/release, built beforehand; it
# is installed into a scratch prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source_dir=$PWD
build=${1:-build/release}
make_work_dir subproject

require_build "$build"
clang=$(command -v clang++-19 || command -v c++)

# consumer <name> <compiler> <how quillgate is added (CMake lines)> <programs: yes/no>:
# configures and builds a consumer project without a build type, in $work/<name>, and checks its
# build.
consumer() {
  local name=$1 compiler=$2 adding=$3 programs=$4
  local project=$work/$name
  local build=$project/build
  step "$name: a consumer project without a build type, built with $compiler"
  mkdir "$project"
  cp examples/embed/embed.cpp "$project/updater.cpp"
  cat > "$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(updater LANGUAGES CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
$adding
add_executable(updater updater.cpp)
target_link_libraries(updater PRIVATE quillgate::quillgate)
CMAKE
  cmake -S "$project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    > "$project/configure.log" 2>&1 ||
    { cat "$project/configure.log" >&2; fail "$name: the consumer did not configure"; }
  # The signing side is off in a consumer's build unless it asks, and the configure step says so.
  grep -q 'quillgate: the signing side (quillgate-sign, libquillgate-sign) is off: quillgate is a subproject' \
    "$project/configure.log" || fail "$name: the configure step does not say why the signing side is off"
  cmake --build "$build" > "$project/build.log" 2>&1 ||
    { cat "$project/build.log" >&2; fail "$name: the consumer did not build"; }

  # Every target the consumer's build knows, the ones it does not build by default included.
  local targets unwanted
  targets=$(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')
  unwanted=$(grep -E '(^|/)(test_|replay_|fuzz_|bench_|ed25519_verify_loop|quillgate-sign-fixture|quillgate-dynamic|libquillgate_test_support|libquillgate_fuzz_oracle)' <<< "$targets" || true)
  [[ -z $unwanted ]] || fail "$name: the consumer's build holds test, fuzz or bench targets: $unwanted"
  grep -q '/src/libquillgate\.a$' <<< "$targets" || fail "$name: no libquillgate.a in the consumer's build"
  local built_programs
  built_programs=$(grep -E '/src/(quillgate|verify/quillgate-verify)$' <<< "$targets" || true)
  if [[ $programs == yes ]]; then
    [[ $(wc -l <<< "$built_programs") == 2 ]] || fail "$name: the programs were asked for, found: $built_programs"
  else
    [[ -z $built_programs ]] || fail "$name: the consumer's build holds the programs: $built_programs"
  fi
  if grep -q -- '-Werror' <<< "$(ninja -C "$build" -t commands all)"; then
    fail "$name: the consumer's build compiles with -Werror"
  fi

  python3 - "$build/compile_commands.json" "$project/updater.cpp" <<'PY' || fail "$name: see above"
import json, shlex, sys
commands = json.load(open(sys.argv[1]))
own = [c for c in commands if c["file"] == sys.argv[2]]
library = [c for c in commands if "/src/crypto/" in c["file"]]
if len(own) != 1 or not library:
    sys.exit(f"compile_commands.json: {len(own)} commands for the consumer's own source, "
             f"{len(library)} for quillgate's curve and hash sources")
for command in library:
    levels = [word for word in shlex.split(command["command"]) if word.startswith("-O")]
    if not levels or levels[-1] in ("-O0", "-Og"):
        sys.exit(f"{command['file']} is compiled unoptimised: {command['command']}")
# The consumer gave no flags: anything but the include path and the standard came from quillgate.
words = shlex.split(own[0]["command"])[1:]
leaked = [w for w in words if w.startswith(("-D", "-U", "-O", "-f", "-W", "-m", "-g"))]
if leaked:
    sys.exit(f"quillgate's settings reach the consumer's own source: {' '.join(leaked)}")
print(f"{len(library)} library sources optimised; the consumer's own source: {' '.join(words)}")
PY
  check_library_example "$work" "$build/updater"
}

consumer add_subdirectory "$clang" "set(QUILLGATE_BUILD_PROGRAMS ON CACHE BOOL \"\")
add_subdirectory(\"$source_dir\" quillgate)" yes

# FetchContent clones what is committed; the add_subdirectory consumer above builds the tree as
# it is.
if git diff --quiet HEAD 2> /dev/null; then :; else
  echo "note: the tree has uncommitted changes; FetchContent builds HEAD without them"
fi
consumer FetchContent c++ "include(FetchContent)
FetchContent_Declare(quillgate GIT_REPOSITORY \"file://$source_dir\" GIT_TAG $(git rev-parse HEAD))
FetchContent_MakeAvailable(quillgate)" no

step "no test seam or tool-only helper in the installed library and headers"
stage=$work/stage
cmake --install "$build" --prefix "$stage" > /dev/null
library=$(find "$stage" -name libquillgate.a)
[[ -n $library ]] || fail "no libquillgate.a installed"
symbols=$(nm -C --defined-only "$library" | grep -E 'quillgate::tool::' || true)
[[ -z $symbols ]] || fail "libquillgate.a defines tool symbols: $symbols"
mapfile -t archives < <(find "$stage" -name 'libquillgate*.a')
check_no_test_seams "$stage/include" "${archives[@]}"
names=$(grep -rnE 'TestAccess|for_testing|debug_quoted|os_error_message|verify_ed25519|quillgate::tool' \
          "$stage/include" || true)
[[ -z $names ]] || fail "the installed headers name test seams or tool helpers: $names"

echo "check-subproject: all checks passed"
