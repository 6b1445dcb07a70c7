# No guard holds: the stop names the definition and the values that fell through, as `show`
# writes them, in the user's language, for a definition's guards, for those of a `case` and
# for those of an implementation's method.
cat > def.zorv <<'ZORV'
classify : Int -> Double -> Bool -> String -> List Int -> String
classify n d b s xs
  | n > 0 = "positive " ++ s
  | n < 0 && b = "negative " ++ s

main : Unit with Stdout
main =
  printLine (classify 1 0.5 True "a" [])
  printLine (classify (-3) 1.5 False "l'été" [1])
ZORV
cat > case.zorv <<'ZORV'
size : Int -> String
size n = case n * 2 of
  m | m > 10 -> "big"
    | m > 4 -> "middle"

main : Unit with Stdout
main = printLine (size 1)
ZORV
cat > method.zorv <<'ZORV'
data Color = Red | Green

interface Describe a where
  describe : a -> Int -> String

implementation Describe Color where
  describe c n
    | n > 3 = "many"

main : Unit with Stdout
main = printLine (describe Green 1)
ZORV
"$ZORV" --lang fr run def.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr run case.zorv 2>&1; echo "exit $?"
"$ZORV" --lang en run case.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr run method.zorv 2>&1; echo "exit $?"
