# A loop that puts one value in front of a list (the library's range) and a fold of one
# operation make their later turns at once, and so do folds of joins of other shapes than
# run_text_folds.sh's: the values, the step counts, the place of run-time errors and of
# step-budget and heap stops must be those of the code, which ZORV_EVAL_NO_LOOP_CALLS=1 (the
# range's loop and the folds) and ZORV_EVAL_NO_TEXT_FOLDS=1 (the joins) keep.
cat > ranges.zorv <<'ZORV'
-- A loop that puts the counter in front of a list, by a step, and past int64 in its middle.
down : Int -> Int -> List Int -> List Int
down lo x acc = if x <= lo then acc else down lo (x - 3) (x :: acc)

squares : Int -> List Int -> List Int
squares x acc = if x > 4000000000 then acc else squares (x * 2) (x :: acc)

powers : Int -> Int -> List Int -> List Int
powers lim x acc = if x > lim then acc else powers lim (x * 7) (x :: acc)

main : Unit with Stdout
main =
  print [1 .. 300]
  print [9223372036854775806 .. 9223372036854775807]
  print (List.length (down 0 1000 []))
  print (squares 1 [])
  print (List.sum [1000 .. 1])
  print (List.length (powers 9000000000000000000 1 []))
  -- Folds of one operation past int64 in their middle.
  print (List.sum [9223372036854775000 .. 9223372036854775807])
  print (List.foldl (\acc x -> acc * 3) 1 [1 .. 50])
ZORV
cat > joins.zorv <<'ZORV'
-- Folds of joins: a chain with the accumulator last, by `case`; a text element at two parts.
fronts : String -> List Int -> String
fronts acc xs = case xs of
  [] -> acc
  x :: rest -> fronts ("<" ++ show x ++ ">" ++ acc) rest

words : String -> List String -> String
words acc [] = acc
words acc (w :: rest) = words (acc ++ w ++ " " ++ w) rest

main : Unit with Stdout
main =
  print (String.length (fronts "" [1 .. 300]))
  print (words "" ["a", "bc", "", "d"])
ZORV
cat > joinstop.zorv <<'ZORV'
-- A chain of joins with a shown part over many turns, stopped by the heap in one of them.
grow : String -> List Int -> String
grow acc [] = acc
grow acc (x :: rest) = grow (acc ++ "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" ++ show x) rest

main : Unit with Stdout
main = print (String.length (grow "" [1 .. 100000]))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_LOOP_CALLS ranges.zorv
same_runs ZORV_EVAL_NO_REGISTERS ranges.zorv
same_runs ZORV_EVAL_NO_TEXT_FOLDS joins.zorv
# Step-budget stops at every step of the first turns, then all over the runs.
same_stops ranges.zorv 1 200 1 ZORV_EVAL_NO_LOOP_CALLS
same_stops ranges.zorv 200 40000 997 ZORV_EVAL_NO_LOOP_CALLS
same_stops joins.zorv 1 300 1 ZORV_EVAL_NO_TEXT_FOLDS
same_stops joins.zorv 300 9300 131 ZORV_EVAL_NO_TEXT_FOLDS
# A heap stop in the middle of the joins: its place and its steps.
"$ZORV" run --report-steps --max-heap-mb 16 joinstop.zorv > fast.out 2>&1; echo "exit $?"
ZORV_EVAL_NO_TEXT_FOLDS=1 "$ZORV" run --report-steps --max-heap-mb 16 joinstop.zorv > general.out 2>&1
head -n 4 fast.out
cmp fast.out general.out && echo "same heap stop"
