# A block that ends into a frame that goes on with another block (the statement of an
# enclosing block that ran it, a loop's next condition or body) goes on at once, and an `if`
# or `case` statement whose chosen arm is a block enters it at once: the values, the step
# counts, the place and count of a step-budget stop and run-time errors must be those of the
# general path through the machine's loop, which ZORV_EVAL_NO_BLOCK_CHAINS=1 forces.
cat > chains.zorv <<'ZORV'
-- Collatz: an `if` on a comparison whose arms are blocks, in a `while`.
collatz : Int -> Int
collatz n =
  var k := n
  var c := 0
  while k /= 1
    if mod k 2 == 0 then
      k := div k 2
    else
      k := 3 * k + 1
    c := c + 1
  c

-- An `if` on a Bool variable, an `if` without `else`, an `if` nested in an arm.
flags : Int -> Int
flags n =
  var on := True
  var acc := 0
  var i := 0
  while i < n
    if on then
      acc := acc + i
      if mod i 3 == 0 then
        acc := acc * 2
      else
        acc := acc - 1
    else
      acc := acc + 100
    if i > 4 then
      on := not on
    i := i + 1
  acc

-- A `case` statement on a Maybe with block arms; a `for` over a list built lazily.
firsts : List Int -> Int
firsts xs =
  var total := 0
  for x in List.map (\v -> v * 3) (List.filter (\v -> mod v 2 == 1) xs)
    m = if x > 20 then Just x else Nothing
    case m of
      Just y ->
        total := total + y
        total := total + 1
      Nothing ->
        total := total - 1
  total

main : Unit with Stdout
main =
  var sum := 0
  for i in [1 .. 30]
    sum := sum + collatz i
  print sum
  print (flags 40)
  print (firsts [1 .. 25])
ZORV
cat > divzero.zorv <<'ZORV'
f : Int -> Int
f n =
  var k := n
  var r := 0
  while k > 0
    if mod k 2 == 0 then
      r := r + div 100 (k - 4)
    else
      r := r + 1
    k := k - 1
  r

main : Unit with Stdout
main = print (f 9)
ZORV
for p in chains divzero; do
  "$ZORV" run --report-steps $p.zorv > fast.out 2>&1; echo "exit $?"
  ZORV_EVAL_NO_BLOCK_CHAINS=1 "$ZORV" run --report-steps $p.zorv > general.out 2>&1; echo "exit $?"
  grep -v '^steps:' fast.out
  cmp fast.out general.out && echo "same output and steps"
done
# Step-budget stops all over the run (the loops' statements, arms, conditions).
. "$(dirname "$0")/../fast_path_stops.sh"
same_stops chains.zorv 1200 9000 1100 ZORV_EVAL_NO_BLOCK_CHAINS
# A block whose last statement is an `if` calling a block function opens the callee's block in
# its place: the depth check each such call makes stops the run where the general path does.
cat > tail_depth.zorv <<'ZORV'
-- A block whose last statement is an `if` calling a block function (`spin`), run by a
-- handler under a non-tail recursion (`nest`): each such call passes the depth check once,
-- so a depth limit near the recursion's depth stops the run at one of them.
effect Tick where
  tick : Int -> Unit

spin : Int -> Int with Tick
spin n = do
  tick n
  if n == 0 then 0 else spin (n - 1)

ticks : Int -> Int
ticks n = handle spin n with
  tick k -> resume Unit

nest : Int -> Int
nest k = if k == 0 then ticks 40 else 1 + nest (k - 1)

main : Unit with Stdout
main = print (nest 20)
ZORV
for d in 21 22 23; do
  "$ZORV" run --report-steps --max-depth $d tail_depth.zorv > fast.out 2>&1; echo "exit $?"
  ZORV_EVAL_NO_BLOCK_CHAINS=1 "$ZORV" run --report-steps --max-depth $d tail_depth.zorv > general.out 2>&1
  head -n 2 fast.out
  cmp fast.out general.out && echo "same depth stop and steps"
done
same_stops tail_depth.zorv 1 590 3 ZORV_EVAL_NO_BLOCK_CHAINS
cat > kept.zorv <<'ZORV'
-- A block function's tail call of itself takes the call's cells again only when nothing its
-- block made keeps them: here each turn hands a function over its binding `x` to the handler,
-- which applies them all at the end (every `x` must be its own turn's), beside a turn that
-- makes nothing over its cells (`quiet`).
effect Keep where
  ask : Int -> Int
  keep : (Int -> Int) -> Unit

gather : Int -> Int with Keep
gather n = do
  x <- ask n
  keep (\y -> x * 100 + y)
  if n == 0 then x else gather (n - 1)

quiet : Int -> Int with Keep
quiet n = do
  x <- ask n
  if n == 0 then x else quiet (x - 2)

kept : (Unit -> Int with Keep) -> List Int
kept p = List.map (\f -> f 7) (handle p Unit with
  ask k -> resume (k + 1)
  keep f -> f :: resume Unit
  value v -> [\y -> v])

main : Unit with Stdout
main = do
  printLine (show (kept (\u -> gather 5)))
  printLine (show (kept (\u -> quiet 9)))
ZORV
"$ZORV" run --report-steps kept.zorv > fast.out 2>&1; echo "exit $?"
ZORV_EVAL_NO_BLOCK_CHAINS=1 "$ZORV" run --report-steps kept.zorv > general.out 2>&1
grep -v '^steps:' fast.out
cmp fast.out general.out && echo "same output and steps"
same_stops kept.zorv 1 450 2 ZORV_EVAL_NO_BLOCK_CHAINS
