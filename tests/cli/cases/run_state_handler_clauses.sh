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
