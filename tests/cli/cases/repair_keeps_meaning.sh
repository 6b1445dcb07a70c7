# A proposed repair keeps what the student wrote: never a Prelude function that computes
# something else (`length`), an internal helper, a list wrap that any value fits, or a
# conversion of an infinite list that would never end.
cat > square.zorv <<'ZORV'
square : Int -> Int
square n = n * n

main : String
main = show (square "3")
ZORV
cat > digits.zorv <<'ZORV'
digits : Int -> Int
digits n = List.length (show n)

main : String
main = show (digits 1234)
ZORV
cat > age.zorv <<'ZORV'
greet : Int -> String
greet age = "Age: " ++ age

main : String
main = greet 3
ZORV
cat > firsts.zorv <<'ZORV'
firsts : List Int
firsts = List.take 3 [x * 2 | x <- [1 ..]]

main : String
main = show firsts
ZORV
for f in square digits age firsts; do
  echo "== $f"
  "$ZORV" check $f.zorv 2>&1
  echo "exit $?"
done
