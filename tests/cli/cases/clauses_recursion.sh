# clauses on ordinary recursion: equation 2 of fact never ends on `fact 0`, which equation 1
# answers (order matters, the call and the recursion named, in English and French); a
# recursion that ends both ways and agrees, a non-recursive overlap that agrees, and a
# recursion that ends with another answer.
cat > fact.zorv <<'ZORV'
fact : Int -> Int
fact 0 = 1
fact n = n * fact (n - 1)
ZORV
cat > shapes.zorv <<'ZORV'
sumTo : Int -> Int
sumTo 0 = 0
sumTo n = if n <= 0 then 0 else n + sumTo (n - 1)

next : Int -> Int
next 0 = 1
next n = n + 1

h : Int -> Int
h 0 = 1
h n = if n < 0 then 0 else n * h (n - 1)
ZORV
"$ZORV" clauses fact.zorv; echo "exit $?"
"$ZORV" --lang fr clauses fact.zorv; echo "exit $?"
"$ZORV" clauses shapes.zorv; echo "exit $?"
