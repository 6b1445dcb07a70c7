# A call of a named function on several arguments that are all at hand (variables, literals,
# small-Int arithmetic on them) binds them and enters the body at once: the values, the step
# counts, the place and count of step-budget and depth stops and run-time errors must be those
# of the general path, where a frame takes the arguments one by one through the machine's loop
# (ZORV_EVAL_NO_ARGS_AT_HAND=1 forces it).
cat > calls.zorv <<'ZORV'
-- Tail calls on arithmetic arguments (queens' test of a column).
safe : Int -> Int -> List Int -> Bool
safe q d qs = case qs of
  [] -> True
  c :: rest -> q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

place : Int -> Int -> List Int -> Int
place n col qs = if col > n then 0 else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs

solve : Int -> List Int -> Int
solve n qs = if List.length qs == n then 1 else place n 1 qs

-- A call under a constructor's last field, and one whose argument is a lazy list's tail.
dropMultiples : Int -> List Int -> List Int
dropMultiples p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p == 0 then dropMultiples p rest else x :: dropMultiples p rest

-- Literals of every kind, a global, and an overflowing sum (left to the general path).
tag : String -> Char -> Double -> Int -> String
tag s c d k = s ++ show c ++ show d ++ show k

big : Int
big = 9223372036854775807

grow : Int -> Int -> Int
grow a b = a + b

main : Unit with Stdout
main =
  print (solve 6 [])
  print (List.length (dropMultiples 3 [1 .. 200]))
  printLine (tag "x" 'y' 2.5 big)
  print (grow big 1)
  step = \a b -> a * 10 + b
  print (List.foldl (\acc x -> step acc x) 0 [1, 2, 3])
ZORV
cat > divzero.zorv <<'ZORV'
f : Int -> Int -> Int
f a b = a + b

main : Unit with Stdout
main =
  k = List.length []
  print (f 1 (div 10 k))
ZORV
cat > deep.zorv <<'ZORV'
count : Int -> Int -> Int
count a n = if n == 0 then a else 1 + count (a + 1) (n - 1)

main : Unit with Stdout
main = print (count 0 100000)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_ARGS_AT_HAND calls.zorv divzero.zorv deep.zorv
same_depth_stop ZORV_EVAL_NO_ARGS_AT_HAND deep.zorv 5000
# Step-budget stops all over the run (arguments, calls, bodies).
same_stops calls.zorv 1000 40000 1333 ZORV_EVAL_NO_ARGS_AT_HAND
