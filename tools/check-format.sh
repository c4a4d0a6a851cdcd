#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is formatted as .clang-format says (clang-format-19),
# and names each one that is not, with the changes formatting would make. Skipped: generated
# files (their first line says "do not edit"; their generator writes them), and the files listed
# in tools/format-pending.txt, which were there before the format was adopted and are
# formatted in one pass.
# Usage: tools/check-format.sh          check
#        tools/check-format.sh --fix    format every file in place, those pending included, and
#                                       empty the pending list
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
require_commands clang-format-19
pending=tools/format-pending.txt

fix=false
[[ ${1:-} == --fix ]] && fix=true

files=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue  # deleted in the tree, not yet in the index
  head -n 1 "$file" | grep -q 'do not edit' && continue
  if ! $fix && [[ -f $pending ]] && grep -qxF "$file" "$pending"; then
    continue
  fi
  files+=("$file")
done < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp')

if $fix; then
  clang-format-19 -i "${files[@]}"
  [[ -f $pending ]] && sed -i '/^[^#]/d' "$pending"
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi

unformatted=0
for file in "${files[@]}"; do
  if ! clang-format-19 "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - >&2; then
    unformatted=$((unformatted + 1))
  fi
done
((unformatted == 0)) ||
  fail "$unformatted of ${#files[@]} files are not formatted; tools/check-format.sh --fix formats them"
echo "check-format: ${#files[@]} files formatted as .clang-format says"
