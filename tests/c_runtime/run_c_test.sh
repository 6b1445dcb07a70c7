#!/bin/sh
# run_c_test.sh UNIT-TOOL TEST.c OUT-PREFIX HARNESS-FLAGS CFLAGS LIBS [WRAPPER]
# Assembles TEST.c into a unit, compiles it warning-free with gcc and runs it (under
# valgrind when WRAPPER is "valgrind": no error and nothing definitely lost). The test
# gets "--quick" under valgrind, where it shrinks its largest sizes.
set -e
tool=$1 test=$2 out=$3 harness=$4 cflags=$5 libs=$6 wrapper=$7
# shellcheck disable=SC2086
"$tool" $harness "$test" > "$out.c"
# shellcheck disable=SC2086
gcc -std=gnu11 -O2 -g -Wall -Wextra -Werror $cflags "$out.c" -o "$out" $libs
case "$wrapper" in
  valgrind)
    exec valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      --show-leak-kinds=definite "$out" --quick ;;
  *)
    exec "$out" ;;
esac
