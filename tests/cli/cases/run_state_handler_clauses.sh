# State-threading handler clauses (`op x -> \s -> resume a b`) are answered in place by the
# interpreter once the previous resumption's application waits below the handler. The
# program's output and step count must be those of the general path (capture, clause
# function, resume), which ZORV_EVAL_NO_STATE_CLAUSES=1 forces; clauses whose shape does not
# qualify (a computed new state) take the general path in both runs.
cat > st.zorv <<'ZORV'
effect Acc where
  peek : Int
  put2 : Int -> Int -> Unit
  bump : Int -> Unit
  mark : Unit

walk : Int -> (Int -> Int) with Acc
walk n = do
  s <- peek
  put2 n s
  bump 3
  mark
  t <- peek
  if n == 0 then (\st -> st * 1000 + t) else walk (n - 1)

runAcc : Int -> Int
runAcc n =
  f = handle walk n with
    peek -> \st -> resume st st
    put2 a b -> \st -> resume Unit a
    bump d -> \st -> resume Unit (st + d)
    mark -> \st -> resume Unit (st - 2 * st)
  f 5

steps : Int -> Int
steps n =
  f = handle walk n with
    peek -> \st -> resume st st
    put2 a b -> \st -> resume Unit b
    bump d -> \st -> resume Unit 42
    mark -> \st -> resume Unit st
  f 1

main : Unit with Stdout
main = do
  printLine (show (runAcc 20))
  printLine (show (steps 300))
ZORV
"$ZORV" run --report-steps st.zorv > fast.out 2>&1; echo "exit $?"
ZORV_EVAL_NO_STATE_CLAUSES=1 "$ZORV" run --report-steps st.zorv > general.out 2>&1; echo "exit $?"
cat fast.out | grep -v '^steps:'
cmp fast.out general.out && echo "same output and steps"
# Operations performed by a block's statements (`s <- peek`, `put2 (n * 2) s`): performed
# from the block, answered in place by state clauses or going the general way for clauses of
# other shapes (resuming at once, under a constructor, not resuming). The output, the steps
# and every step-budget stop must be those of the general path, with the statements run
# through the machine's loop (ZORV_EVAL_NO_BLOCK_CHAINS=1) and with every clause the general
# way (ZORV_EVAL_NO_STATE_CLAUSES=1).
cat > ops.zorv <<'ZORV'
-- Operations performed by a block's statements: answered in place by state clauses, or by
-- clauses of other shapes (resuming at once, under a constructor, not resuming), with no,
-- one or two operands, bound, bound to `_` or discarded, in a tail recursion and in a deep
-- one.
effect Acc where
  peek : Int
  put2 : Int -> Int -> Unit
  bump : Int -> Unit

effect Out where
  emit : Int -> Unit
  ask : Int -> Int

walk : Int -> (Int -> Int) with Acc
walk n = do
  s <- peek
  put2 (n * 2) s
  _ <- peek
  bump (s + 1)
  if n == 0 then (\st -> st * 1000 + s) else walk (n - 1)

runAcc : Int -> Int
runAcc n =
  f = handle walk n with
    peek -> \st -> resume st st
    put2 a b -> \st -> resume Unit (a + b)
    bump d -> \st -> resume Unit (st + d - d)
  f 5

talk : Int -> Int with Out
talk n = do
  x <- ask n
  emit (x + n)
  emit x
  if n == 0 then x else talk (n - 1)

deep : Int -> Int with Out
deep n = do
  x <- ask n
  emit x
  if n == 0 then 0 else do
    r <- deep (n - 1)
    r + x

deepAcc : Int -> Int with Acc
deepAcc n = do
  s <- peek
  bump 1
  if n == 0 then s else do
    r <- deepAcc (n - 1)
    r + 1

runDeep : Int -> Int
runDeep n =
  f = handle deepAcc n with
    peek -> \st -> resume st st
    put2 a b -> \st -> resume Unit b
    bump d -> \st -> resume Unit (st + d)
    value x -> \st -> x * 10 + st
  f 0

collect : (Unit -> Int with Out) -> List Int
collect p = handle p Unit with
  emit k -> k :: resume Unit
  ask k -> resume (k * 3)
  value v -> [v]

stopAt : Int -> Int
stopAt n = handle talk n with
  emit k -> if k > 20 then k else resume Unit
  ask k -> resume (k + 1)

main : Unit with Stdout
main = do
  printLine (show (runAcc 30))
  printLine (show (collect (\u -> talk 4)))
  printLine (show (collect (\u -> deep 60)))
  printLine (show (stopAt 30))
  printLine (show (runDeep 200))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_BLOCK_CHAINS ops.zorv
same_runs ZORV_EVAL_NO_STATE_CLAUSES ops.zorv
same_stops ops.zorv 1 7720 23 ZORV_EVAL_NO_BLOCK_CHAINS
same_stops ops.zorv 1 7720 23 ZORV_EVAL_NO_STATE_CLAUSES
