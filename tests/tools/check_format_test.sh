#!/usr/bin/env bash
# tools/check-format.sh in a scratch repository: a tree whose files are formatted passes, and one
# unformatted file fails the check and is shown as its diff, while a file marked generated and a
# file listed as pending are passed over.
# Usage: check_format_test.sh <project source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/src"
cp "$source_dir/tools/check-format.sh" "$source_dir/tools/lib.sh" "$work/tools/"
cp "$source_dir/.clang-format" "$work/"
printf 'int main() { return 0; }\n' > "$work/src/formatted.cpp"
printf '// generated: do not edit\nint  generated( ){return 0;}\n' > "$work/src/generated.hpp"
printf 'int  pending( ){return 0;}\n' > "$work/src/pending.cpp"
printf 'src/pending.cpp\n' > "$work/tools/format-pending.txt"
git -C "$work" init -q
git -C "$work" add -A

bash "$work/tools/check-format.sh" > "$work/out" 2>&1 ||
  { cat "$work/out"; echo "FAIL: a formatted tree did not pass"; exit 1; }
grep -q '^check-format: 1 files formatted' "$work/out" ||
  { cat "$work/out"; echo "FAIL: the generated or the pending file was checked"; exit 1; }

printf 'int  main( ){return 0;}\n' > "$work/src/unformatted.cpp"
git -C "$work" add -A
if bash "$work/tools/check-format.sh" > "$work/out" 2>&1; then
  cat "$work/out"; echo "FAIL: an unformatted file passed"; exit 1
fi
grep -q '^+int main() { return 0; }$' "$work/out" &&
  grep -q '^check-format: 1 of 2 files are not formatted' "$work/out" ||
  { cat "$work/out"; echo "FAIL: the unformatted file was not shown as its diff"; exit 1; }
echo "check-format: passes a formatted tree, refuses and shows an unformatted file"
