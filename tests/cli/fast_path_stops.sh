# Sourced by cli cases that compare a fast path of the interpreter with the general path its
# switch forces: `same_stops FILE FROM TO STEP SWITCH` runs FILE under step budgets from FROM
# to TO by STEP, with and without SWITCH=1, and names each budget whose stop differs, then
# prints "same stops"; `same_runs SWITCH FILE...` runs each FILE with its step count, with and
# without SWITCH=1, prints both exit statuses and the output, and "same output and steps" when
# the two agree; `same_depth_stop SWITCH FILE DEPTH` does the same under a call depth limit.
# Needs $ZORV; writes fast.out and general.out in the current directory.
same_runs() {
  sw=$1
  shift
  for p in "$@"; do
    "$ZORV" run --report-steps "$p" > fast.out 2>&1; echo "exit $?"
    env "$sw=1" "$ZORV" run --report-steps "$p" > general.out 2>&1; echo "exit $?"
    grep -v '^steps:' fast.out
    cmp fast.out general.out && echo "same output and steps"
  done
}
same_depth_stop() {
  "$ZORV" run --max-depth "$3" "$2" > fast.out 2>&1; echo "exit $?"
  env "$1=1" "$ZORV" run --max-depth "$3" "$2" > general.out 2>&1
  head -n 3 fast.out
  cmp fast.out general.out && echo "same depth stop"
}
same_stops() {
  b=$2
  while [ "$b" -le "$3" ]; do
    "$ZORV" run --budget-steps "$b" "$1" > fast.out 2>&1
    env "$5=1" "$ZORV" run --budget-steps "$b" "$1" > general.out 2>&1
    cmp -s fast.out general.out || echo "the stop at $b steps differs"
    b=$((b + $4))
  done
  echo "same stops"
}
