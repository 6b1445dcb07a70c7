#!/bin/sh
# run_failure.sh UNIT-TOOL TEST.c OUT-PREFIX HARNESS-FLAGS LIBS CASE TEXT
# Builds the failure fixture once per prefix, then expects CASE to exit with status 1 and
# TEXT on standard error.
set -e
tool=$1 test=$2 out=$3 harness=$4 libs=$5 case=$6 text=$7
if [ ! -x "$out" ] || [ "$test" -nt "$out" ] || [ "$tool" -nt "$out" ]; then
  # shellcheck disable=SC2086
  "$tool" $harness "$test" > "$out.$$.c"
  # shellcheck disable=SC2086
  gcc -std=gnu11 -O2 -g -Wall -Wextra -Werror "$out.$$.c" -o "$out.$$" $libs
  mv "$out.$$" "$out"
  rm -f "$out.$$.c"
fi
exec sh "$(dirname "$0")/expect_failure.sh" 1 "$text" "$out" "$case"
