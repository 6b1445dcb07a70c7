#!/bin/sh
# Runs `zorv run FILE` with fusion on and with both fusion passes off; the two runs must print
# the same standard output and standard error and end with the same status. When fusion
# leaves the program's final Core as it was, the runs cannot differ and are skipped.
# Usage: fusion_differential.sh ZORV FILE
zorv=$1
file=$2
cd "$(dirname "$file")" || exit 2
input=/dev/null
[ -f "${file%.zorv}.in" ] && input="${file%.zorv}.in"
core_on=$(env -u ZORV_NO_COMP_FUSE -u ZORV_NO_FUSE_GENERAL "$zorv" show-core "$file" 2>&1)
core_off=$(ZORV_NO_COMP_FUSE=1 ZORV_NO_FUSE_GENERAL=1 "$zorv" show-core "$file" 2>&1)
[ "$core_on" = "$core_off" ] && exit 0
on=$(env -u ZORV_NO_COMP_FUSE -u ZORV_NO_FUSE_GENERAL "$zorv" run "$file" < "$input" 2>&1; echo "status $?")
off=$(ZORV_NO_COMP_FUSE=1 ZORV_NO_FUSE_GENERAL=1 "$zorv" run "$file" < "$input" 2>&1; echo "status $?")
[ "$on" = "$off" ] && exit 0
echo "fusion changes what $file prints:"
printf '%s\n' "$off" > "${TMPDIR:-/tmp}/fusion_off.$$"
printf '%s\n' "$on" | diff "${TMPDIR:-/tmp}/fusion_off.$$" - | head -20
rm -f "${TMPDIR:-/tmp}/fusion_off.$$"
exit 1
