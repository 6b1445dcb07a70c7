# A function computing a small Int by recursion over small Ints (`nfib`, `fib`, `ack`, `gcd`,
# a sum, a power by halves, the Collatz count) makes a whole call at once over machine words;
# a value past int64, a division by zero, the depth's limit or a step-budget stop drops that
# work and leaves the call to the code, from its start. The values, the step counts, the place
# of run-time errors, depth-limit stops with their culprit and step-budget stops must be those
# of the instructions it stands for, which ZORV_EVAL_NO_INT_RECURSION=1 keeps, and of the
# general path (ZORV_EVAL_NO_REGISTERS=1).
cat > intrec.zorv <<'ZORV'
-- Recursions made at once, non-tail, tail and nested (`ack`); a local one; products and sums
-- past int64 mid-way, in a call's value and in a tail call's argument (the answer a big Int);
-- a parameter past int64; a division by zero deep
-- inside; a call's value used as other than a small Int, and mutual recursion (not taken).
nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

fib : Int -> Int
fib n = if n < 2 then n else fib (n - 1) + fib (n - 2)

ack : Int -> Int -> Int
ack m n = if m == 0 then n + 1 else if n == 0 then ack (m - 1) 1 else ack (m - 1) (ack m (n - 1))

gcd : Int -> Int -> Int
gcd a b = if b == 0 then a else gcd b (mod a b)

sumTo : Int -> Int
sumTo n = if n == 0 then 0 else n + sumTo (n - 1)

fact : Int -> Int
fact n = if n == 0 then 1 else n * fact (n - 1)

nearTop : Int -> Int
nearTop n = if n == 0 then 9223372036854775800 else 1 + nearTop (n - 1)

grow : Int -> Int -> Int
grow n acc = if n == 0 then acc else grow (n - 1) (acc * 3)

power : Int -> Int -> Int
power b e = if e == 0 then 1 else if mod e 2 == 0 then (let h = power b (div e 2) in h * h) else b * power b (e - 1)

hops : Int -> Int
hops n = if n == 1 then 0 else if mod n 2 == 0 then 1 + hops (div n 2) else 1 + hops (3 * n + 1)

deepDiv : Int -> Int -> Int
deepDiv n d = if n == 0 then div d n else 1 + deepDiv (n - 1) d

localFib : Int -> Int
localFib n =
  go m = if m < 2 then m else go (m - 1) + go (m - 2)
  go n

digits : Int -> Int
digits n = if n == 0 then 0 else String.length (show (digits (n - 1))) + n

isEven : Int -> Int
isEven n = if n == 0 then 1 else isOdd (n - 1)

isOdd : Int -> Int
isOdd n = if n == 0 then 0 else isEven (n - 1)

main : Unit with Stdout
main =
  print (nfib 15)
  print (fib 16)
  print (ack 2 3)
  print (gcd 1071 462)
  print (gcd 18446744073709551616 48)
  print (sumTo 1000)
  print (fact 20)
  print (fact 25)
  print (nearTop 5)
  print (nearTop 9)
  print (grow 30 1)
  print (grow 60 1)
  print (power 3 13)
  print (power 3 45)
  print (hops 27)
  print (localFib 12)
  print (digits 30)
  print (isEven 25)
  print (deepDiv 30 5)
ZORV
cat > small.zorv <<'ZORV'
fib : Int -> Int
fib n = if n < 2 then n else fib (n - 1) + fib (n - 2)

ack : Int -> Int -> Int
ack m n = if m == 0 then n + 1 else if n == 0 then ack (m - 1) 1 else ack (m - 1) (ack m (n - 1))

fact : Int -> Int
fact n = if n == 0 then 1 else n * fact (n - 1)

-- Tests of two slots (`<`, `>=`, `==`), a difference given back.
between : Int -> Int -> Int
between i n = if i >= n then 0 else i + between (i + 1) n

upTo : Int -> Int -> Int
upTo i n = if i == n then 0 else 1 + upTo (i + 1) n

below : Int -> Int -> Int
below i n = if i < n then below (i + 1) n - 2 else i

main : Unit with Stdout
main =
  print (fib 9)
  print (ack 2 1)
  print (fact 23)
  print (between 3 12)
  print (upTo 4 15)
  print (below 0 9)
ZORV
cat > deep.zorv <<'ZORV'
sumTo : Int -> Int
sumTo n = if n == 0 then 0 else n + sumTo (n - 1)

main : Unit with Stdout
main =
  print (sumTo 300)
  print (sumTo 5000)
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_INT_RECURSION intrec.zorv small.zorv deep.zorv
same_runs ZORV_EVAL_NO_REGISTERS intrec.zorv small.zorv deep.zorv
same_depth_stop ZORV_EVAL_NO_INT_RECURSION deep.zorv 1000
same_depth_stop ZORV_EVAL_NO_REGISTERS deep.zorv 1000
same_depth_stop ZORV_EVAL_NO_INT_RECURSION deep.zorv 301
same_depth_stop ZORV_EVAL_NO_INT_RECURSION deep.zorv 302
# Step-budget stops at every step of the first calls, then all over the runs.
same_stops small.zorv 1 300 1 ZORV_EVAL_NO_INT_RECURSION
same_stops small.zorv 300 2500 7 ZORV_EVAL_NO_INT_RECURSION
same_stops intrec.zorv 1 45000 301 ZORV_EVAL_NO_INT_RECURSION
same_stops deep.zorv 1 76000 997 ZORV_EVAL_NO_INT_RECURSION
