#!/bin/sh
# levels_agree.sh ZORV SOURCE_DIR WORK_DIR SHARD COUNT
#
# Runs every .zorv program of the source tree (lib, examples, tests, bench, fuzz) with
# `zorv run` at the four optimisation levels (unoptimised through ZORV_NO_OPT=1, --opt size,
# the default, --opt speed) and checks that standard output, standard error and exit status
# are the same at every level as at the default one. Programs read an empty standard input
# and get no arguments, except under tests/programs/ and bench/programs/: there a program
# with a sibling NAME.in reads it, and one with a sibling NAME.out must print exactly that
# at every level and exit 0, or with the status that a sibling NAME.status holds. A program
# whose default run ends in an internal failure (status 70), a limit of at_level.sh's bounded
# (124 or 152) or another signal (129 to 192) fails the test: only the programs of the list of slow ones below are skipped.
# This run takes the programs whose rank in the sorted list is SHARD modulo COUNT (SHARD
# from 0).
#
# Each program is then compiled by `zorv build-js` and run by node, three times: as is, with
# ZORV_JS_NO_FORCE_ELIDE=1 and with ZORV_JS_NO_VAR_FORCE_ELIDE=1. Each of these runs must
# print the same standard output, end with the same exit status and write the same first line
# of standard error (its compile-time warnings and errors, or its run-time error) as the
# default level. A program with nothing to run (no `main`) is not compiled to JavaScript.
#
# Each run gets an empty working directory and home of its own, so a program that writes
# files leaves the source tree alone and no personal setting applies.
set -u
zorv=$1 src=$2 work=$3 shard=$4 count=$5
# CPU seconds per run; the slowest program checked takes some 12 s unoptimised.
per_run=120

# Programs too slow to run four times here, one a line: "PATH -- why". Most benchmarks are
# sized for timing; the times are those of their slowest level on a busy 8-core machine.
slow='
bench/c_tail/mutual4.zorv -- 10^7 mutual tail calls sized for compiled C; unoptimised, its pending accumulator additions pass the call-depth limit after 30 s
bench/c_tail/tail_loop.zorv -- 10^8 turns sized for compiled C: 16 s at the default level; unoptimised it passes the call-depth limit after 30 s
bench/programs/collatz.zorv -- 230000 Collatz walks: 70 s at the default level
bench/programs/dbl_kernel.zorv -- a Double kernel sized for compiled C: 15 s at the default level on a busy machine
bench/programs/folds.zorv -- folds over a million Ints: 39 s unoptimised
bench/programs/handlers.zorv -- 8 million handled operations: 27 s unoptimised
bench/programs/loop_array.zorv -- prefix sums and a sieve over 10^7 Ints, sized for compiled C: about 70 s at the default level
bench/programs/loop_cells.zorv -- 300000 Collatz walks and gcds, sized for compiled C: about 30 s at the default level
bench/programs/nfib.zorv -- nfib 33, 11 million calls: 21 s unoptimised
bench/programs/queens.zorv -- every solution on an 11 by 11 board: 26 s unoptimised
bench/programs/show_million.zorv -- the text of a million Ints: 28 s unoptimised
bench/programs/sieve.zorv -- list filtering for the primes: 58 s unoptimised
bench/programs/sort.zorv -- merge sort of random numbers: 49 s unoptimised
bench/programs/sort_million.zorv -- List.sort on a million Ints, sized for timing build-js
bench/programs/strings.zorv -- 2.5 million texts built: 21 s unoptimised
bench/programs/word32_hash.zorv -- a Word32 hash loop sized for compiled C: 7 s at the default level; unoptimised, its pending accumulator passes the call-depth limit after 100 s
tests/c_backend/tail/closures.zorv -- 1 s at the default level, but some 75 to 110 s at --opt speed
tests/cli/cases/run_depth_limit.zorv -- 4 million nested calls (its case lowers the limit): 50 s
tests/cli/cases/run_depth_limit_fr_beginner.zorv -- the same program as run_depth_limit
tests/cli/cases/run_heap_limit.zorv -- grows its data without end (its case sets a memory limit): node has no such limit, and the default one is half of the memory
tests/cli/cases/run_heap_limit_project_fr.files/Main.zorv -- the same program as run_heap_limit
'

# Known differences between levels, one a line: "PATH LEVEL -- why", PATH relative to the
# source directory and LEVEL one of none, size, default, speed; for example
#   tests/programs/student/p01_arith.zorv speed -- what differs, and where it is being mended
# Such a run is not checked; an entry whose run agrees again fails the test, so that the
# list only ever holds open faults.
known='
tests/cli/cases/run_printed_main.files/same_runtime_error.zorv none -- unoptimised, a run-time error inside `1 + head []` is shown at `head []` (2:11-18); the optimised levels show the whole sum (2:7-18)
'

# Known differences of the JavaScript programs, one a line: "PATH VARIANT -- why", VARIANT
# one of js, js_noelide, js_novar. As above, an entry whose run agrees again fails the test.
js_known='
tests/cli/cases/build_c_unsupported.zorv js -- renderScene: zorv run prints the scene as text, the JavaScript runtime draws nothing outside a page and prints no line
tests/cli/cases/build_c_unsupported.zorv js_noelide -- renderScene: zorv run prints the scene as text, the JavaScript runtime draws nothing outside a page and prints no line
tests/cli/cases/build_c_unsupported.zorv js_novar -- renderScene: zorv run prints the scene as text, the JavaScript runtime draws nothing outside a page and prints no line
'

levels='none size default speed'
js_variants='js js_noelide js_novar'
work=$work/shard$shard
rm -rf "$work"
mkdir -p "$work"

is_known() {
  printf '%s\n' "$known" | grep -q "^$1 $2 -- "
}
is_slow() {
  printf '%s\n' "$slow" | grep -q "^$1 -- "
}

. "$(dirname "$0")/at_level.sh"

# The prepared Prelude's image is shared by the shard's runs (the first one writes it): every
# run then starts as a user's second one does. tests/prelude/image_agree.sh checks that the
# image changes no output.
cache=$work/cache

# run LEVEL FILE INPUT OUT_PREFIX: one run, its outputs in OUT_PREFIX.{out,err,status}.
run() {
  at_level "$1" run "$2" "$3" "$4" ZORV_CACHE="$cache"
}

# run_js VARIANT FILE INPUT OUT_PREFIX: `build-js`, then node on the program; the outputs
# as for run, the standard error being build-js's followed by node's.
run_js() {
  dir=$work/home
  rm -rf "$dir"
  mkdir -p "$dir"
  case $1 in
    js) js_env= ;;
    js_noelide) js_env=ZORV_JS_NO_FORCE_ELIDE=1 ;;
    js_novar) js_env=ZORV_JS_NO_VAR_FORCE_ELIDE=1 ;;
  esac
  (cd "$dir" && bounded env -u ZORV_NO_OPT -u ZORV_JS_NO_FORCE_ELIDE -u ZORV_JS_NO_VAR_FORCE_ELIDE HOME="$dir" ZORV_CACHE="$cache" $js_env \
     "$zorv" build-js "$2" > "$work/prog.js" 2> "$4.err")
  status=$?
  if [ "$status" -ne 0 ]; then
    : > "$4.out"
    echo "$status" > "$4.status"
    return
  fi
  (cd "$dir" && bounded env HOME="$dir" node "$work/prog.js" < "$3" > "$4.out" 2>> "$4.err")
  echo $? > "$4.status"
}

js_is_known() {
  printf '%s\n' "$js_known" | grep -q "^$1 $2 -- "
}

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

rank=0
programs=$(cd "$src" && find lib examples tests bench fuzz -name '*.zorv' -type f 2>/dev/null | LC_ALL=C sort)
for rel in $programs; do
  rank=$((rank + 1))
  [ $(((rank - 1) % count)) -eq "$shard" ] || continue
  file=$src/$rel
  base=${file%.zorv}
  input=/dev/null expected= expected_status=0
  if is_slow "$rel"; then
    echo "skipped $rel: too slow to run four times"
    continue
  fi
  case $rel in
    tests/programs/* | bench/programs/* | tests/js_backend/programs/*)
      [ -f "$base.in" ] && input=$base.in
      [ -f "$base.out" ] && expected=$base.out
      [ -f "$base.status" ] && expected_status=$(cat "$base.status") ;;
  esac
  run default "$file" "$input" "$work/default"
  status=$(cat "$work/default.status")
  # 70 is an internal failure, 124 and 152 the limits, 129 to 192 a signal; a program's own exit
  # status (such as 255 for `exit (0 - 1)`) is compared like any other.
  if [ "$status" -eq 70 ] || over_limit "$status" || { [ "$status" -gt 128 ] && [ "$status" -le 192 ]; }; then
    fail "$rel: its default run ends with status $status (an internal failure, a signal or more than $per_run s of CPU)"
    head -c 2000 "$work/default.err"
    continue
  fi
  for level in $levels; do
    [ "$level" = default ] || run "$level" "$file" "$input" "$work/$level"
    if [ -n "$expected" ]; then
      if ! cmp -s "$work/$level.out" "$expected" || [ "$(cat "$work/$level.status")" -ne "$expected_status" ]; then
        if is_known "$rel" "$level"; then continue; fi
        fail "$rel at level $level: not its expected output with status $expected_status (status $(cat "$work/$level.status"))"
        diff "$expected" "$work/$level.out" | head -20
        head -c 2000 "$work/$level.err"
        continue
      fi
    fi
    [ "$level" = default ] && continue
    same=yes
    for part in out err status; do
      cmp -s "$work/default.$part" "$work/$level.$part" || same=no
    done
    if is_known "$rel" "$level"; then
      [ $same = yes ] && fail "$rel at level $level agrees with the default level now: remove it from the known differences"
      continue
    fi
    if [ $same = no ]; then
      fail "$rel at level $level differs from the default level"
      over_limit "$(cat "$work/$level.status")" && echo "(its run at level $level took more than $per_run s of CPU)"
      for part in status out err; do
        if ! cmp -s "$work/default.$part" "$work/$level.$part"; then
          echo "--- $part at the default level / +++ at level $level"
          diff "$work/default.$part" "$work/$level.$part" | head -20
        fi
      done
    fi
  done
  grep -q "nothing to run" "$work/default.err" && continue
  for variant in $js_variants; do
    run_js "$variant" "$file" "$input" "$work/$variant"
    same=yes
    cmp -s "$work/default.out" "$work/$variant.out" || same=no
    cmp -s "$work/default.status" "$work/$variant.status" || same=no
    [ "$(head -n 1 "$work/default.err")" = "$(head -n 1 "$work/$variant.err")" ] || same=no
    if js_is_known "$rel" "$variant"; then
      [ $same = yes ] && fail "$rel through $variant agrees with zorv run now: remove it from the known differences"
      continue
    fi
    if [ $same = no ]; then
      fail "$rel through $variant differs from zorv run"
      echo "status: run $(cat "$work/default.status"), $variant $(cat "$work/$variant.status")"
      diff "$work/default.out" "$work/$variant.out" | head -20
      echo "first line of standard error: run / $variant"
      head -n 1 "$work/default.err"
      head -c 2000 "$work/$variant.err"
    fi
  done
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
