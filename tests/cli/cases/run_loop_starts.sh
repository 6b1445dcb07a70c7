# A block's `while` statement (its last one too, run by the run frame below) starts its loop's
# turns in register code, without the closures, the computation and the frames the general
# path makes to run it: the values, the step counts, the place of run-time errors, depth
# stops and their culprit, and step-budget stops must be the general path's, which
# ZORV_EVAL_NO_LOOP_STARTS=1 (and ZORV_EVAL_NO_REGISTERS=1, the whole tier) keeps. A `while`
# in a loop's body runs as part of the outer turn, compared with ZORV_EVAL_NO_INNER_LOOPS=1.
cat > starts.zorv <<'ZORV'
-- `while` statements whose loops start many times: a function's `var` block called from a
-- `for` (Collatz steps, a gcd), a loop nested in another's body, a loop of no turns, a
-- loop that leaves in its first and in a later turn (a call, a sum past int64, a division
-- by zero caught by nothing: see divzero), a loop in each level of a recursion.
steps : Int -> Int
steps start =
  var k := start
  var c := 0
  while k /= 1
    if mod k 2 == 0 then
      k := div k 2
    else
      k := 3 * k + 1
    c := c + 1
  c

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

kernel : Int -> Int
kernel n =
  var total := 0
  for i in [1 .. n]
    total := total + steps i + gcd i n
  total

triangle : Int -> Int
triangle n =
  var s := 0
  var i := 0
  while i < n
    var j := 0
    while j < i
      s := s + j
      j := j + 1
    i := i + 1
  s

none : Int -> Int
none n =
  var k := n
  while k > 100
    k := k - 1
  k

twice : Int -> Int
twice x = x * 2

calls : Int -> Int
calls n =
  var s := 0
  var i := 0
  while i < n
    s := s + twice i
    i := i + 1
  s

grow : Int -> Int
grow n =
  var x := 1
  var i := 0
  while i < n
    x := x * 1000 + 7
    i := i + 1
  div x 1000000000000000000000000000000

levels : Int -> Int
levels n =
  var k := n
  var c := 0
  while k > 0
    k := div k 2
    c := c + 1
  if n == 0 then c else c + levels (n - 1)

main : Unit with Stdout
main =
  print (kernel 300)
  print (triangle 40)
  print (none 5 + none 130)
  print (calls 50)
  print (grow 3 + grow 12)
  print (levels 200)
ZORV
cat > small.zorv <<'ZORV'
-- The same loops, few turns each: every step of a start and of an end falls under a budget.
steps : Int -> Int
steps start =
  var k := start
  var c := 0
  while k /= 1
    if mod k 2 == 0 then
      k := div k 2
    else
      k := 3 * k + 1
    c := c + 1
  c

twice : Int -> Int
twice x = x * 2

calls : Int -> Int
calls n =
  var s := 0
  var i := 0
  while i < n
    s := s + twice i
    i := i + 1
  s

triangle : Int -> Int
triangle n =
  var s := 0
  var i := 0
  while i < n
    var j := 0
    while j < i
      s := s + j
      j := j + 1
    i := i + 1
  s

main : Unit with Stdout
main =
  var total := 0
  for i in [1 .. 12]
    total := total + steps i + calls (mod i 3)
  print total
  print (triangle 6)
ZORV
cat > divzero.zorv <<'ZORV'
-- A division by zero in a later turn of a loop started many times.
share : Int -> Int -> Int
share n d =
  var k := n
  var q := 0
  while k > 0
    q := q + div 100 (k - d)
    k := k - 1
  q

main : Unit with Stdout
main =
  var total := 0
  for d in [0 .. 10]
    total := total + share 5 (d - 6)
  print total
ZORV
cat > deep.zorv <<'ZORV'
-- A loop in each level of a deep recursion: the depth stop and its culprit.
down : Int -> Int
down n =
  var k := n
  var c := 0
  while k > 0
    k := div k 3
    c := c + 1
  if n == 0 then c else c + down (n - 1)

main : Unit with Stdout
main = print (down 100000)
ZORV
cat > lasts.zorv <<'ZORV'
-- `while` statements that are the last of an `if`'s arm: a sieve's crossing out, one whose
-- turns leave for the general path (a call, a sum past int64), and an index out of range in
-- a later start (see bounds).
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

twice : Int -> Int
twice x = x * 2

mixed : Int -> Int
mixed n =
  var s := 0
  var i := 0
  var k := 0
  while i < n
    if mod i 3 == 0 then
      k := 0
      while k < i
        s := s + twice k
        k := k + 1
    else
      k := 1
      while k < 4
        s := s * 1000000 + k
        k := k + 1
      s := mod s 1000000007
    i := i + 1
  s

main : Unit with Stdout
main =
  print (sieve 3000)
  print (mixed 12)
ZORV
cat > bounds.zorv <<'ZORV'
-- An index out of range in a later start of a loop that is an arm's last statement.
fill : Int -> Int
fill n =
  arr <- newArr 20 0
  var i := 0
  var j := 0
  while i < n
    if i > 2 then
      j := i
      while j < 4 * i
        arr[j] := i
        j := j + 3
    i := i + 1
  getArr arr 7

main : Unit with Stdout
main = print (fill 9)
ZORV
cat > inner.zorv <<'ZORV'
-- `while` statements in a loop's body, run as part of its turn: an arm's last statement (a
-- sieve), a statement followed by others, a loop in an inner loop, a sum past int64 in a
-- later inner turn, an inner loop that calls a function (left to the general path).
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

tri : Int -> Int
tri n =
  var s := 0
  var i := 0
  var j := 0
  var k := 0
  while i < n
    j := 0
    while j < i
      k := 0
      while k < j
        s := s + k * i
        k := k + 1
      j := j + 1
    s := s + 1
    i := i + 1
  s

twice : Int -> Int
twice x = 2 * x

grow : Int -> Int
grow n =
  var s := 1
  var i := 0
  var j := 0
  while i < n
    j := 0
    while j < 3
      if i == 7 && j == 2 then
        s := s + twice j
      else
        s := s * 3 + j
      j := j + 1
    s := mod s 1000003
    i := i + 1
  s

over : Int -> Int
over n =
  var s := 1
  var i := 0
  var j := 0
  while i < n
    j := 0
    while j < 4
      s := s * 1000 + 1
      j := j + 1
    i := i + 1
  s

fill : Int -> Int
fill n =
  arr <- newArr 30 0
  var i := 0
  var j := 0
  while i < n
    j := i
    while j < 3 * i
      arr[j] := i
      j := j + 2
    i := i + 1
  getArr arr 7

main : Unit with Stdout
main =
  print (sieve 3000)
  print (tri 30)
  print (grow 20)
  print (over 3)
  print (fill 9)
  print (over 20)
ZORV
cat > inbounds.zorv <<'ZORV'
-- An index out of range in a later turn of an inner loop, in a later turn of the outer one.
fill : Int -> Int
fill n =
  arr <- newArr 20 0
  var i := 0
  var j := 0
  while i < n
    j := i
    while j < 3 * i
      arr[j] := i
      j := j + 2
    i := i + 1
  getArr arr 7

main : Unit with Stdout
main = print (fill 9)
ZORV
cat > deepin.zorv <<'ZORV'
-- An inner loop in each level of a deep recursion.
down : Int -> Int
down n =
  var s := 0
  var i := 0
  var j := 0
  while i < 2
    j := 0
    while j < 3
      s := s + j
      j := j + 1
    i := i + 1
  if n == 0 then s else s + down (n - 1)

main : Unit with Stdout
main = print (down 5000)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_LOOP_STARTS starts.zorv small.zorv divzero.zorv lasts.zorv bounds.zorv
same_runs ZORV_EVAL_NO_REGISTERS starts.zorv small.zorv divzero.zorv lasts.zorv bounds.zorv
same_depth_stop ZORV_EVAL_NO_LOOP_STARTS deep.zorv 3000
same_depth_stop ZORV_EVAL_NO_REGISTERS deep.zorv 3000
# Step-budget stops at every seventh step of a short run, then all over a long one.
same_stops small.zorv 1 2400 7 ZORV_EVAL_NO_LOOP_STARTS
same_stops starts.zorv 2400 265400 2999 ZORV_EVAL_NO_LOOP_STARTS
same_stops divzero.zorv 1 760 3 ZORV_EVAL_NO_LOOP_STARTS
same_stops lasts.zorv 1 3000 7 ZORV_EVAL_NO_LOOP_STARTS
same_stops lasts.zorv 3000 117300 1999 ZORV_EVAL_NO_LOOP_STARTS
same_stops bounds.zorv 1 470 2 ZORV_EVAL_NO_LOOP_STARTS
# A `while` in a loop's body run as part of the outer turn (ZORV_EVAL_NO_INNER_LOOPS=1 leaves
# it to the general path): values, steps, errors, depth stops and budget stops.
same_runs ZORV_EVAL_NO_INNER_LOOPS inner.zorv inbounds.zorv deepin.zorv lasts.zorv bounds.zorv
same_runs ZORV_EVAL_NO_REGISTERS inner.zorv inbounds.zorv deepin.zorv
same_depth_stop ZORV_EVAL_NO_INNER_LOOPS deepin.zorv 3000
same_stops inner.zorv 1 3000 3 ZORV_EVAL_NO_INNER_LOOPS
same_stops inner.zorv 3000 181100 2999 ZORV_EVAL_NO_INNER_LOOPS
same_stops inbounds.zorv 1 800 1 ZORV_EVAL_NO_INNER_LOOPS
same_stops lasts.zorv 1 3000 7 ZORV_EVAL_NO_INNER_LOOPS
