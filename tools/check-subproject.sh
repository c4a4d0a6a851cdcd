#!/usr/bin/env bash
# Checks quillgate as an updater's build meets it:
#   - added with add_subdirectory to a small consumer project (built with another compiler than
#     the CI presets pin, clang++-19 when present), it builds the library and the tool only: no
#     test, fuzz or bench target, no test dependency (GoogleTest, OpenSSL, Google Benchmark and
#     pkg-config are made unfindable), and no -Werror; the consumer links quillgate::quillgate
#     and verifies the example through it;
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
compiler=$(command -v clang++-19 || command -v c++)

step "add_subdirectory in a consumer project, built with $compiler"
mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(updater LANGUAGES CXX)
add_subdirectory("$source_dir" quillgate)
add_executable(updater "$source_dir/examples/embed/embed.cpp")
target_link_libraries(updater PRIVATE quillgate::quillgate)
CMAKE
consumer=$work/consumer/build
cmake -S "$work/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the consumer did not configure"; }
cmake --build "$consumer" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the consumer did not build"; }

# Every target the consumer's build knows, the ones it does not build by default included.
targets=$(ninja -C "$consumer" -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')
unwanted=$(grep -E '(^|/)(test_|replay_|fuzz_|bench_|ed25519_verify_loop|quillgate-sign-fixture|quillgate-dynamic|libquillgate_test_support|libquillgate_fuzz_oracle)' <<< "$targets" || true)
[[ -z $unwanted ]] || fail "the consumer's build holds test, fuzz or bench targets: $unwanted"
grep -q '^quillgate/src/libquillgate\.a$' <<< "$targets" || fail "no libquillgate.a in the consumer's build"
if ninja -C "$consumer" -t commands all | grep -q -- '-Werror'; then
  fail "the consumer's build compiles with -Werror"
fi
check_library_example "$work" "$consumer/updater"

step "no test seam or tool-only helper in the installed library and headers"
stage=$work/stage
cmake --install "$build" --prefix "$stage" > /dev/null
library=$(find "$stage" -name libquillgate.a)
[[ -n $library ]] || fail "no libquillgate.a installed"
symbols=$(nm -C --defined-only "$library" | grep -E 'TestAccess|blake2b_members|quillgate::tool::|quillgate::test::' || true)
[[ -z $symbols ]] || fail "libquillgate.a defines test or tool symbols: $symbols"
names=$(grep -rnE 'TestAccess|for_testing|debug_quoted|os_error_message|verify_ed25519|quillgate::tool' \
          "$stage/include" || true)
[[ -z $names ]] || fail "the installed headers name test seams or tool helpers: $names"

echo "check-subproject: all checks passed"
