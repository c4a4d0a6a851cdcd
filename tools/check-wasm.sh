#!/usr/bin/env bash
# The WebAssembly module and the JavaScript package: builds the module, the npm tarball and the
# web page (the wasm preset), checks that the library preset builds no tool code, installs the
# tests' npm packages (playwright-core, from the npm registry only: tests/js/package-lock.json),
# then runs node --test on tests/js: the shared tables and the API in Node.js, the tarball
# installed offline into an empty project, the module's exports against libquillgate.symbols,
# and the tables and the web page in Debian's Chromium. Screenshots: build/wasm/js/artifacts.
# Needs the packages of tools/packages.txt (clang-19, lld-19, wasi-libc, the wasm32 libc++,
# chromium) and Node.js 18 or later with npm.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

command -v node > /dev/null && command -v npm > /dev/null || fail "Node.js and npm are needed"

step "wasm build: the module, the npm tarball and the web page"
# As the README shows it.
cmake --preset wasm && cmake --build --preset wasm

step "the library preset builds no tool code"
# In a tree of its own: another stage may be building build/library at the same time.
cmake --preset library -B build/library-no-tools > /dev/null
if ninja -C build/library-no-tools -t targets all | grep -q 'quillgate_tool'; then
  fail "the library preset builds quillgate_tool"
fi

step "the tests' npm packages"
(cd tests/js && npm ci --no-audit --no-fund --ignore-scripts --registry=https://registry.npmjs.org/ > /dev/null)

step "node --test tests/js (Node.js $(node --version), Chromium $(chromium --version 2> /dev/null | awk '{print $2}'))"
node --test tests/js/
