#!/bin/bash
# Compiler launcher of tools/build_time.sh: runs the compile command and, when
# ZORV_TU_CPU_LOG names a file, appends the command's CPU time (user plus system, in
# seconds) and its output file to it. On a loaded machine a step's wall time in Ninja's log
# says little about its own cost; its CPU time does.
if [ -z "$ZORV_TU_CPU_LOG" ] || [ ! -x /usr/bin/time ]; then
  exec "$@"
fi
out=?
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
times=$(mktemp)
/usr/bin/time -f "%U %S" -o "$times" "$@"
rc=$?
tail -n 1 "$times" | awk -v out="$out" '{ printf "%.2f\t%s\n", $1 + $2, out }' >>"$ZORV_TU_CPU_LOG"
rm -f "$times"
exit $rc
