# A fold whose accumulator's argument is a join of texts (`String.concat`'s `acc ++ x`, the
# list printer's `acc ++ ", " ++ show y`) makes its turns at once, the join as its instruction
# makes it. The values, the step counts, the place of run-time errors and of step-budget and
# heap stops must be those of the calls one by one, which ZORV_EVAL_NO_TEXT_FOLDS=1 keeps, and
# of the general path (ZORV_EVAL_NO_REGISTERS=1); a text sized for the turns ahead must give
# what the joins one by one give (ZORV_EVAL_NO_SIZED_JOINS=1).
cat > folds.zorv <<'ZORV'
-- The library's concatenation (short texts made exactly, then a text that grows in its
-- buffer), a fold of a chain with literals, the accumulator joined after the element, the
-- element shown twice (zero, negative numbers, the ends of int64 and numbers past them, which
-- the code shows), elements computed on demand, the list printer (numbers of every width, on
-- both sides of each power of ten), a shown element between literals; an element that fails
-- when it is demanded, reported at its place.
wrap : String -> List String -> String
wrap acc Nil = acc
wrap acc (x :: xs) = wrap (acc ++ "<" ++ x ++ ">") xs

back : String -> List String -> String
back acc Nil = acc
back acc (x :: xs) = back (x ++ acc) xs

twice : String -> List Int -> String
twice acc Nil = acc
twice acc (x :: xs) = twice (acc ++ show x ++ "/" ++ show x ++ ";") xs

boxed : String -> List Int -> String
boxed acc Nil = acc
boxed acc (x :: xs) = boxed (acc ++ " [" ++ show x ++ "]") xs

main : Unit with Stdout
main =
  print (String.length (String.concat (List.replicate 5000 "ab")))
  printLine (String.concat ["a", "", "bc", "d"])
  printLine (wrap "" ["x", "yy", "", "zzz"])
  print (String.length (wrap "w" (List.replicate 3000 "abc")))
  printLine (back "" ["1", "2", "3", "4"])
  printLine (twice "" [0, -5, 9223372036854775807, -9223372036854775807 - 1, 92233720368547758070, 7])
  printLine (String.concat (List.map (\n -> show (n * n)) [1 .. 40]))
  print [-3 .. 3]
  print (List.map (\n -> n * 1000000007) [1 .. 12])
  print [0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 999999, 1000000, 9999999, 10000000, 99999999, 100000000, 999999999, 1000000000, 9999999999, 10000000000, 99999999999, 100000000000, 999999999999, 1000000000000, 9999999999999, 10000000000000, 99999999999999, 100000000000000, 999999999999999, 1000000000000000, 9999999999999999, 10000000000000000, 99999999999999999, 100000000000000000, 999999999999999999, 1000000000000000000, 9223372036854775807, -1, -9, -10, -99, -100, -999, -1000, -9999, -10000, -99999, -100000, -999999, -1000000, -9999999, -10000000, -99999999, -100000000, -999999999, -1000000000, -9999999999, -10000000000, -99999999999, -100000000000, -999999999999, -1000000000000, -9999999999999, -10000000000000, -99999999999999, -100000000000000, -999999999999999, -1000000000000000, -9999999999999999, -10000000000000000, -99999999999999999, -100000000000000000, -999999999999999999, -1000000000000000000, -9223372036854775807 - 1]
  printLine (boxed "" [5, 10, -100, 9223372036854775807, 92233720368547758070, 3])
  printLine (String.concat (List.map (\n -> if n == 7 then show (10 `div` (n - 7)) else show n) [1 .. 9]))
ZORV
cat > long.zorv <<'ZORV'
main : Unit with Stdout
main =
  print (String.length (String.concat (List.replicate 20000 "ab")))
  print [1 .. 3000]
ZORV
cat > sized.zorv <<'ZORV'
-- Texts sized for the turns ahead: pieces of different lengths, empty ones, cells computed
-- on demand in the middle (the count of the bytes ahead stops there), a text joined onto
-- after the fold, two folds of one text.
main : Unit with Stdout
main =
  xs = List.replicate 3000 "abc" ++ List.map (\n -> show n) [1 .. 500] ++ ["", "é", "xyz"] ++ List.replicate 2000 "z"
  s = String.concat xs
  print (String.length s, String.length (s ++ "!"), String.length (String.concat [s, s]))
  printLine (String.concat (List.replicate 40 "ab" ++ ["-"] ++ List.replicate 40 "cd"))
ZORV
cat > heap.zorv <<'ZORV'
main : Unit with Stdout
main = print (String.length (String.concat (List.replicate 400000 "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz")))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_TEXT_FOLDS folds.zorv long.zorv
same_runs ZORV_EVAL_NO_SIZED_JOINS folds.zorv long.zorv sized.zorv
same_runs ZORV_EVAL_NO_REGISTERS folds.zorv long.zorv
# Step-budget stops at every step of the first lines, then all over the runs.
same_stops folds.zorv 1 400 1 ZORV_EVAL_NO_TEXT_FOLDS
same_stops folds.zorv 400 40000 997 ZORV_EVAL_NO_TEXT_FOLDS
same_stops long.zorv 1 200000 3001 ZORV_EVAL_NO_TEXT_FOLDS
same_stops sized.zorv 1 120000 997 ZORV_EVAL_NO_SIZED_JOINS
# A heap stop while the text grows: its place and its steps.
"$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > fast.out 2>&1; echo "exit $?"
env ZORV_EVAL_NO_TEXT_FOLDS=1 "$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > general.out 2>&1
grep -v '^steps:' fast.out | head -n 3
cmp fast.out general.out && echo "same heap stop"
env ZORV_EVAL_NO_SIZED_JOINS=1 "$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > general.out 2>&1
cmp fast.out general.out && echo "same heap stop without sizing"
