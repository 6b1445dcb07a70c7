# Sourced by cli cases that compare a fast path of the interpreter with the general path its
# switch forces: `same_stops FILE FROM TO STEP SWITCH` runs FILE under step budgets from FROM
# to TO by STEP, with and without SWITCH=1, and names each budget whose stop differs, then
# prints "same stops". Needs $ZORV; writes fast.out and general.out in the current directory.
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
