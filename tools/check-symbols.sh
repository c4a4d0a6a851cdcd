#!/usr/bin/env bash
# Checks the binary interface of the shared library: the dynamic symbols it defines must be
# exactly those of src/capi/libquillgate.symbols (name@@version node), and those must be exactly
# the functions that include/quillgate.h declares. An accidental export, a lost function or a
# declared function without an export fails, with the difference shown.
# Usage: tools/check-symbols.sh <path to libquillgate.so.0>
# After a deliberate change of the interface, write the list anew with
#   tools/check-symbols.sh --print <library> > src/capi/libquillgate.symbols
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

print_only=false
if [[ ${1:-} == --print ]]; then
  print_only=true
  shift
fi
library=${1:?usage: tools/check-symbols.sh [--print] <libquillgate.so.0>}
list=src/capi/libquillgate.symbols

# Every defined dynamic symbol but the version node's own entry, as name@@version.
exported() {
  nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | LC_ALL=C sort
}

if $print_only; then
  exported
  exit 0
fi

status=0
if ! diff -u --label "$list (checked in)" --label "$library (exported)" \
     <(grep -v '^#' "$list" | LC_ALL=C sort) <(exported); then
  complain "the library exports other symbols than $list lists"
  status=1
fi
# The header's functions: every name followed by '(' on a declaration line.
if ! diff -u --label "include/quillgate.h (declared)" --label "$list (listed)" \
     <(grep -oE '\bquillgate_[a-z0-9_]+\(' include/quillgate.h | tr -d '(' | LC_ALL=C sort -u) \
     <(grep -v '^#' "$list" | sed 's/@.*//' | LC_ALL=C sort -u); then
  complain "$list and the functions of include/quillgate.h differ"
  status=1
fi
[[ $status == 0 ]] && echo "check-symbols: $(grep -vc '^#' "$list") symbols, as listed"
exit $status
