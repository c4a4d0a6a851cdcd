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

# The files still pending, read once.
declare -A is_pending=()
if ! $fix && [[ -f $pending ]]; then
  while IFS= read -r file; do is_pending[$file]=1; done < "$pending"
fi
files=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue  # deleted in the tree, not yet in the index
  first_line=""
  IFS= read -r first_line < "$file" || true
  [[ $first_line == *'do not edit'* ]] && continue
  [[ -n ${is_pending[$file]:-} ]] && continue
  files+=("$file")
done < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp')
((${#files[@]})) || fail "no C or C++ file to check"

if $fix; then
  clang-format-19 -i "${files[@]}"
  [[ -f $pending ]] && sed -i '/^[^#]/d' "$pending"
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi

# One clang-format for every file: when all are formatted, as they should be, that is the whole
# check, and one start in place of one for each file.
if clang-format-19 --dry-run -Werror "${files[@]}" 2> /dev/null; then
  echo "check-format: ${#files[@]} files formatted as .clang-format says"
  exit 0
fi
# Otherwise each file's change, as a diff.
unformatted=0
for file in "${files[@]}"; do
  if ! clang-format-19 "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - >&2; then
    unformatted=$((unformatted + 1))
  fi
done
((unformatted == 0)) ||
  fail "$unformatted of ${#files[@]} files are not formatted; tools/check-format.sh --fix formats them"
echo "check-format: ${#files[@]} files formatted as .clang-format says"
