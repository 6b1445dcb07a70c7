# `List.sum xs / List.length xs` into a Double: the division's operands are blamed and
# converted with `toDouble` (a number written as such is left alone).
cat > mean.zorv <<'ZORV'
mean : List Int -> Double
mean xs = List.sum xs / List.length xs

main : Double
main = mean [1, 2]
ZORV
cat > half.zorv <<'ZORV'
half : Int -> Double
half n = n / 2

main : Double
main = half 3
ZORV
"$ZORV" check mean.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check mean.zorv 2>&1; echo "exit $?"
"$ZORV" check half.zorv 2>&1; echo "exit $?"
