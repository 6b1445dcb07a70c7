#!/bin/sh
# regen.sh ZORV [NAME...]: writes NAME.expected from `zorv run NAME.zorv`, run like the C
# twins (a fresh temporary directory, also TMPDIR, the variables of NAME.env, an 8 MiB
# stack, no input). The
# interpreter's source excerpt under a run-time error (the "-->" line and the numbered
# gutter lines) is left out: a compiled program prints the message alone. Review the
# result as a diff.
set -e
zorv=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- $(cd "$here" && ls *.zorv | sed 's/\.zorv$//')
for name in "$@"; do
  dir=$(mktemp -d)
  vars=
  [ -f "$here/$name.env" ] && vars=$(cat "$here/$name.env")
  set +e
  (cd "$dir" && ulimit -s 8192 && TMPDIR="$dir" env $vars "$zorv" run "$here/$name.zorv" >"$dir.out" 2>"$dir.err" </dev/null)
  status=$?
  set -e
  grep -v -e '^ *--> ' -e '^ *[0-9]* *|' "$dir.err" > "$dir.err2" || true
  sh "$here/expect.sh" "$status" "$dir.out" "$dir.err2" > "$here/$name.expected"
  chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir" "$dir.out" "$dir.err" "$dir.err2"
done
