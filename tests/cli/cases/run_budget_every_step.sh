# A run stopped by its step budget stops at the place of the step it was on: running the
# program under a budget of 1, 2, ... steps shows the place of every step in turn (the
# library's places are left out). Then a library function stopping on a value of this file
# is reported at this file's call.
prog="$CASES/run_budget_every_step.zorv"
total=$("$ZORV" run --report-steps "$prog" 2>&1 >/dev/null | sed -n 's/^steps: //p')
k=1
while [ "$k" -le "$total" ]; do
  "$ZORV" run --budget-steps "$k" "$prog" 2>&1 | sed -n 's/^ *--> .*run_budget_every_step\.zorv:/step at /p'
  k=$((k + 1))
done
"$ZORV" run "$prog"
cat > empty.zorv <<'ZORV'
biggest : List Int -> Int
biggest xs = maximum xs

main : Unit with Stdout
main = printLine (show (biggest (List.filter (\x -> x > 5) [1, 2])))
ZORV
"$ZORV" run empty.zorv
echo "status $?"
