# A loop that steps an index over an array's elements and takes an `if`'s arm only when an
# element holds (`p <- getArr arr i` / `if p then ..` / `i := i + 1`) makes the turns taking
# the other arm at once: the values, the step counts, the place of run-time errors and
# step-budget stops must be those of the turns one by one, which ZORV_EVAL_NO_SKIP_SCANS=1
# keeps (and of the general path, ZORV_EVAL_NO_REGISTERS=1).
cat > scans.zorv <<'ZORV'
-- Loops that step an index over an array's elements and take an `if`'s arm only when an
-- element holds: the outer loop (`<=`, a step of 1), an inner one (`<`, the bound first:
-- `n > k`, a step of 3), every element taking the arm or none, and a loop whose condition
-- is False at once.
flags : Int -> Int -> Int
flags n every =
  arr <- newArr n False
  var k := 0
  while k < n
    arr[k] := True
    k := k + every
  var seen := 0
  var i := 0
  while i <= n - 1
    p <- getArr arr i
    if p then
      seen := seen + i
    i := i + 1
  var rounds := 0
  var c := 0
  while rounds < 4
    var m := rounds
    while n > m
      q <- getArr arr m
      if q then
        c := c + 1
      m := m + 3
    rounds := rounds + 1
  seen * 1000 + c

main : Unit with Stdout
main =
  print (flags 500 7)
  print (flags 300 1)
  print (flags 200 1000)
  print (flags 0 1)
ZORV
cat > scanbounds.zorv <<'ZORV'
-- An element read past the array's end in a later turn taking the `if`'s arm that steps on.
count : Int -> Int -> Int
count n size =
  arr <- newArr size False
  arr[3] := True
  var i := 0
  var c := 0
  while i < n
    p <- getArr arr i
    if p then
      c := c + 1
    i := i + 1
  c

main : Unit with Stdout
main =
  print (count 30 30)
  print (count 30 24)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_SKIP_SCANS scans.zorv scanbounds.zorv
same_runs ZORV_EVAL_NO_REGISTERS scans.zorv scanbounds.zorv
# Step-budget stops: at every step of the short run, all over the long one.
same_stops scanbounds.zorv 1 770 1 ZORV_EVAL_NO_SKIP_SCANS
same_stops scans.zorv 1 600 1 ZORV_EVAL_NO_SKIP_SCANS
same_stops scans.zorv 600 37100 97 ZORV_EVAL_NO_SKIP_SCANS
