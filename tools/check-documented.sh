#!/usr/bin/env bash
# Runs what the documents show, taken from the documents themselves, and checks what they say
# against what is built, so that neither can drift from the other:
#   - the README's Python install (the block after <!-- python-install -->), run as written from
#     a fresh clone of HEAD, with the machine's python3 first on PATH and then with Debian's
#     /usr/bin/python3 where that is another: the package installs offline, says the project's
#     version and verifies the example;
#   - `pip install ./python`, which the README shows too, builds the package without a library;
#   - the README's FetchContent snippet, as written but for the repository URL (this checkout's,
#     as file://), configures a consumer: the pin it shows exists;
#   - the signing recipe of the README (step 3) and of docs/signing.md, run as written under the
#     usual umask 022 with the build's quillgate-sign: the secret key file is 0600 while it
#     exists, the signatures are 0644, and quillgate verifies them;
#   - the man pages' SEE ALSO name the other two programs; docs/CONTRIBUTING.md's package table
#     names every package of packaging/deb/control, and its layout table every folder of src/
#     and every public header; the quillgate package's description names every program it
#     holds; the README's install table covers every file that the build installs.
# The python/README.md install and test commands are run as written too.
# Usage: tools/check-documented.sh [build-dir]   (default build/release, built beforehand, with
# the signing side)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source_dir=$PWD
build=${1:-build/release}
require_build "$build"
[[ $(cache_value "$build" QUILLGATE_SIGNING) == ON ]] || fail "$build has no quillgate-sign"
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
make_work_dir documented
# The builds below share the machine: as many compile jobs as the CI allows.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# block <file> <first line>: the indented block that starts with the line (its indentation
# removed), or, when the line is a marker of its own (<!-- ... -->), the indented block after it.
block() {
  python3 - "$@" <<'EOF'
import sys
lines = open(sys.argv[1]).read().split("\n")
first = sys.argv[2]
# A command is looked for in the code only (indented, or inside a fence), never in the prose
# around it, which may name it too.
in_fence = False
code = []
for line in lines:
    if line.startswith("```"):
        in_fence = not in_fence
        code.append(False)
    else:
        code.append(in_fence or line.startswith("    "))
try:
    start = next(i for i, line in enumerate(lines) if line.strip() == first.strip()
                 or (not first.startswith("<!--") and code[i] and first in line))
except StopIteration:
    sys.exit(f"{sys.argv[1]}: no line {first!r}")
if first.startswith("<!--"):
    start += 1
    while not lines[start].strip():
        start += 1
fenced = lines[start - 1].startswith("```")
out = []
for line in lines[start:]:
    if fenced:
        if line.startswith("```"):
            break
        out.append(line)
    elif line.startswith("    "):
        out.append(line[4:])
    else:
        break
print("\n".join(out))
EOF
}

step "the README's and python/README.md's Python install, as written, from a fresh clone"
git clone -q "file://$source_dir" "$work/clone"
for document in README.md python/README.md; do
  python_block=$(block "$document" '<!-- python-install -->')
  [[ $python_block == *"pip install"* ]] || fail "$document: the Python install block holds no pip install"
  pythons=("$(command -v python3)")
  [[ ${pythons[0]} -ef /usr/bin/python3 || ! -x /usr/bin/python3 ]] || pythons+=(/usr/bin/python3)
  for i in "${!pythons[@]}"; do
    python=${pythons[$i]}
    # This python3 first on PATH, as on a machine where it is the python3.
    mkdir -p "$work/path-$i" && ln -sf "$python" "$work/path-$i/python3"
    echo "-- with $python ($("$python" --version))"
    rm -rf "$work/clone/venv"
    (cd "$work/clone" && PATH="$work/path-$i:$PATH" bash -euo pipefail -c "$python_block") \
      > "$work/python.log" 2>&1 || { cat "$work/python.log" >&2; fail "$document: the Python install failed with $python"; }
    got=$(cd / && env -u QUILLGATE_LIBRARY "$work/clone/venv/bin/python" -c \
      'import quillgate; print(quillgate.__version__, quillgate.library_version())')
    [[ $got == "$version $version" ]] || fail "with $python the package says version '$got', not $version"
    [[ $python_block != *verify.py* ]] || grep -q 'verified' "$work/python.log" ||
      { cat "$work/python.log" >&2; fail "$document: the example did not verify"; }
  done
done
step "pip install ./python, as the README says, builds the package alone"
(cd "$work/clone" && rm -rf venv && python3 -m venv venv && venv/bin/pip install ./python) \
  > "$work/source-install.log" 2>&1 || { cat "$work/source-install.log" >&2; fail "pip install ./python failed"; }
got=$(cd / && "$work/clone/venv/bin/python" -c 'import quillgate, os; print(quillgate.__version__,
    os.path.exists(os.path.join(os.path.dirname(quillgate.__file__), "libquillgate.so.0")))')
[[ $got == "$version False" ]] || fail "pip install ./python gave a package of version and library: $got"
step "python/README.md's test run, as written"
(cd "$work/clone" && bash -euo pipefail -c "$(block python/README.md '<!-- python-tests -->')") \
  > "$work/python-tests.log" 2>&1 || { cat "$work/python-tests.log" >&2; fail "python/README.md: the tests failed"; }

step "the README's FetchContent snippet, as written, configures a consumer"
fetch_block=$(block README.md 'include(FetchContent)')
[[ $fetch_block == *GIT_TAG* ]] || fail "README.md: the FetchContent snippet pins nothing"
mkdir "$work/fetch"
cp examples/embed/embed.cpp "$work/fetch/updater.cpp"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(updater LANGUAGES CXX)'
  echo 'add_executable(updater updater.cpp)'
  # The one change: this checkout's repository in place of the example's URL.
  sed -E "s|GIT_REPOSITORY [^ )]+|GIT_REPOSITORY \"file://$source_dir\"|" <<< "$fetch_block"
} > "$work/fetch/CMakeLists.txt"
cmake -S "$work/fetch" -B "$work/fetch/build" -G Ninja > "$work/fetch.log" 2>&1 ||
  { cat "$work/fetch/CMakeLists.txt" "$work/fetch.log" >&2; fail "the README's FetchContent snippet does not configure"; }

step "the signing recipes, as written: a 0600 secret, signatures readable by all"
programs_dir=$PWD/$build/src
real_sign=$programs_dir/quillgate-sign
passphrase='correct horse battery'
for document in README.md docs/signing.md; do
  if [[ $document == README.md ]]; then
    # The block goes on with the next steps: the recipe ends with its check.
    recipe=$(block README.md 'umask 077 &&' | sed '/^quillgate dist/q')
  else
    recipe=$(block docs/signing.md 'umask 077')
  fi
  [[ $recipe == *"quillgate-sign sign"* ]] || fail "$document: no signing recipe found"
  dir=$work/sign-${document//\//-}
  mkdir -p "$dir/dist" "$dir/bin"
  cp examples/update.bin "$dir/dist/"
  RELEASE_PASSPHRASE=$passphrase "$real_sign" generate --secret-key "$dir/key.sec" \
    --public-key "$dir/release" --passphrase-env RELEASE_PASSPHRASE > /dev/null
  # quillgate-sign as the recipe calls it, noting the secret key file's mode on the way.
  cat > "$dir/bin/quillgate-sign" <<EOF
#!/bin/sh
stat -c %a release.sec > "$dir/secret-mode"
exec "$real_sign" "\$@"
EOF
  chmod +x "$dir/bin/quillgate-sign"
  (cd "$dir" && umask 022 && RELEASE_KEY=$(cat key.sec) RELEASE_PASSPHRASE=$passphrase \
     PATH="$dir/bin:$programs_dir:$PATH" bash -euo pipefail -c "$recipe") > "$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; fail "$document: the signing recipe failed"; }
  [[ $(cat "$dir/secret-mode") == 600 ]] || fail "$document: release.sec was $(cat "$dir/secret-mode"), not 600"
  [[ ! -e $dir/release.sec ]] || fail "$document: the recipe leaves release.sec behind"
  for signature in update.bin.sig update.bin.sig.txt; do
    mode=$(stat -c %a "$dir/dist/$signature")
    [[ $mode == 644 ]] || fail "$document: dist/$signature is $mode, not 644: a web server cannot serve it"
  done
done

step "the man pages' SEE ALSO, the package table and the install table"
programs=(quillgate quillgate-verify quillgate-sign)
for page in "${programs[@]}"; do
  see_also=$(sed -n '/^\.SH "*SEE ALSO/,/^\.SH/p' "man/$page.1" | sed 's/\\-/-/g')
  for other in "${programs[@]}"; do
    [[ $other == "$page" || $see_also == *".BR $other (1)"* ]] ||
      fail "man/$page.1: SEE ALSO does not name $other(1)"
  done
done
for package in $(sed -n 's/^Package: //p' packaging/deb/control); do
  grep -q "^| \`$package\` |" docs/CONTRIBUTING.md ||
    fail "docs/CONTRIBUTING.md: the package table lacks $package, which packaging/deb/control builds"
done
for dir in src/*/; do
  grep -q "^| \`$dir\` |" docs/CONTRIBUTING.md || fail "docs/CONTRIBUTING.md: the layout table lacks $dir"
done
for header in include/*.h include/quillgate/*.hpp; do
  grep -q "^| \`include/.*\`$(basename "$header")\`" docs/CONTRIBUTING.md ||
    fail "docs/CONTRIBUTING.md: the layout table lacks $header"
done
cmake --install "$build" --prefix "$work/stage" > /dev/null
# The quillgate package's description names every program it holds (all but quillgate-sign's).
description=$(sed -n '/^Package: quillgate$/,/^$/p' packaging/deb/control)
for program in "$work/stage/bin/"*; do
  program=$(basename "$program")
  [[ $program == quillgate-sign || $description == *"$program"* ]] ||
    fail "packaging/deb/control: the quillgate package's description does not name $program"
done
python3 - README.md "$work/stage" "$(cache_value "$build" CMAKE_INSTALL_LIBDIR)" <<'EOF'
import fnmatch, os, re, sys
readme, stage, libdir = sys.argv[1:]
lines = open(readme).read().split("\n")
start = lines.index("| Installed | What it is |")
rows = []
for line in lines[start + 2:]:
    if not line.startswith("|"):
        break
    rows.append(line.split("|")[1])
patterns = [p.replace("lib/", libdir + "/", 1) if p.startswith("lib/") else p
            for row in rows for p in re.findall(r"`([^`]+)`", row)]
missing = []
for root, _, files in os.walk(stage):
    for name in files:
        path = os.path.relpath(os.path.join(root, name), stage)
        # The shared libraries' link-time name and their versioned file go with the soname.
        path = re.sub(r"\.so(\.\d+)*$", ".so.0", path)
        if not any(fnmatch.fnmatch(path, p) or (p.endswith("/") and path.startswith(p))
                   for p in patterns):
            missing.append(path)
if missing:
    sys.exit("README.md: the install table does not name " + ", ".join(sorted(set(missing))))
EOF

echo "check-documented: the documents' commands work as written and say what is built"
