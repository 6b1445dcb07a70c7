# A block's operations answered in place by state clauses run turn after turn from the
# statement that performs the first one (its handler and clause looked for once per operation),
# and a block's tail call of its own function makes the new call's block in the frame where the
# block stands. The output, the steps, every step-budget stop and the depth-limit stops must be
# those of the statements run one at a time (ZORV_EVAL_NO_STATE_TURNS=1), of the tail calls
# through the popped and pushed frames (ZORV_EVAL_NO_BLOCK_SELF_CALLS=1) and of the machine's
# loop (ZORV_EVAL_NO_BLOCK_CHAINS=1).
cat > turns.zorv <<'ZORV'
-- Blocks whose operations state clauses answer in place, turn after turn: two handlers, each
-- answering its own operations (the inner one's clause for `peek` is the innermost), a
-- `let` statement between operations, two block functions calling each other, a clause of
-- another shape met in the middle of a turn, and an operation bound to `_`.
effect Acc where
  peek : Int
  poke : Int -> Unit

effect Log where
  note : Int -> Unit
  seen : Int

effect Ping where
  ping : Int -> Int

walk : Int -> (Int -> Int -> Int) with Acc, Log
walk n = do
  s <- peek
  note (s + n)
  t = s * 2
  poke (t - s + 1)
  _ <- seen
  if n == 0 then (\st -> \lg -> st * 1000 + s * 10 + lg) else walk (n - 1)

hop : Int -> (Int -> Int) with Acc
hop n = do
  s <- peek
  poke (s + 3)
  if n == 0 then (\st -> st + s) else skip (n - 1)

skip : Int -> (Int -> Int) with Acc
skip n = do
  poke 1
  s <- peek
  if n == 0 then (\st -> st * 3 - s) else hop (n - 1)

mixed : Int -> (Int -> Int) with Acc, Ping
mixed n = do
  s <- peek
  r <- ping s
  poke (r + 1)
  if n == 0 then (\st -> st) else mixed (n - 1)

inner : Int -> (Int -> Int) with Log
inner n = do
  f <- handle walk n with
    peek -> \st -> resume (st + 1) st
    poke v -> \st -> resume Unit v
  f 7

runWalk : Int -> Int
runWalk n =
  g = handle inner n with
    note k -> \lg -> resume Unit (lg + k)
    seen -> \lg -> resume lg lg
    peek -> \lg -> resume 0 lg
  g 0

runHop : Int -> Int
runHop n =
  f = handle hop n with
    peek -> \st -> resume st st
    poke v -> \st -> resume Unit (st + v)
  f 2

pinged : Int -> Int with Ping
pinged n = do
  f <- handle mixed n with
    peek -> \st -> resume st st
    poke v -> \st -> resume Unit v
  f 1

runMixed : Int -> Int
runMixed n = handle pinged n with
  ping k -> resume (k * 2)

nest : Int -> Int
nest k = if k == 0 then runHop 5 else 1 + nest (k - 1)

main : Unit with Stdout
main = do
  printLine (show (nest 6))
  printLine (show (runWalk 40))
  printLine (show (runHop 31))
  printLine (show (runMixed 12))
ZORV
# The same operations with a continuation resumed outside the handler of one of them: the
# operation that no handler takes stops the run after turns answered in place.
cat > unhandled.zorv <<'ZORV'
-- A turn's operation that no handler takes, once the turns before it were answered in place.
effect Acc where
  peek : Int
  poke : Int -> Unit

effect Ping where
  ping : Int -> Int

mixed : Int -> (Int -> Int) with Acc, Ping
mixed n = do
  s <- peek
  poke (s + 1)
  r <- if n == 3 then ping s else peek
  if n == 0 then (\st -> st + r) else mixed (n - 1)

runMixed : Int -> Int
runMixed n =
  f = handle (handle mixed n with
        peek -> \st -> resume st st
        poke v -> \st -> resume Unit v) with
    ping k -> resume (k * 2)
  f 1

main : Unit with Stdout
main = printLine (show (runMixed 20))
ZORV
# A turn with a `var`'s statements between its operations: they run with the block's plain
# statements, from the same run of the turns.
cat > vars.zorv <<'ZORV'
-- A block function whose `var` is read and written between two operations of a state handler.
effect Acc where
  peek : Int
  poke : Int -> Unit

walk : Int -> (Int -> Int) with Acc
walk n =
  var c := n
  s <- peek
  c := c + s
  poke (c + 1)
  if n == 0 then (\st -> st + s) else walk (n - 1)

main : Unit with Stdout
main = do
  f = handle walk 30 with
    peek -> \st -> resume st st
    poke v -> \st -> resume Unit v
  printLine (show (f 1))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_STATE_TURNS turns.zorv unhandled.zorv vars.zorv
same_runs ZORV_EVAL_NO_BLOCK_SELF_CALLS turns.zorv unhandled.zorv
same_runs ZORV_EVAL_NO_BLOCK_CHAINS turns.zorv unhandled.zorv
same_stops turns.zorv 1 3000 7 ZORV_EVAL_NO_STATE_TURNS
same_stops turns.zorv 1 3000 7 ZORV_EVAL_NO_BLOCK_SELF_CALLS
same_stops unhandled.zorv 1 420 3 ZORV_EVAL_NO_STATE_TURNS
same_stops vars.zorv 1 930 9 ZORV_EVAL_NO_STATE_TURNS
for d in 7 8 9; do
  same_depth_stop ZORV_EVAL_NO_BLOCK_SELF_CALLS turns.zorv $d
  same_depth_stop ZORV_EVAL_NO_STATE_TURNS turns.zorv $d
done
