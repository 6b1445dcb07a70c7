#!/bin/sh
# run_stack.sh UNIT-TOOL TEST.c OUT-PREFIX HARNESS-FLAGS CFLAGS LIBS MODE STATUS TEXT
# Builds the stack fixture and runs MODE under an 8 MiB stack: the exit status must be
# STATUS, standard error must contain TEXT (when not empty) and standard output must not
# show a release.
set -e
tool=$1 test=$2 out=$3 harness=$4 cflags=$5 libs=$6 mode=$7 want=$8 text=$9
# shellcheck disable=SC2086
"$tool" $harness "$test" > "$out.c"
# shellcheck disable=SC2086
gcc -std=gnu11 -O2 -g -Wall -Wextra -Werror $cflags "$out.c" -o "$out" $libs
set +e
(ulimit -s 8192 && exec "$out" "$mode") >"$out.stdout" 2>"$out.stderr"
got=$?
set -e
if [ "$got" != "$want" ]; then echo "exit status $got, expected $want"; cat "$out.stderr"; exit 1; fi
if [ -n "$text" ] && ! grep -qF "$text" "$out.stderr"; then echo "stderr lacks: $text"; cat "$out.stderr"; exit 1; fi
if grep -q release "$out.stdout"; then echo "a release ran"; exit 1; fi
exit 0
