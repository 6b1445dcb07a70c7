#!/bin/sh
# run_effect.sh UNIT-TOOL CASE.c OUT-PREFIX HARNESS-FLAGS CFLAGS LIBS [WRAPPER]
# Builds the C twin of an effects case (kit.h beside this script) and runs it in a fresh
# temporary directory (also its TMPDIR, unless CASE.env sets variables of its own) under an
# 8 MiB stack; its standard output, standard error and exit status, written as expect.sh
# writes them, must equal CASE.expected.
set -e
tool=$1 test=$2 out=$3 harness=$4 cflags=$5 libs=$6 wrapper=$7
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2086
"$tool" $harness "$test" > "$out.c"
# shellcheck disable=SC2086
gcc -std=gnu11 -O2 -g -Wall -Wextra -Werror -I"$here" $cflags "$out.c" -o "$out" $libs
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
vars=
[ -f "${test%.c}.env" ] && vars=$(cat "${test%.c}.env")
# valgrind keeps its own files in TMPDIR: a case that sets variables runs without it.
[ -n "$vars" ] && wrapper=
set +e
case "$wrapper" in
  valgrind)
    (cd "$dir" && ulimit -s 8192 && TMPDIR="$dir" env $vars valgrind -q --error-exitcode=99 --leak-check=full \
      --errors-for-leak-kinds=definite --show-leak-kinds=definite "$out" >"$out.stdout" 2>"$out.stderr" </dev/null) ;;
  *)
    (cd "$dir" && ulimit -s 8192 && TMPDIR="$dir" env $vars "$out" >"$out.stdout" 2>"$out.stderr" </dev/null) ;;
esac
status=$?
set -e
sh "$here/effects/expect.sh" "$status" "$out.stdout" "$out.stderr" > "$out.got"
diff -u "${test%.c}.expected" "$out.got"
