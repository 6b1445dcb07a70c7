# A constructor in tail position whose last field calls its own function with its arguments
# at hand, and whose other fields and arguments are variables or literals (`x :: keepNot p
# rest`), is made by one instruction with the moves before it; `mod` on two variables is an
# instruction of its own, and with the `if` on its value one more. The values, the step
# counts, the place of run-time errors and the place and culprit of depth and step-budget
# stops must be those of the instructions they stand for, which ZORV_EVAL_NO_SELF_HOLES=1 and
# ZORV_EVAL_NO_MOD_OPS=1 keep, and of the general path (ZORV_EVAL_NO_REGISTERS=1).
cat > hole_self.zorv <<'ZORV'
-- A constructor's last field calling its own function, made at once with the moves before
-- it: a filter by `mod` on two slots (negative numbers, numbers past int64, a zero divisor
-- reported at its place), a field and an argument that are literals, a constructor of three
-- fields, arguments that trade places, a local function, and a field holding a top-level
-- value computed on demand.
keepNot : Int -> List Int -> List Int
keepNot p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p == 0 then keepNot p rest else x :: keepNot p rest

tagAll : Int -> List Int -> List Int
tagAll k xs = case xs of
  [] -> []
  _ :: rest -> k :: tagAll k rest

marks : Int -> List Int -> List Int
marks k xs = case xs of
  [] -> []
  x :: rest -> 0 :: marks 7 rest

data Trail = End | Step Int Int Trail

trail : Int -> List Int -> Trail
trail a xs = case xs of
  [] -> End
  x :: rest -> Step a x (trail a rest)

count : Trail -> Int
count t = case t of
  End -> 0
  Step _ _ more -> 1 + count more

swapped : Int -> Int -> List Int -> List Int
swapped a b xs = case xs of
  [] -> []
  _ :: rest -> a :: swapped b a rest

closedBy : Int -> List Int -> List Int
closedBy m xs =
  go ys = case ys of
    [] -> [m]
    y :: more -> y :: go more
  go xs

later : Int
later = 6 * 7

upto : Int -> Int -> List Int
upto a b = if a > b then [] else a :: upto (a + 1) b

main : Unit with Stdout
main =
  print (keepNot 3 (upto 1 40))
  print (keepNot 4 [-9, -8, -7, -4, 0, 3, 12, 13])
  print (keepNot (-3) [-9, -8, -7, 5, 6, 7])
  print (keepNot 1000000007 [9223372036854775807, 2000000014, 5, 4294967296, 4294967297])
  print (keepNot 4294967311 [4294967311, 8589934622, 17, 4294967312])
  print (List.length (keepNot 2 (upto 1 20000)))
  print (tagAll later [1, 2, 3])
  print (marks 1 [5, 6, 7])
  print (count (trail 9 (upto 1 5000)))
  print (swapped 1 2 [0, 0, 0, 0, 0])
  print (closedBy 5 (upto 1 30))
  print (keepNot 0 [1, 2, 3])
ZORV
cat > deep_holes.zorv <<'ZORV'
keepNot : Int -> List Int -> List Int
keepNot p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p == 0 then keepNot p rest else x :: keepNot p rest

main : Unit with Stdout
main = print (List.length (keepNot 7 [1 .. 30000]))
ZORV
cat > chain.zorv <<'ZORV'
-- Two constructors made in place in turn by the same function, the innermost level
-- returning a top-level value that fails as its field demands it.
data Chain = Stop | A Int Chain | B Int Chain

chain : Bool -> List Int -> Chain
chain b xs = case xs of
  [] -> finish
  x :: rest -> if b then A x (chain False rest) else B 0 (chain True rest)

finish : Chain
finish = A (div 7 0) Stop

total : Chain -> Int
total c = case c of
  Stop -> 0
  A n more -> n + total more
  B n more -> 1 + n + total more

main : Unit with Stdout
main =
  print (total (chain True [1, 2, 3, 4, 5]))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_SELF_HOLES hole_self.zorv deep_holes.zorv chain.zorv
same_runs ZORV_EVAL_NO_MOD_OPS hole_self.zorv
same_runs ZORV_EVAL_NO_REGISTERS hole_self.zorv
same_depth_stop ZORV_EVAL_NO_SELF_HOLES deep_holes.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS deep_holes.zorv 5000
# Step-budget stops at every step of the first filters, then all over the run.
same_stops hole_self.zorv 1 700 1 ZORV_EVAL_NO_SELF_HOLES
same_stops hole_self.zorv 1 700 1 ZORV_EVAL_NO_MOD_OPS
same_stops hole_self.zorv 700 377000 2999 ZORV_EVAL_NO_SELF_HOLES
