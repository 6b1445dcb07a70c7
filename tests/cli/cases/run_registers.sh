# Named functions of the program run as register code (`zorv run`): the values, printing, the
# step counts, the place and text of run-time errors and of depth and step-budget stops must be
# those of the general path, which ZORV_EVAL_NO_REGISTERS=1 forces. Register code calls the
# general path (a function passed as an argument, a lambda, a library function) and is called
# from it (a fold's step, a method).
cat > calls.zorv <<'ZORV'
-- queens by equations (a case on the parameters): comparisons under `&&`, a tail call, a call
-- under a constructor.
safe : Int -> Int -> List Int -> Bool
safe _ _ [] = True
safe q d (c :: rest) = q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

place : Int -> Int -> List Int -> Int
place n col qs =
  if col > n then 0
  else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs

solve : Int -> List Int -> Int
solve n qs = if len qs == n then 1 else place n 1 qs

len : List Int -> Int
len xs = case xs of
  [] -> 0
  _ :: rest -> 1 + len rest

nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

-- Into the general path and back: a function argument, a lambda, a library fold whose
-- step is a named function.
twice : (Int -> Int) -> Int -> Int
twice f x = f (f x)

step : Int -> Int -> Int
step acc x = acc * 3 + x

sumTo : Int -> Int -> Int
sumTo acc n = if n == 0 then acc else sumTo (acc + n) (n - 1)

-- Past int64: the product and the sum go on in big numbers, as on the general path.
fact : Int -> Int
fact n = if n == 0 then 1 else n * fact (n - 1)

grow : Int -> Int -> Int
grow a b = let c = a + b in c * 2

lets : Int -> Int
lets n =
  a = n + 1
  b = a * a
  if b > 10 then b - a else a

main : Unit with Stdout
main =
  print (solve 6 [])
  print (nfib 15)
  print (twice (\v -> v * 10 + 1) 4)
  print (List.foldl step 0 [1, 2, 3, 4])
  print (sumTo 0 100000)
  print (fact 25)
  print (grow 9223372036854775807 1)
  print (lets 1)
  print (lets 5)
ZORV
cat > divzero.zorv <<'ZORV'
ratio : Int -> Int -> Int
ratio a b = if a > 0 then a + div 100 b else 0

main : Unit with Stdout
main =
  print (ratio 1 4)
  print (ratio 2 (List.length []))
ZORV
cat > nomatch.zorv <<'ZORV'
sign : Int -> String
sign n
  | n > 0 = "positive"
  | n < 0 = "negative"

main : Unit with Stdout
main =
  printLine (sign 3)
  printLine (sign 0)
ZORV
cat > deep.zorv <<'ZORV'
-- A deep recursion through two functions, each call under an addition.
down : Int -> Int
down n = if n == 0 then 0 else 1 + up (n - 1)

up : Int -> Int
up n = if n == 0 then 0 else 2 + down (n - 1)

main : Unit with Stdout
main = print (down 100000)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_REGISTERS calls.zorv divzero.zorv nomatch.zorv deep.zorv
same_depth_stop ZORV_EVAL_NO_REGISTERS deep.zorv 5000
# Step-budget stops all over the run (calls, cases, arithmetic, the general path's parts).
same_stops calls.zorv 1000 60000 997 ZORV_EVAL_NO_REGISTERS
