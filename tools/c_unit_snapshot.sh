#!/bin/sh
# c_unit_snapshot.sh C_DUMP OUT_DIR [JOBS]: the translation unit (`c-dump FILE --unit`) of every
# tracked .zorv file of the repository under rc and lxr, one file per program and strategy,
# with the exit status and standard error beside it. Run it with the c-dump of two versions of
# the generator and `diff -r` the two directories: a change meant to keep the output must leave
# them identical. JOBS (default 2) programs are dumped at once.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 C_DUMP OUT_DIR [JOBS]" >&2; exit 2; }
dump=$(realpath "$1")
out=$2
jobs=${3:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(realpath "$out")
cd "$root"
git ls-files '*.zorv' | while read -r f; do
  for mem in rc lxr; do printf '%s %s\n' "$f" "$mem"; done
done | xargs -P "$jobs" -L 1 sh -c '
  out=$1; f=$2; mem=$3; base=$(printf "%s" "$f" | tr / _)
  st=0
  timeout 120 "$0" "$f" --unit --mem "$mem" >"$out/$base.$mem.c" 2>"$out/$base.$mem.err" || st=$?
  echo "$st" >"$out/$base.$mem.status"
' "$dump" "$out"
echo "$(ls "$out" | grep -c '\.c$') units in $out"
