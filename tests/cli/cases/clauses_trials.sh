# clauses: a pair settled only by random calls reports the same shrunk counterexample on
# every run; --function keeps only that function.
cat > h.zorv <<'ZORV'
h : List Int -> Int
h (x :: xs) = x * x
h ys = length ys

other : Int -> Int
other 0 = 0
other n = n
ZORV
"$ZORV" clauses h.zorv --function h > first.txt; echo "exit $?"
"$ZORV" clauses h.zorv --function h > second.txt; echo "exit $?"
cat first.txt
cmp first.txt second.txt && echo same
