#!/usr/bin/env bash
# Builds and runs every test: the release build, the packaging checks on it (install, the
# embedding example, the man page, the Debian package), then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release
tools/check-install.sh build/release
cmake --workflow --preset asan-ubsan
