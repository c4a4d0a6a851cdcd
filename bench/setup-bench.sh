#!/usr/bin/env bash
# Sets up the benchmarks on a new machine: installs the packages of tools/packages.txt and
# bench/packages.txt when run as root (or stops at once with the apt-get line), then
# builds what bench/bench-tool.sh runs: the release tool with the fixture signer, and the bench
# preset. Then: bench/bench-tool.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
tools/ensure-packages.sh tools/packages.txt bench/packages.txt
step "the release tool and the fixture signer"
cmake --preset release > /dev/null
cmake --build --preset release --target quillgate quillgate-dynamic quillgate-sign-fixture
step "the bench preset"
cmake --preset bench > /dev/null
cmake --build --preset bench
