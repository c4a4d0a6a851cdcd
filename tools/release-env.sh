# shellcheck shell=bash
# Sourced by the release scripts (make-deb.sh, make-tarball.sh), after lib.sh: what makes their output depend
# on the sources alone.
#   - SOURCE_DATE_EPOCH, the time stamp of every file in a package or tarball: taken from the
#     environment when set (check-release.sh sets it for its copies of the tree), else
#     the last commit's time, else, outside a git checkout, the Debian changelog's date;
#   - a fixed locale, time zone and umask, so that sorting, dates and modes do not follow the
#     caller's.
# It also gives release_configure, which configures a tool-and-library build (no tests) for a
# release artefact.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$PWD" log -1 --format=%ct 2> /dev/null ||
                      dpkg-parsechangelog -l packaging/deb/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

# release_configure <build-dir> [cmake arguments...]
release_configure() {
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  shift
  cmake -S "$PWD" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLGATE_TESTS=OFF \
    -DQUILLGATE_HARDENING=ON "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; fail "configuring $dir failed"; }
}
