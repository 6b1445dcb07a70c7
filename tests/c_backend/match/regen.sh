#!/bin/sh
# regen.sh BUILD-DIR: rewrites the cmatch-dump goldens in expected/ from the tool in BUILD-DIR.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$1
root=$(cd "$here/../../.." && pwd)
mkdir -p "$here/expected"
for program in "$here"/*.zorv "$root"/bench/programs/*.zorv; do
  name=$(basename "$program" .zorv)
  for mem in boehm rc; do
    python3 "$here/check.py" regen "$build/tools/cmatch-dump" "$build/tools/c-runtime-unit" "$mem" "$program" \
      "$here/expected/$name.$mem.out"
  done
done
