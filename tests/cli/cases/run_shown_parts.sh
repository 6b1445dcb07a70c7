# A join's part that shows an Int (`acc ++ ", " ++ show y`) writes the Int's digits into the
# joined text, without a text of its own. The values, the step counts, the place of run-time
# errors and of depth and step-budget stops must be those of the primitive computed on its
# own, which ZORV_EVAL_NO_SHOWN_PARTS=1 keeps, and of the general path
# (ZORV_EVAL_NO_REGISTERS=1).
cat > shown.zorv <<'ZORV'
-- Shown parts first, in the middle, last and side by side; zero, negative numbers, the ends
-- of int64 and numbers past them (their text made by the primitive); operands that are
-- arithmetic, calls and values computed on demand; folds that grow their text at its end (a
-- chain, a join of two texts, the library's concatenation), a text joined onto twice (its
-- room taken once), the list printer; a value computed on demand that fails, reported at its
-- place; parts shown through the class's method beside one whose Int is past int64.
pair : Int -> Int -> String
pair a b = show a ++ ":" ++ show b

around : Int -> String
around i = "<" ++ show (i * i - 10) ++ "|" ++ show (i + 1) ++ show (0 - i) ++ ">"

sq : Int -> Int
sq n = n * n

calls : Int -> String
calls i = "f(" ++ show (sq i) ++ ")=" ++ show (sq (sq i))

ends : Int -> String
ends x = "[" ++ show x ++ "," ++ show (x - 1) ++ "]"

grow : Int -> String -> String
grow i acc = if i == 0 then acc else grow (i - 1) (acc ++ "," ++ show i)

grow2 : Int -> String -> String
grow2 i acc = if i == 0 then acc else grow2 (i - 1) (acc ++ show i)

mixed : Int -> String
mixed x = show x ++ "," ++ show (x * 2) ++ "/" ++ prim.showInt (x * 10000000000)

answer : Int
answer = 6 * 7

broken : Int
broken = 10 `div` (answer - 42)

main : Unit with Stdout
main =
  printLine (pair 0 (-7) ++ pair 12 345)
  printLine (around 3 ++ around (-4))
  printLine (calls 5)
  printLine (mixed 5 ++ mixed 2000000000)
  printLine (ends 9223372036854775807 ++ ends (-9223372036854775807 - 1))
  printLine (ends 92233720368547758070 ++ ends (-92233720368547758080))
  printLine ("answer " ++ show answer ++ "!")
  print (prim.strLength (grow 5000 "start"))
  printLine (grow 12 "")
  printLine (grow2 12 "" ++ grow2 3 "x")
  print (String.length (String.concat (List.replicate 300 "ab")))
  base = grow 30 "x"
  printLine (base ++ "|" ++ show 1)
  printLine (base ++ "|" ++ show 2)
  print [-3 .. 3]
  print (List.map (\n -> n * 1000000007) [1 .. 12])
  printLine ("broken " ++ show broken ++ ".")
ZORV
cat > deep_shown.zorv <<'ZORV'
label : Int -> String
label i = if i == 0 then "" else "(" ++ show i ++ label (i - 1) ++ ")"

main : Unit with Stdout
main =
  print (prim.strLength (label 20000))
  print [1 .. 3000]
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_SHOWN_PARTS shown.zorv deep_shown.zorv
same_runs ZORV_EVAL_NO_REGISTERS shown.zorv deep_shown.zorv
same_depth_stop ZORV_EVAL_NO_SHOWN_PARTS deep_shown.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS deep_shown.zorv 5000
# Step-budget stops at every step of the first lines, then all over the runs.
same_stops shown.zorv 1 400 1 ZORV_EVAL_NO_SHOWN_PARTS
same_stops shown.zorv 400 200000 1999 ZORV_EVAL_NO_SHOWN_PARTS
same_stops deep_shown.zorv 1 400000 4001 ZORV_EVAL_NO_SHOWN_PARTS
