# A loop whose turns write one value into an array at an index that a reference steps up
# (`while j <= n` / `arr[j] := False` / `j := j + i`) makes those turns at once: the values,
# the step counts, the place of run-time errors and step-budget stops must be those of the
# turns one by one, which ZORV_EVAL_NO_STRIDE_FILLS=1 keeps (and of the general path,
# ZORV_EVAL_NO_REGISTERS=1).
cat > fills.zorv <<'ZORV'
-- Loops whose turns write one value into an array at a stepped index: an inner loop (a
-- sieve, `<=`, its step a second reference's value), outer loops (`<`, a step by a
-- literal, the bound first: `n > k`, a step by a parameter, one computed in the turn),
-- a parameter's value written, a big number written into an array of small Ints (the
-- collector then scans the array), a loop whose condition is False at once, a bound past
-- int64 (the index then goes out of range).
sieve : Int -> Int
sieve n =
  arr <- newArr (n + 1) True
  var count := 0
  var i := 2
  var j := 0
  while i <= n
    p <- getArr arr i
    if p then
      count := count + 1
      j := i * i
      while j <= n
        arr[j] := False
        j := j + i
    i := i + 1
  count

ones : Int -> Int
ones n =
  arr <- newArr n 0
  var k := 0
  while k < n
    arr[k] := 1
    k := k + 1
  var q := 0
  var s := 0
  while q < n
    v <- getArr arr q
    s := s + v
    q := q + 1
  s

byBoundFirst : Int -> Int -> Int
byBoundFirst n d =
  arr <- newArr (n + 1) 0
  var k := 1
  while n > k
    arr[k] := 2
    k := k + d
  var m := 0
  while n >= m
    arr[m] := 3
    m := m + 2 * d
  var q := 0
  var s := 0
  while q < n + 1
    v <- getArr arr q
    s := s + v
    q := q + 1
  s

bigBound : Int -> Int
bigBound big =
  arr <- newArr 40 0
  var k := 3
  var d := 4
  while k <= mod big 40
    arr[k] := 5
    k := k + d
  var j := 0
  while j < big
    arr[j] := 7
    j := j + 100
  var q := 0
  var s := 0
  while q < 40
    v <- getArr arr q
    s := s + v
    q := q + 1
  s

bigValue : Int -> Int -> Int
bigValue n big =
  arr <- newArr n 0
  var k := 0
  var d := 3
  while k < n
    arr[k] := big
    k := k + d
  w <- getArr arr (n - 1)
  var q := 0
  var s := 0
  while q < 2
    v <- getArr arr q
    s := s + v
    q := q + 1
  div w 1000000000000 + s

never : Int -> Int
never n =
  arr <- newArr 4 9
  var k := n
  var d := 1
  while k < 4
    arr[k] := 0
    k := k + d
  var q := 0
  var s := 0
  while q < 4
    v <- getArr arr q
    s := s + v
    q := q + 1
  k + s

main : Unit with Stdout
main =
  print (sieve 3000)
  print (ones 1000)
  print (byBoundFirst 500 3)
  print (byBoundFirst 7 1)
  print (bigValue 31 123456789012345678901234567890)
  print (never 9)
  print (never 1)
  print (bigBound 123456789012345678901234567890)
ZORV
cat > fillbounds.zorv <<'ZORV'
-- An element written past the array's end in a later turn of an inner loop.
marks : Int -> Int -> Int
marks n size =
  arr <- newArr size 0
  var i := 2
  var j := 0
  while i < n
    j := i
    while j < n
      arr[j] := i
      j := j + i
    i := i + 1
  getArr arr 4

main : Unit with Stdout
main =
  print (marks 20 20)
  print (marks 20 17)
ZORV
cat > fillstep.zorv <<'ZORV'
-- A step that is not positive: the index goes below zero.
down : Int -> Int
down d =
  arr <- newArr 10 0
  var k := 6
  while k <= 8
    arr[k] := 1
    k := k + d
  k

main : Unit with Stdout
main =
  print (down 1)
  print (down (0 - 2))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_STRIDE_FILLS fills.zorv fillbounds.zorv fillstep.zorv
same_runs ZORV_EVAL_NO_REGISTERS fills.zorv fillbounds.zorv fillstep.zorv
# Step-budget stops: at every step of the short runs, all over the long one.
same_stops fillbounds.zorv 1 1300 1 ZORV_EVAL_NO_STRIDE_FILLS
same_stops fillstep.zorv 1 200 1 ZORV_EVAL_NO_STRIDE_FILLS
same_stops fills.zorv 1 2000 3 ZORV_EVAL_NO_STRIDE_FILLS
same_stops fills.zorv 2000 154000 499 ZORV_EVAL_NO_STRIDE_FILLS
