# A function that walks down its list parameter through a chain of `if`s on comparisons of
# small Ints to its tail call of itself (the queens' `safe`, `all`, `elem`) makes the turns
# that pass its tests at once; the first turn that does not is the code's. The values, the
# step counts, the place of run-time errors and of step-budget stops must be those of the
# instructions it stands for, which ZORV_EVAL_NO_WALKS=1 keeps, and of the general path
# (ZORV_EVAL_NO_REGISTERS=1).
cat > walks.zorv <<'ZORV'
-- Walks whose tests go on by `&&`, by `||` and by an `if`'s `else`; a walk of one parameter;
-- arguments that swap, stay or take a literal; sums past int64 in a test and in an argument;
-- elements past int64, elements and cells computed on demand; a walk left by an error, by the
-- list's end and by each test; a local walk over a captured variable, made in two environments.
safe : Int -> Int -> List Int -> Bool
safe q d qs = case qs of
  [] -> True
  c :: rest -> q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

allBelow : List Int -> Bool
allBelow xs = case xs of
  [] -> True
  x :: rest -> x < 50 && allBelow rest

has : Int -> List Int -> Bool
has k xs = case xs of
  [] -> False
  x :: rest -> if x == k then True else has k rest

anyOver : Int -> List Int -> Bool
anyOver k xs = case xs of
  [] -> False
  x :: rest -> x > k || anyOver k rest

-- The bounds swap at each turn; the count starts again from a literal.
zigzag : Int -> Int -> Int -> List Int -> Int
zigzag lo hi n xs = case xs of
  [] -> n
  x :: rest -> if x < lo then n else if x > hi then n + x else zigzag hi lo 7 rest

-- The count grows at each turn: a turn past int64 is the code's.
counted : Int -> List Int -> Int
counted n xs = case xs of
  [] -> n
  x :: rest -> if x /= 0 then counted (n + 1) rest else div n x

upto : Int -> Int -> List Int
upto a b = if a > b then [] else a :: upto (a + 1) b

within : Int -> List Int -> Bool
within k xs =
  go m ys = case ys of
    [] -> m > 0
    y :: rest -> y <= m && go m rest
  go k xs

main : Unit with Stdout
main =
  xs = upto 1 40
  print (safe 0 1 xs)
  print (safe 5 1 [1, 9, 12, 20])
  print (safe 5 1 [1, 6, 12])
  print (safe 5 1 [1, 9, 8])
  print (safe 5 1 [1, 9, 13, 1])
  print (safe 3 9223372036854775806 [1, 9, 20])
  print (safe 3 (-9223372036854775807) [1, 9, 20])
  print (safe 2 1 [4, 9223372036854775807, 8])
  print (safe 2 1 [4, 6, 9223372036854775807 + 5, 30])
  print (allBelow xs)
  print (allBelow (upto 1 60))
  print (allBelow (List.map (\n -> n * 2) xs))
  print (has 17 xs)
  print (has 41 xs)
  print (has 3 [1, 2, 9223372036854775807 + 1, 3])
  print (anyOver 38 xs)
  print (anyOver 40 xs)
  print (zigzag 1 9 0 [2, 3, 4, 10])
  print (zigzag 1 9 0 [])
  print (zigzag 1 9 0 [2, 3, 9, 1, 0])
  print (counted 0 xs)
  print (counted 9223372036854775805 [1, 2, 3, 4])
  print (within 45 xs && within 80 (upto 1 90))
  print (within 30 xs)
  print (counted 0 [3, 2, 0, 1])
ZORV
cat > queens.zorv <<'ZORV'
safe : Int -> Int -> List Int -> Bool
safe q d qs = case qs of
  [] -> True
  c :: rest -> q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

place : Int -> Int -> List Int -> Int
place n col qs = if col > n then 0 else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs

solve : Int -> List Int -> Int
solve n qs = if length qs == n then 1 else place n 1 qs

length : List Int -> Int
length xs = case xs of
  [] -> 0
  _ :: rest -> 1 + length rest

main : Unit with Stdout
main = print (solve 6 [])
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_WALKS walks.zorv queens.zorv
same_runs ZORV_EVAL_NO_REGISTERS walks.zorv queens.zorv
same_depth_stop ZORV_EVAL_NO_WALKS queens.zorv 9
# Step-budget stops at every step of the first walks, then all over the runs.
same_stops walks.zorv 1 300 1 ZORV_EVAL_NO_WALKS
same_stops walks.zorv 300 4600 11 ZORV_EVAL_NO_WALKS
same_stops queens.zorv 1 29600 397 ZORV_EVAL_NO_WALKS
