# A list built by the host's loop of one operation and one cell whose number of turns is known
# (the library's replicate and range, a loop counting to a bound by a step) grows the heap
# once for its cells and runs no collection while it makes them. The values, the step counts
# and the place of step-budget and heap stops must be those with collections as usual, which
# ZORV_EVAL_NO_LIVE_RUNS=1 keeps; and a program that builds and drops such lists again and
# again must still fit in a heap that holds a few of them, as the collector frees the dropped.
# The loop makes the turns it knows to take its arm without testing them one by one; the
# values, steps and stops must be those ZORV_EVAL_NO_KNOWN_TURNS=1 gives, which tests each.
# The pages of the cells' blocks are faulted in ahead, which ZORV_EVAL_NO_PREFAULT=1 leaves
# to each page's first write: nothing else may change.
cat > lists.zorv <<'ZORV'
-- Counters going down by one and by a step, up to a bound, the bound first in the
-- comparison, one past int64 in its middle; lists long enough to grow the heap.
up : Int -> Int -> List Int -> List Int
up hi x acc = if x >= hi then acc else up hi (x + 7) (x :: acc)

under : Int -> Int -> List Int -> List Int
under hi x acc = if hi > x then under hi (x + 1) (x :: acc) else acc

past : Int -> List Int -> List Int
past x acc = if x > 9223372036854775900 then acc else past (x + 1) (x :: acc)

-- Counters that stop where they meet the bound, by a step up and down, the bound first; and
-- one whose last known turn passes int64.
meet : Int -> Int -> List Int -> List Int
meet hi x acc = if x == hi then acc else meet hi (x + 3) (x :: acc)

down : Int -> List Int -> List Int
down x acc = if 0 == x then acc else down (x - 5) (x :: acc)

over : Int -> List Int -> List Int
over x acc = if x >= 9223372036854775807 then acc else over (x + 7) (x :: acc)

main : Unit with Stdout
main =
  print (List.length (List.replicate 30000 "ab"))
  print (List.sum [1 .. 20000])
  print (List.sum [60000, 59997 .. 1])
  print (List.length (up 200000 0 []))
  print (List.length (under 15000 0 []))
  print (List.length (past 9223372036854765807 []), List.head (past 9223372036854775800 []))
  print (List.length (List.replicate 0 1), List.length (List.replicate (-5) 1))
  print (List.length (meet 60000 0 []), List.head (meet 60000 0 []))
  print (List.length (down 100000 []), List.sum (down 100000 []))
  print (List.length (over 9223372036854700000 []), List.head (over 9223372036854700000 []))
  print (List.sum [5, 8 .. 30002], List.length [1 .. 1], List.length [3 .. 1])
  print (String.length (String.concat (List.replicate 20000 "abc")))
ZORV
cat > churn.zorv <<'ZORV'
-- Thirty lists of 100,000 cells (3.2 MB each), each dropped once it is counted.
churn : Int -> Int -> Int
churn k acc = if k == 0 then acc else churn (k - 1) (acc + List.length (List.replicate 100000 k))

main : Unit with Stdout
main = print (churn 30 0)
ZORV
cat > heap.zorv <<'ZORV'
main : Unit with Stdout
main = print (List.length (List.replicate 1000000 "ab"))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_LIVE_RUNS lists.zorv
same_runs ZORV_EVAL_NO_LOOP_CALLS lists.zorv
same_runs ZORV_EVAL_NO_KNOWN_TURNS lists.zorv
same_runs ZORV_EVAL_NO_PREFAULT lists.zorv
same_stops lists.zorv 1 100 3 ZORV_EVAL_NO_LIVE_RUNS
same_stops lists.zorv 100 1700000 19997 ZORV_EVAL_NO_LIVE_RUNS
same_stops lists.zorv 1 100 3 ZORV_EVAL_NO_KNOWN_TURNS
same_stops lists.zorv 100 2500000 24989 ZORV_EVAL_NO_KNOWN_TURNS
# The dropped lists are collected: thirty of them would need 96 MB.
"$ZORV" run --max-heap-mb 24 churn.zorv; echo "exit $?"
ZORV_EVAL_NO_PREFAULT=1 "$ZORV" run --max-heap-mb 24 churn.zorv; echo "exit $?"
# A list past the heap's limit: the same stop, at the same step.
"$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > fast.out 2>&1; echo "exit $?"
ZORV_EVAL_NO_LIVE_RUNS=1 "$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > general.out 2>&1
grep -v '^steps:' fast.out | head -n 3
cmp fast.out general.out && echo "same heap stop"
ZORV_EVAL_NO_KNOWN_TURNS=1 "$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > general.out 2>&1
cmp fast.out general.out && echo "same heap stop without known turns"
ZORV_EVAL_NO_PREFAULT=1 "$ZORV" run --report-steps --max-heap-mb 16 heap.zorv > general.out 2>&1
cmp fast.out general.out && echo "same heap stop without pages faulted ahead"
