#!/usr/bin/env bash
# Checks that a program is built hardened: hardening-check (devscripts) must pass every line,
# and where its way of looking cannot see a property, the property is checked in the file
# directly and that one line is waived:
#   - hardening-check reads PIE from a PHDR program header, and the stack protector from the
#     C library functions a program imports. A static PIE has neither (it has no loader and
#     imports nothing), so for it the file must be an ELF of type DYN flagged PIE without an
#     interpreter, and the project's own functions must call __stack_chk_fail.
#   - hardening-check's control-flow line wants the x86 IBT/SHSTK property, which the linker
#     sets only when every object linked in has it. Where the C library's start files lack it
#     (Debian 12's do, so /bin/ls fails that line too) no program can have it; there, and on
#     other CPUs, the line is waived and, on x86, every function of the project's own must begin
#     with its endbr64 landing pad (-fcf-protection).
# The symbol checks read the symbol table; for a stripped program, pass its unstripped twin too.
# Usage: tools/check-hardening.sh <program> [<unstripped twin>]
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
program=$1
symbols=${2:-$1}
fail_prefix="check-hardening: $program"  # read by fail

[[ -f $program && -f $symbols ]] || fail "no such file"
waive=()
header=$(readelf -hlW "$program")
machine=$(sed -n 's/^ *Machine: *//p' <<< "$header")
static=false
grep -q '^ *INTERP ' <<< "$header" || static=true

# The project's own functions: everything in the quillgate namespace, and main.
own_functions() {
  nm --defined-only "$symbols" |
    awk '$2 ~ /^[Tt]$/ && ($3 ~ /^_ZNK?9quillgate/ || $3 == "main") {print $3}'
}
[[ -n $(own_functions) ]] || fail "no symbol table in $symbols; pass the unstripped program too"
disassembly=$(objdump -d --no-show-raw-insn "$symbols")

if $static; then
  [[ $(sed -n 's/^ *Type: *//p' <<< "$(readelf -hW "$program")") == DYN* ]] ||
    fail "the static program is not position independent (ELF type is not DYN)"
  readelf -dW "$program" | grep -q 'FLAGS_1.*PIE' || fail "the static program is not flagged PIE"
  callers=$(awk '/^[0-9a-f]+ <.*>:$/ {f = $2} /call.*<__stack_chk_fail(_local)?>/ {print f}' \
              <<< "$disassembly" | grep -c 'quillgate' || true)
  ((callers > 0)) || fail "no function of the project's calls __stack_chk_fail"
  echo "$program: static PIE, $callers of the project's functions check their stack canary"
  waive+=(--nopie --nostackprotector)
fi

if ! readelf -nW "$program" | grep -q 'x86 feature: IBT, SHSTK'; then
  start_file=$(${CXX:-c++} -print-file-name=Scrt1.o)
  if [[ $machine == *X86-64* || $machine == *80386* ]]; then
    readelf -nW "$start_file" | grep -q 'x86 feature: IBT' &&
      fail "no IBT/SHSTK property, although the C library's start files have it"
    # Every function of the project's own with external linkage starts with its landing pad
    # (local functions whose address is never taken are only called directly, and get none).
    global_functions=$(nm --defined-only "$symbols" | awk '$2 == "T" {print $3}')
    missing=$(awk '
      /^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3); first = 1; next}
      first && NF > 1 {first = 0; if ($2 !~ /^endbr(64|32)$/) print name}
    ' <<< "$disassembly" | grep -E '^_ZNK?9quillgate|^main$' |
      grep -Fxf <(echo "$global_functions") || true)
    [[ -z $missing ]] || fail "functions without an endbr landing pad: $(head -3 <<< "$missing")"
    echo "$program: the C library's start files have no IBT/SHSTK property, so no program" \
         "linked with them has; every function of the project's starts with endbr"
  else
    echo "$program: no control-flow property check for $machine"
  fi
  waive+=(--nocfprotection)
fi

hardening-check "${waive[@]}" "$program" || fail "hardening-check failed"
