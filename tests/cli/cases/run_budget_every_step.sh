# A run stopped by its step budget stops at the place of the step it was on: running a
# program under a budget of 1, 2, ... steps shows the place of every step in turn (the
# library's places are left out). The programs: calls and arithmetic with operands at
# hand; loops over `var`s, their steps falling in runs of reference reads, writes and
# arithmetic and in an `if`'s arms. Then a library function stopping on a value of this
# file is reported at this file's call.
for name in run_budget_every_step run_budget_every_step_vars; do
  prog="$CASES/$name.zorv"
  total=$("$ZORV" run --report-steps "$prog" 2>&1 >/dev/null | sed -n 's/^steps: //p')
  k=1
  while [ "$k" -le "$total" ]; do
    "$ZORV" run --budget-steps "$k" "$prog" 2>&1 | sed -n "s/^ *--> .*$name\.zorv:/step at /p"
    k=$((k + 1))
  done
  "$ZORV" run "$prog"
done
cat > empty.zorv <<'ZORV'
biggest : List Int -> Int
biggest xs = maximum xs

main : Unit with Stdout
main = printLine (show (biggest (List.filter (\x -> x > 5) [1, 2])))
ZORV
"$ZORV" run empty.zorv
echo "status $?"
