# In a loop's turns, a reference read and the statement that takes its value run as one
# instruction (an array's element at the index read, the value written to a reference,
# arithmetic on two references' values written to a reference, a loop's condition comparing
# two references' values): the values, the step counts,
# the place of run-time errors and step-budget stops must be those of the two instructions
# apart, which ZORV_EVAL_NO_REF_PAIRS=1 keeps (and of the general path,
# ZORV_EVAL_NO_REGISTERS=1).
cat > pairs.zorv <<'ZORV'
-- A reference read and the statement that takes its value, in loops' turns: an array's
-- element at the index read (read and written; a big number written into an array of small
-- Ints, which the collector then scans), a reference's value written to another, and
-- arithmetic on two references' values written to a reference (a comparison, a remainder, a
-- product past int64 in a later turn, the row whose second read is also its write's).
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

gcd : Int -> Int -> Int
gcd x y =
  var a := x
  var b := y
  var r := 0
  while b /= 0
    r := mod a b
    a := b
    b := r
  a

squares : Int -> Int
squares n =
  arr <- newArr n 0
  var i := 0
  var s := 0
  while i < n
    arr[i] := i
    i := i + 1
  i := 0
  while i < n
    v <- getArr arr i
    s := s + v * v
    i := i + 1
  s

steps : Int -> Int
steps n =
  var x := 1
  var y := 0
  var limit := n
  var less := True
  var c := 0
  while less
    y := y + x
    x := y + x
    less := x < limit
    c := c + 1
  c

grow : Int -> Int
grow n =
  var x := 3
  var y := 5
  var i := 0
  while i < n
    x := x * y
    y := x
    i := i + 1
  mod x 1000000007

bigs : Int -> Int -> Int
bigs n big =
  arr <- newArr n 0
  var i := 0
  var s := 0
  while i < n
    arr[i] := big
    i := i + 1
  i := 0
  while i < n
    v <- getArr arr i
    s := s + div v 1000000000000
    i := i + 1
  s

main : Unit with Stdout
main =
  print (sieve 2000)
  var t := 0
  for k in [1 .. 40]
    t := t + gcd (k * 7) 84
  print t
  print (squares 50)
  print (steps 1000000)
  print (grow 7)
  print (bigs 30 123456789012345678901234567890)
ZORV
cat > pairbounds.zorv <<'ZORV'
-- An element read at a reference's index out of range, in a later turn.
scan : Int -> Int
scan n =
  arr <- newArr 10 1
  var i := 0
  var s := 0
  while i < n
    v <- getArr arr i
    s := s + v
    i := i + 1
  s

main : Unit with Stdout
main =
  print (scan 10)
  print (scan 14)
ZORV
cat > pairset.zorv <<'ZORV'
-- An element written at a reference's index out of range, in a later inner turn.
fill : Int -> Int
fill n =
  arr <- newArr 12 0
  var i := 1
  var j := 0
  while i < n
    j := i
    while j < 4 * i
      arr[j] := n
      j := j + i
    i := i + 1
  getArr arr 5

main : Unit with Stdout
main = print (fill 5)
ZORV
cat > pairdiv.zorv <<'ZORV'
-- A division by zero in arithmetic on two references' values, in a later turn.
share : Int -> Int
share n =
  var k := n
  var d := 3
  var q := 0
  while k > 0
    q := div k d
    d := d - 1
    k := k - 1
  q

main : Unit with Stdout
main = print (share 6)
ZORV
cat > paircmp.zorv <<'ZORV'
-- A loop's condition comparing two references' values: the outer loop's and an inner one's,
-- each comparison and either operand first, a value past int64 in a later turn, Doubles
-- (neither compares in place).
marks : Int -> Int
marks n =
  arr <- newArr (n + 1) 0
  var k := 2
  var m := 0
  var top := n
  var c := 0
  while k * k <= top
    m := k * k
    while m <= top
      arr[m] := k
      c := c + 1
      m := m + k
    k := k + 1
  v <- getArr arr n
  c + v

meet : Int -> Int -> Int
meet x y =
  var lo := x
  var hi := y
  var s := 0
  while hi > lo
    lo := lo + 1
    hi := hi - 2
    s := s + 1
  while lo /= hi
    lo := lo - 1
  while lo == hi
    hi := hi + 1
  while hi >= lo
    s := s + hi
    hi := hi - 3
  s

doubling : Int -> Int
doubling n =
  var x := 1
  var limit := 1
  var i := 0
  while i < n
    limit := limit * 10
    i := i + 1
  var c := 0
  while x < limit
    x := x * 2
    c := c + 1
  c

halves : Double -> Int
halves v =
  var a := v
  var b := 1.0
  var c := 0
  while b < a
    a := a / 2.0
    c := c + 1
  c

main : Unit with Stdout
main =
  print (marks 500)
  print (meet 0 100)
  print (meet 7 7)
  print (doubling 25)
  print (halves 1000.0)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_REF_PAIRS pairs.zorv pairbounds.zorv pairset.zorv pairdiv.zorv paircmp.zorv
same_runs ZORV_EVAL_NO_REGISTERS pairs.zorv pairbounds.zorv pairset.zorv pairdiv.zorv paircmp.zorv
# Step-budget stops: at every step of the short runs, all over the long one.
same_stops pairbounds.zorv 1 330 1 ZORV_EVAL_NO_REF_PAIRS
same_stops pairset.zorv 1 310 1 ZORV_EVAL_NO_REF_PAIRS
same_stops pairdiv.zorv 1 100 1 ZORV_EVAL_NO_REF_PAIRS
same_stops paircmp.zorv 1 1200 1 ZORV_EVAL_NO_REF_PAIRS
same_stops paircmp.zorv 1200 26100 89 ZORV_EVAL_NO_REF_PAIRS
same_stops pairs.zorv 1 3000 7 ZORV_EVAL_NO_REF_PAIRS
same_stops pairs.zorv 3000 82000 997 ZORV_EVAL_NO_REF_PAIRS
