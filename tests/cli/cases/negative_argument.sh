# `f -5` reads as a subtraction from f: the first message says how a negative argument is
# written, whether the type checker (a result type) or the dictionaries (a number used as
# a function) meets the fault first; `n -1` between numbers stays a subtraction.
cat > typed.zorv <<'ZORV'
main : Int
main = abs -5
ZORV
cat > shown.zorv <<'ZORV'
main : String
main = show (abs -5)
ZORV
cat > minus.zorv <<'ZORV'
f : Int -> Int
f n = n -1

main : String
main = show (f 3)
ZORV
"$ZORV" check typed.zorv 2>&1; echo "exit $?"
"$ZORV" check shown.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check shown.zorv 2>&1; echo "exit $?"
"$ZORV" run minus.zorv; echo "exit $?"
