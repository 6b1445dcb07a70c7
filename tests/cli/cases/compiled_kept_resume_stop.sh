# A function that a handler returned, called after that handler returned from code that
# waits for its value (`f 0 + 1`, `f 0 > 1`, `show (f 0)`), while its resumed body performs an operation whose clause
# keeps its resume for later: `zorv run` suspends that code; the compiled programs cannot, and
# stop with the same message and status under build-js and under build-c with each strategy
# and on the general handler paths, instead of computing with the operation as a number.
cat > kept.zorv <<'ZORV'
effect State where
  get : Int
  put : Int -> Unit

effect Ask where
  ask : Int

count : Int -> (Int -> Int) with State, Ask
count n = do
  s <- get
  a <- ask
  put (s + a)
  if n == 0 then (\_ -> s) else count (n - 1)

-- Clauses the engine answers in place, and clauses it runs as functions of the state.
direct : Int -> (Int -> Int) with Ask
direct n = handle count n with
  get -> \st -> resume st st
  put v -> \st -> resume Unit v

general : Int -> (Int -> Int) with Ask
general n = handle count n with
  get -> \st -> resume (st + 0) st
  put v -> \st -> resume Unit (v * 1)

-- A local function of a clause that waits for its resume's value.
local : Int -> (Int -> Int) with Ask
local n = handle count n with
  get ->
    let go st = resume st st * 2
    in go
  put v -> \st -> resume Unit v

plusOne : (Int -> (Int -> Int) with Ask) -> Int with Ask
plusOne h = do
  f <- h 3
  USE

threaded : (Int -> (Int -> Int) with Ask) -> Int
threaded h = (handle plusOne h with
    ask -> \s -> resume s (s + 1)
    value x -> \_ -> x) 10

main : Unit with Stdout
main = print (threaded HANDLER)
ZORV
# The JavaScript program's stop is printed; each C build says whether it stops the same way.
for case in "direct:f 0 + 1" "general:f 0 + 1" "local:f 0 + 1" "general:if f 0 > 1 then 1 else 2" \
  "direct:length (show (f 0))"; do
  h=${case%%:*}
  sed "s/HANDLER/$h/; s/USE/${case#*:}/" kept.zorv > "$h.zorv"
  echo "== $case"
  "$ZORV" run "$h.zorv"; echo "run: exit $?"
  "$ZORV" build-js "$h.zorv" > "$h.js"
  js=$(node "$h.js" 2>&1; echo "exit $?")
  echo "build-js: $js"
  for cfg in boehm rc lxr boehm:ZORV_C_NO_STATE_HANDLERS rc:ZORV_C_NO_TAIL_RESUME; do
    mem=${cfg%%:*}; sw=${cfg#"$mem"}; sw=${sw#:}
    if [ -n "$sw" ]; then env ZORV_C_MEM=$mem "$sw=1" ZORV_C_NO_MIMALLOC=1 "$ZORV" build-c "$h.zorv" > "$h.c"
    else env ZORV_C_MEM=$mem ZORV_C_NO_MIMALLOC=1 "$ZORV" build-c "$h.zorv" > "$h.c"; fi
    lib=; [ "$mem" = boehm ] && lib=-lgc
    gcc -O2 -w "$h.c" -o "$h" -lgmp $lib -lm || echo "gcc failed"
    c=$("./$h" 2>&1; echo "exit $?")
    if [ "$c" = "$js" ]; then echo "build-c $cfg: the same"; else echo "build-c $cfg: $c"; fi
  done
done
