# A tail call of a function on itself whose arguments compute without a frame (variables,
# literals, small-Int arithmetic, a list cell of those) takes its arguments into the frame and
# starts again at once: the values, the step counts, the place of run-time errors and of
# step-budget stops must be those of the call's own code, which ZORV_EVAL_NO_LOOP_CALLS=1
# keeps.
cat > loops.zorv <<'ZORV'
-- Accumulators built from the caller's slots: a range, a countdown of pairs, a fold.
range : Int -> Int -> List Int -> List Int
range a x acc = if x == a then x :: acc else range a (x - 1) (x :: acc)

pairs : Int -> List (Pair Int Int) -> List (Pair Int Int)
pairs n acc = if n == 0 then acc else pairs (n - 1) (Pair n (n * n) :: acc)

sumSq : Int -> List Int -> Int
sumSq acc xs = case xs of
  [] -> acc
  x :: rest -> sumSq (acc + x * x) rest

-- Past int64 in the middle of the loop: the arithmetic leaves for the general path.
grow : Int -> Int -> Int
grow acc n = if n == 0 then acc else grow (acc * 3 + 1) (n - 1)

-- Two functions calling each other: neither calls itself.
ping : Int -> Int -> Int
ping acc n = if n == 0 then acc else pong (acc + 2) (n - 1)

pong : Int -> Int -> Int
pong acc n = if n == 0 then acc else ping (acc + 1) (n - 1)

-- A local loop over a captured variable, made twice with two environments.
scaled : Int -> Int -> Int
scaled k n =
  go acc i = if i == 0 then acc else go (acc + k) (i - 1)
  go 0 n

-- Parameters that take each other's values, and a literal.
swap : Int -> Int -> Int -> Int
swap a b n = if n == 0 then a - 2 * b else swap b a (n - 1)

stamp : Int -> String -> String
stamp n s = if n <= 0 then s else stamp (n - 1) "x"

-- Arguments that are an `if` on a comparison, its arms a variable or a literal.
climb : Int -> Int -> Int
climb best n = if n == 0 then best else climb (if n > best + 3 then n else best) (n - 1)

flag : Int -> List Int -> Int
flag acc [] = acc
flag acc (x :: rest) = flag (if x > 1500 then 1 else acc) rest

-- A fold by equations, the list's end first.
total : Int -> List Int -> Int
total acc [] = acc
total acc (x :: rest) = total (acc - x * 3 + 7) rest

-- A loop that ends in an error.
down : Int -> Int -> Int
down acc n = if n == 0 then div acc n else down (acc + n) (n - 1)

main : Unit with Stdout
main =
  xs = range 1 2000 []
  print (List.length xs)
  print (List.sum (range 5 5 [0]))
  print (List.foldl (\s p -> s + fst p + snd p) 0 (pairs 300 []))
  print (sumSq 0 xs)
  print (List.foldl (\acc x -> acc + x * x) 0 xs)
  print (grow 0 50)
  print (ping 0 1001)
  print (scaled 3 100 + scaled 7 100)
  print (List.maximum [1 .. 3000])
  print (total 0 xs)
  print (swap 1 10 7 + swap 1 10 8)
  print (stamp 5 "start")
  print (climb 0 500 + flag 0 xs + List.minimum xs)
  -- Past int64 in the middle of a fold; elements that are not Ints; cells made by a map.
  print (List.foldl (\acc x -> acc * 2 + x) 1 [1 .. 70])
  print (List.length ["a", "b", "c"])
  print (List.sum (List.map (\x -> x * 2) xs))
  print (down 0 100)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_LOOP_CALLS loops.zorv
same_runs ZORV_EVAL_NO_REGISTERS loops.zorv
# Step-budget stops at every step of the first turns, then all over the run.
same_stops loops.zorv 1 400 1 ZORV_EVAL_NO_LOOP_CALLS
same_stops loops.zorv 400 120000 997 ZORV_EVAL_NO_LOOP_CALLS
