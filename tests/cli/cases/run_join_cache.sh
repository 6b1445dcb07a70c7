# A join finds the buffer of the text it extends from the buffer the last join made or found
# when no collection ran since, without the collector's lookup. The texts, their sharing of
# a buffer's room and the step counts must be those of the lookup each time, which
# ZORV_EVAL_NO_JOIN_CACHE=1 keeps.
cat > joins.zorv <<'ZORV'
-- Texts joined a piece at a time in buffers with room at both ends: two texts that share a
-- buffer's bytes each taking the room after or before them (the second one copied), two
-- buffers grown in turn, and many buffers let go among collections, each text then read.
grow : Int -> String -> String
grow n s = if n == 0 then s else grow (n - 1) (s ++ "ab")

front : Int -> String -> String
front n s = if n == 0 then s else front (n - 1) ("cd" ++ s)

inTurn : Int -> String -> String -> String
inTurn n s t = if n == 0 then s ++ "|" ++ t else inTurn (n - 1) (s ++ "e") ("f" ++ t)

churn : Int -> Int -> Int
churn n acc =
  if n == 0 then acc else churn (n - 1) (acc + String.length (grow 40 (show n) ++ front 3 "g"))

main : Unit with Stdout
main = do
  base = grow 40 ""
  a = base ++ "X"
  b = base ++ "Y"
  c = "P" ++ base
  d = "Q" ++ base
  e = front 40 "h"
  printLine (a ++ " " ++ b ++ " " ++ c ++ " " ++ d)
  printLine (e ++ "Z" ++ " " ++ "W" ++ e ++ " " ++ e)
  printLine (inTurn 70 "" "")
  print (churn 20000 0)
  s = String.concat (List.replicate 30000 "ij")
  print (String.length s)
  printLine (a ++ b)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_JOIN_CACHE joins.zorv
