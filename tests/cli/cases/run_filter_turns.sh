# A function that filters its list by a `mod` of the head and another parameter (`x ::
# keepNot p rest` in one arm, the other arm anything) makes the turns after the first at
# once, while each element is a small Int its test keeps. The values, the step counts, the
# place of run-time errors and the place and culprit of depth and step-budget stops must be
# those of the instructions it stands for, which ZORV_EVAL_NO_FILTER_TURNS=1 keeps, and of
# the general path (ZORV_EVAL_NO_REGISTERS=1).
cat > filters.zorv <<'ZORV'
-- Filters by `mod`: the kept arm in the `else` and in the `then`, other comparisons, the
-- divisor after the list, a parameter passed along unchanged; lists with negative numbers,
-- numbers past int64 and past 2^32, elements and cells computed on demand, elements the test
-- drops in runs; a zero divisor reported at its place.
keepNot : Int -> List Int -> List Int
keepNot p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p == 0 then keepNot p rest else x :: keepNot p rest

keepIf : Int -> List Int -> List Int
keepIf p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p /= 0 then x :: keepIf p rest else keepIf p rest

bigRests : List Int -> Int -> List Int
bigRests xs p = case xs of
  [] -> [p]
  x :: rest -> if x `mod` p == 2 then bigRests rest p else x :: bigRests rest p

tagged : Int -> Int -> List Int -> List Int
tagged t p xs = case xs of
  [] -> [t]
  x :: rest -> if x `mod` p < 1 then tagged t p rest else x :: tagged t p rest

upto : Int -> Int -> List Int
upto a b = if a > b then [] else a :: upto (a + 1) b

later : List Int
later = upto 1 25

answer : Int
answer = 6 * 7

sieve : List Int -> Int -> Int
sieve xs count = case xs of
  [] -> count
  p :: rest -> sieve (keepNot p rest) (count + 1)

main : Unit with Stdout
main =
  print (keepNot 3 (upto 1 40))
  print (keepIf 3 (upto 1 40))
  print (bigRests (upto 1 30) 7)
  print (tagged 99 4 (upto 1 30))
  print (keepNot 4 [-9, -8, -7, -4, 0, 3, 12, 13])
  print (keepNot (-3) [-9, -8, -7, 5, 6, 7])
  print (keepNot 1000000007 [9223372036854775807, 2000000014, 5, 4294967296, 4294967297])
  print (keepNot 4294967311 [4294967311, 8589934622, 17, 4294967312])
  print (keepNot 5 (List.map (\n -> n * n) (upto 1 30)))
  print (keepNot 3 later)
  print (keepNot 5 [answer, 10, 11, answer + 1, answer, 12])
  print (keepNot 2 [1, 3, 5, 2, 4, 6, 8, 7, 9, 10, 12, 11])
  print (sieve (upto 2 3000) 0)
  print (keepNot 0 [1, 2, 3])
ZORV
cat > deep_filter.zorv <<'ZORV'
keepNot : Int -> List Int -> List Int
keepNot p xs = case xs of
  [] -> []
  x :: rest -> if x `mod` p == 0 then keepNot p rest else x :: keepNot p rest

main : Unit with Stdout
main = print (List.length (keepNot 7 [1 .. 30000]))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_FILTER_TURNS filters.zorv deep_filter.zorv
same_runs ZORV_EVAL_NO_REGISTERS filters.zorv
same_depth_stop ZORV_EVAL_NO_FILTER_TURNS deep_filter.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS deep_filter.zorv 5000
# Step-budget stops at every step of the first filters, then all over the run.
same_stops filters.zorv 1 600 1 ZORV_EVAL_NO_FILTER_TURNS
same_stops filters.zorv 600 706000 4999 ZORV_EVAL_NO_FILTER_TURNS
same_stops deep_filter.zorv 1 545000 3001 ZORV_EVAL_NO_FILTER_TURNS
