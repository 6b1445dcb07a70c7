#!/bin/sh
# regen.sh BUILD-DIR: rewrites the loop-plan-dump goldens in expected/ from the tool in BUILD-DIR.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$1
root=$(cd "$here/../../.." && pwd)
mkdir -p "$here/expected"
for program in "$here"/*.zorv $(grep -lw while "$root"/bench/programs/*.zorv "$root"/tests/cli/cases/*.zorv 2>/dev/null); do
  name=$(basename "$program" .zorv)
  python3 "$here/check.py" regen "$build/tools/loop-plan-dump" "$program" "$here/expected/$name.out"
done
python3 "$here/check.py" regen "$build/tools/loop-plan-dump" "$here/counted.zorv" "$here/expected/counted.no_int_lanes.out" --no-int-lanes
python3 "$here/check.py" regen "$build/tools/loop-plan-dump" "$here/arrays.zorv" "$here/expected/arrays.rc.out" --rc
