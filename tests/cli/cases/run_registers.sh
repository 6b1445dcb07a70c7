# Named functions of the program run as register code (`zorv run`): the values, printing, the
# step counts, the place and text of run-time errors and of depth and step-budget stops must be
# those of the general path, which ZORV_EVAL_NO_REGISTERS=1 forces. Register code calls the
# general path (a function passed as an argument, a lambda, a library function) and is called
# from it (a fold's step, a method).
cat > calls.zorv <<'ZORV'
-- queens by equations (a case on the parameters): comparisons under `&&`, a tail call, a call
-- under a constructor.
safe : Int -> Int -> List Int -> Bool
safe _ _ [] = True
safe q d (c :: rest) = q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

place : Int -> Int -> List Int -> Int
place n col qs =
  if col > n then 0
  else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs

solve : Int -> List Int -> Int
solve n qs = if len qs == n then 1 else place n 1 qs

len : List Int -> Int
len xs = case xs of
  [] -> 0
  _ :: rest -> 1 + len rest

nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

-- Into the general path and back: a function argument, a lambda, a library fold whose
-- step is a named function.
twice : (Int -> Int) -> Int -> Int
twice f x = f (f x)

step : Int -> Int -> Int
step acc x = acc * 3 + x

sumTo : Int -> Int -> Int
sumTo acc n = if n == 0 then acc else sumTo (acc + n) (n - 1)

-- Past int64: the product and the sum go on in big numbers, as on the general path.
fact : Int -> Int
fact n = if n == 0 then 1 else n * fact (n - 1)

grow : Int -> Int -> Int
grow a b = let c = a + b in c * 2

lets : Int -> Int
lets n =
  a = n + 1
  b = a * a
  if b > 10 then b - a else a

main : Unit with Stdout
main =
  print (solve 6 [])
  print (nfib 15)
  print (twice (\v -> v * 10 + 1) 4)
  print (List.foldl step 0 [1, 2, 3, 4])
  print (sumTo 0 100000)
  print (fact 25)
  print (grow 9223372036854775807 1)
  print (lets 1)
  print (lets 5)
ZORV
cat > divzero.zorv <<'ZORV'
ratio : Int -> Int -> Int
ratio a b = if a > 0 then a + div 100 b else 0

main : Unit with Stdout
main =
  print (ratio 1 4)
  print (ratio 2 (List.length []))
ZORV
cat > nomatch.zorv <<'ZORV'
sign : Int -> String
sign n
  | n > 0 = "positive"
  | n < 0 = "negative"

main : Unit with Stdout
main =
  printLine (sign 3)
  printLine (sign 0)
ZORV
cat > deep.zorv <<'ZORV'
-- A deep recursion through two functions, each call under an addition.
down : Int -> Int
down n = if n == 0 then 0 else 1 + up (n - 1)

up : Int -> Int
up n = if n == 0 then 0 else 2 + down (n - 1)

main : Unit with Stdout
main = print (down 100000)
ZORV
cat > cons.zorv <<'ZORV'
-- Calls in a constructor's last field (made in place by register code): a merge sort, a
-- filter, two functions building one list in turn, a tail call between the levels, and a
-- field whose function stays on the general path (it builds a string).
upto : Int -> Int -> List Int
upto a b = if a > b then [] else a :: upto (a + 1) b

merge : List Int -> List Int -> List Int
merge xs ys = case xs of
  [] -> ys
  x :: xt -> case ys of
    [] -> xs
    y :: yt -> if x <= y then x :: merge xt ys else y :: merge xs yt

halves : List Int -> List Int -> List Int -> List Int
halves xs l r = case xs of
  [] -> merge (msort l) (msort r)
  x :: rest -> halves rest r (x :: l)

msort : List Int -> List Int
msort xs = case xs of
  [] -> []
  [x] -> [x]
  _ -> halves xs [] []

drop3 : List Int -> List Int
drop3 xs = case xs of
  [] -> []
  x :: rest -> if x `mod` 3 == 0 then drop3 rest else x :: drop3 rest

evens : Int -> List Int
evens n = if n == 0 then [] else n :: odds (n - 1)

odds : Int -> List Int
odds n = if n == 0 then [] else hop (n * 10) (n - 1)

hop : Int -> Int -> List Int
hop v n = v :: evens n

shown : Int -> List String
shown n = if n == 0 then [] else "n" :: named n

named : Int -> List String
named n = (show n ++ "!") :: shown (n - 1)

sumList : List Int -> Int -> Int
sumList xs acc = case xs of
  [] -> acc
  x :: rest -> sumList rest (acc + x)

-- The innermost level returns a top-level value not yet computed: the field demands it.
ending : List Int
ending = upto 7 9

prefix : Int -> List Int
prefix n = if n == 0 then ending else n :: prefix (n - 1)

-- A division by zero deep in the constructors' recursion.
ratios : Int -> List Int
ratios n = if n < -3 then [] else div 60 n :: ratios (n - 1)

main : Unit with Stdout
main =
  print (msort [5, 3, 9, 1, 1, 8, 2, 7])
  print (sumList (msort (upto 1 3000)) 0)
  print (drop3 (upto 1 20))
  print (evens 7)
  print (shown 3)
  print (sumList (upto 1 100000) 0)
  print (prefix 3)
  print (ratios 3)
ZORV
cat > hole_calls.zorv <<'ZORV'
-- Calls in a constructor's last field whose arguments are at hand, made by one instruction
-- that reads the callee: through named functions calling each other, a parameter given
-- different functions in turn (one without register code), a lambda as a filter's test, and
-- an argument whose arithmetic goes past int64 (the general path then makes the call).
keepIf : (Int -> Bool) -> List Int -> List Int
keepIf p xs = case xs of
  [] -> []
  x :: rest -> if p x then x :: keepIf p rest else keepIf p rest

stepDown : Int -> List Int
stepDown n = if n <= 0 then [] else n :: halfDown (n - 1)

halfDown : Int -> List Int
halfDown n = if n <= 0 then [] else n :: stepDown (n - 2)

runWith : (Int -> List Int) -> Int -> List Int
runWith f n = if n <= 0 then [] else n :: f (n - 1)

grow : Int -> Int -> List Int
grow k n = if k == 0 then [] else n :: grow (k - 1) (n * 3037000499)

main : Unit with Stdout
main =
  print (keepIf (\x -> x `mod` 3 == 0) [1 .. 20])
  print (keepIf (\x -> x > 9223372036854775806) [1, 9223372036854775807])
  print (runWith stepDown 10)
  print (runWith halfDown 10)
  print (runWith (\k -> [k, k]) 3)
  print (runWith (\k -> List.map (\j -> j + 1) [k]) 3)
  print (grow 4 5)
  print (List.length (stepDown 3000))
ZORV
cat > strs.zorv <<'ZORV'
-- Primitives on strings in register code: joins, lengths, shown numbers, comparisons, and
-- the head of an empty string, whose error keeps its place.
piece : Int -> String
piece i = show i ++ "," ++ show (i * 2) ++ ";"

total : Int -> Int -> Int -> Int
total i n acc = if i > n then acc else total (i + 1) n (acc + prim.strLength (piece i))

firsts : String -> Int -> String
firsts s k = if k == 0 then "" else prim.strCons (prim.strHead s) (firsts (prim.strTail s) (k - 1))

order : String -> String -> Int
order a b = case prim.strCmp a b of
  LT -> 0 - 1
  EQ -> if prim.strEq a b then 0 else 5
  GT -> 1

main : Unit with Stdout
main =
  print (total 1 2000 0)
  printLine (firsts "register" 3)
  print (order "abc" "abd" + order "b" "b" + order "z" "a")
  printLine (firsts "ab" 3)
ZORV
cat > joins.zorv <<'ZORV'
-- Chains of `++` joined at once by register code: parts that are calls, literals and empty
-- texts, a chain as a call's argument and in tail position, an accumulator that grows at its
-- end (its room taken) and one that grows at its front.
label : Int -> String
label i = "<" ++ show i ++ "|" ++ "" ++ show (i * i) ++ ">"

build : Int -> String -> String
build i acc = if i == 0 then acc else build (i - 1) (acc ++ label i ++ ",")

front : Int -> String -> String
front i acc = if i == 0 then acc else front (i - 1) (label i ++ ";" ++ acc)

wrap : String -> String -> String
wrap a b = "" ++ a ++ b ++ ""

main : Unit with Stdout
main =
  printLine (label 7)
  printLine (build 3 "" ++ front 2 "")
  print (prim.strLength (build 3000 "") + prim.strLength (front 3000 "."))
  printLine (wrap "x" "y" ++ wrap "" "" ++ wrap "" "z")
ZORV
cat > methods.zorv <<'ZORV'
-- A class's method taken from its dictionary and called from register code: the library's
-- wrappers of primitives computed in place (`show` at Int, `compare` passed as a function),
-- and the calls left to the general path (a big Int, a Double, the program's own instance, a
-- list's), with the same steps and stops.
data Color = Red | Green

implementation Show Color where
  show c = case c of
    Red -> "red"
    Green -> "green"

piece : Int -> String
piece i = show i ++ "," ++ show (i * 2) ++ ";"

big : Int -> String
big i = show (i * 1000000000000) ++ show (i * 1000000000000 * 1000000000000)

dbl : Double -> String
dbl d = show d ++ "!"

col : Int -> String
col i = show (if i > 2 then Red else Green) ++ show [i, i]

pick : (Int -> Int -> Ordering) -> Int -> Int -> Int
pick f a b = if a < 0 then pick f (a + 1) b else case f a b of
  LT -> 1
  EQ -> 2
  GT -> 3

lens : (String -> Int) -> String -> Int
lens f s = if s == "x" then lens f "y" else f s + 1

total : Int -> Int -> Int -> Int
total i n acc = if i > n then acc else total (i + 1) n (acc + prim.strLength (piece i) + prim.strLength (big i) + prim.strLength (col i) + pick compare i 3 + lens String.length (dbl 1.5))

main : Unit with Stdout
main =
  print (total 1 30 0)
  printLine (piece 7 ++ big 3 ++ col 1 ++ col 5)
ZORV
cat > methods_deep.zorv <<'ZORV'
-- Methods called at each level of a recursion that is not a tail call: the depth limit stops
-- it at the same call, with the same culprit.
data Color = Red | Green

implementation Show Color where
  show c = case c of
    Red -> "red"
    Green -> "green"

f : Int -> String
f n = if n == 0 then "" else show n ++ show (if n > 3 then Red else Green) ++ f (n - 1)

main : Unit with Stdout
main = printLine (f 4000)
ZORV
cat > outer_case.zorv <<'ZORV'
-- A lambda whose case is on a variable of its closure: matched without a step of its own, as
-- the general path matches a variable.
scale : Maybe Int -> List Int -> Int
scale m xs = List.foldl (\acc x -> case m of
  Nothing -> acc + x
  Just k -> acc + k * x) 0 xs

main : Unit with Stdout
main =
  print (scale (Just 3) [1 .. 10])
  print (scale Nothing [1 .. 10])
ZORV
cat > nested.zorv <<'ZORV'
-- Nested arithmetic in a comparison, an argument and a value: computed inline, and by the
-- general path, whole, when an inner part overflows or divides by zero.
sign : Int -> Int -> Int
sign a b = if a * b + 1 > 0 then 1 else 0 - 1

twice : Int -> Int
twice x = x * 2

scaled : Int -> Int -> Int
scaled a b = twice (a * b + 1)

mixed : Int -> Int -> Int
mixed a b = (a + 1) * (b - 1) + a `div` (b - 3)

main : Unit with Stdout
main =
  print (sign 3 4)
  print (sign 4611686018427387904 4)
  print (scaled 5 6)
  print (scaled 4611686018427387904 2)
  print (mixed 7 5)
  print (mixed 7 3)
ZORV
cat > pats.zorv <<'ZORV'
-- Nested and literal patterns in register code: the general matcher, its names in its order.
fib : Int -> Int
fib 0 = 0
fib 1 = 1
fib n = fib (n - 1) + fib (n - 2)

pairs : List Int -> Int
pairs xs = case xs of
  [] -> 0
  [x] -> x
  a :: b :: rest -> a * b + pairs rest

word : String -> Int
word "one" = 1
word "two" = 2
word _ = 0

vowel : Char -> Bool
vowel 'a' = True
vowel 'e' = True
vowel _ = False

firstTwo : List Int -> Int
firstTwo all@(x :: y :: _) = x + y + firstLen all
firstTwo _ = 0

firstLen : List Int -> Int
firstLen xs = case xs of
  [] -> 0
  _ :: rest -> 1 + firstLen rest

-- A top-level list not yet computed, looked into by a nested pattern.
later : List Int
later = [4, 5, 6]

peek : Int -> Int
peek k = case later of
  a :: b :: _ -> a + b + k
  _ -> k

ratio : List Int -> Int
ratio xs = case xs of
  [a, b] -> div a b
  _ -> 0

main : Unit with Stdout
main =
  print (fib 15)
  print (pairs [1, 2, 3, 4, 5])
  print (word "two" + word "one" + word "three")
  print (vowel 'e' && not (vowel 'z'))
  print (firstTwo [3, 4, 5])
  print (peek 1)
  print (ratio [6, 3] + ratio [1])
  print (ratio [6, 0])
ZORV
cat > tags.zorv <<'ZORV'
-- Cases whose rows are constructors of names and wildcards, told apart by their tags: a
-- list, a type of three constructors, rows over two columns, a row naming the value itself,
-- a scrutinee not computed yet, a wildcard row last.
data Shape = Dot | Seg Int Int | Tri Int Int Int

area : Shape -> Int
area s = case s of
  Dot -> 0
  Seg a _ -> a
  Tri a b c -> a * b + c

total : List Shape -> Int -> Int
total xs acc = case xs of
  [] -> acc
  s :: rest -> total rest (acc + area s)

zipSum : List Int -> List Int -> Int
zipSum (x :: xs) (y :: ys) = x * y + zipSum xs ys
zipSum _ _ = 0

firstOr : Int -> List Int -> Int
firstOr d xs = case xs of
  x :: _ -> x
  other -> d + lenOf other

lenOf : List Int -> Int
lenOf xs = case xs of
  [] -> 0
  _ :: rest -> 1 + lenOf rest

later : List Shape
later = [Seg 7 1, Tri 1 2 3]

onLater : Int -> Int
onLater k = case later of
  s :: _ -> area s + k
  [] -> k

kind : Shape -> Int
kind s = case s of
  Seg _ _ -> 1
  Tri _ _ _ -> 2
  _ -> 3

-- Comparisons in an `if`, of small Ints and of Ints beyond int64.
above : Int -> Int -> Int
above a b = if a < b then 1 else if a == b then 2 else if a >= b + 1 then 3 else 4

main : Unit with Stdout
main =
  print (total [Dot, Seg 4 9, Tri 2 3 4, Dot] 0)
  print (zipSum [1, 2, 3] [4, 5, 6, 7])
  print (firstOr 5 [] + firstOr 5 [8, 1])
  print (onLater 1)
  print (kind (Tri 1 1 1) + kind (Seg 0 0))
  print (kind Dot)
  print (above 99999999999999999999 5 * 100 + above 5 5 * 10 + above 4 99999999999999999999)
ZORV
cat > as_tags.zorv <<'ZORV'
-- As-patterns in cases told apart by their tags: a merge naming both lists, as the library's
-- sort does; a row naming a constructor without fields; a scrutinee not computed yet.
data Tree = Leaf | Node Tree Int Tree

merge : List Int -> List Int -> List Int -> List Int
merge xl@(x :: xs) yl@(y :: ys) acc = if y < x then merge xl ys (y :: acc) else merge xs yl (x :: acc)
merge Nil ys acc = revOnto ys acc
merge xs Nil acc = revOnto xs acc

revOnto : List Int -> List Int -> List Int
revOnto (x :: xs) acc = revOnto xs (x :: acc)
revOnto Nil acc = acc

lenOf : List Int -> Int
lenOf xs = case xs of
  [] -> 0
  _ :: rest -> 1 + lenOf rest

weigh : Tree -> Int
weigh t = case t of
  e@Leaf -> height e
  n@(Node l v r) -> weigh l + v * height n + weigh r

height : Tree -> Int
height t = case t of
  Leaf -> 1
  Node l _ r -> 1 + max (height l) (height r)

-- Two rows whose fields are bound as a run of the constructor's: from its second field, all
-- three, or one at its end.
rightSum : Tree -> Int
rightSum t = case t of
  Leaf -> 0
  Node _ v r -> v + rightSum r

whole : Tree -> Int
whole t = case t of
  Node l v r -> whole l * 10 + v + whole r
  Leaf -> 1

lastOnly : Tree -> Int
lastOnly t = case t of
  Node _ _ r -> 1 + lastOnly r
  Leaf -> 0

later : List Int
later = [5, 6, 7]

firstPlusLen : List Int -> Int
firstPlusLen xs = case xs of
  all@(x :: _) -> x + lenOf all
  none@Nil -> lenOf none

main : Unit with Stdout
main =
  print (merge [1, 4, 4, 9] [2, 4, 10, 11] [])
  print (weigh (Node (Node Leaf 3 Leaf) 5 (Node Leaf 7 (Node Leaf 1 Leaf))))
  print (firstPlusLen later)
  print (firstPlusLen [])
  print (rightSum (Node Leaf 2 (Node (Node Leaf 9 Leaf) 3 (Node Leaf 4 Leaf))))
  print (whole (Node (Node Leaf 3 Leaf) 5 (Node Leaf 7 Leaf)))
  print (lastOnly (Node Leaf 1 (Node Leaf 2 (Node Leaf 3 Leaf))))
ZORV
cat > tags_deep.zorv <<'ZORV'
-- A deep non-tail recursion through a case told apart by its tags.
lenOf : List Int -> Int
lenOf xs = case xs of
  [] -> 0
  _ :: rest -> 1 + lenOf rest

main : Unit with Stdout
main = print (lenOf [1 .. 20000])
ZORV
cat > cons_deep.zorv <<'ZORV'
-- Four functions building one list, one level each in turn: the stop names the same one.
evens : Int -> List Int
evens n = if n == 0 then [] else n :: odds (n - 1)

odds : Int -> List Int
odds n = if n == 0 then [] else hop (n * 10) (n - 1)

hop : Int -> Int -> List Int
hop v n = v :: hop2 v n

hop2 : Int -> Int -> List Int
hop2 v n = v :: evens n

main : Unit with Stdout
main = print (List.length (evens 100000))
ZORV
cat > tail_deep.zorv <<'ZORV'
-- A deep recursion whose call goes on by a tail call: the return frame stands for the
-- function called (`ahead`), not the one its tail call enters.
count : Int -> Int
count n = if n == 0 then 0 else 1 + ahead (n - 1)

ahead : Int -> Int
ahead n = if n < 0 then 0 else count n

main : Unit with Stdout
main = print (count 100000)
ZORV
cat > loops.zorv <<'ZORV'
-- Loops over vars and arrays (register code for their turns): an `if` in the body (one arm
-- left to the general path: its arithmetic is nested deeper), a nested loop in an arm, a
-- block run as a statement, arithmetic past int64, a Bool var as the condition, a function
-- made in the loop over a name it binds, and an index out of range.
digits : Int -> Int
digits n =
  var k := n
  var s := 0
  while k > 0
    if mod k 2 == 1 then
      s := s + 2 * mod k 10
    else
      s := s + mod k 10
    k := div k 10
  s

sieve : Int -> Int
sieve n =
  arr <- newArr (n + 1) True
  var count := 0
  var i := 2
  while i <= n
    p <- getArr arr i
    if p then
      count := count + 1
      var j := i * i
      while j <= n
        arr[j] := False
        j := j + i
    i := i + 1
  count

prefix : Int -> Int
prefix n =
  arr <- newArr n 0
  var i := 1
  while i < n
    a <- getArr arr (i - 1)
    arr[i] := a + i
    i := i + 1
  getArr arr (n - 1)

power : Int -> Int
power e =
  var r := 1
  var i := 0
  while i < e
    r := r * 3
    i := i + 1
  r

flags : Int -> Int
flags n =
  var going := True
  var i := 0
  while going
    i := i + 1
    going := i < n
  i

twice : (Int -> Int) -> Int -> Int
twice f x = f (f x)

adders : Int -> Int
adders n =
  var total := 0
  var i := 0
  while i < n
    step = i * 2
    total := total + twice (\x -> x + step) i
    i := i + 1
  total

outOfRange : Int -> Int
outOfRange n =
  arr <- newArr n 1
  var i := 0
  var acc := 0
  while acc < 100
    x <- getArr arr i
    acc := acc + x
    i := i + 1
  acc

main : Unit with Stdout
main =
  print (digits 9081726354 + digits 7)
  print (sieve 2000)
  print (prefix 100)
  print (power 50)
  print (flags 7)
  print (adders 10)
  print (outOfRange 5)
ZORV
cat > loop_arms.zorv <<'ZORV'
-- Loop turns whose `if`s give values: arms of different values joined in one slot (a block's
-- value, a constant), a Bool var tested as a constructor, an `if` without `else`, a call in an
-- arm after names bound in it, arithmetic that goes past int64 on later turns.
count : Int -> Int
count k = if k == 0 then 0 else 1 + count (k - 1)

arms : Int -> Int
arms n =
  arr <- newArr 4 3
  var i := 0
  var acc := 0
  var big := 1
  var odd := False
  while i < n
    d <- if mod i 3 == 0 then
      a <- getArr arr 0
      a * 2 + i
    else
      b <- getArr arr 3
      b + 7
    e <- if odd then False else True
    if e then
      acc := acc + 1
    if d > 40 then
      c <- getArr arr 1
      arr[2] := c + d
      acc := acc + count c
    odd := not odd
    big := big * 5
    acc := acc + d
    i := i + 1
  acc + big

main : Unit with Stdout
main =
  print (arms 40)
ZORV
cat > loop_ops.zorv <<'ZORV'
-- Loop turns over the operations with instructions of their own: a remainder tested by the
-- branch or the condition after it, div and mod by a power of two, by a slot and by a negative
-- divisor (floored), a var updated by one operation (- * div mod), on small Ints, past int64
-- and back, an arm's jump to a short rest of the turn that holds an `if` and goes past int64,
-- and a divisor that reaches zero in the last loop.
parity : Int -> Int
parity n =
  var k := n
  var c := 0
  while k /= 1
    if mod k 2 == 0 then
      k := div k 2
    else
      k := 3 * k + 1
    c := c + 1
  c

mixed : Int -> Int
mixed n =
  var i := 0 - n
  var acc := 0
  var m := 1
  var h := 0 - 1000000
  while i < n
    if mod i 4 == 3 then
      acc := acc + div i 4
    else
      acc := acc - mod i 8
    if mod i 3 == 1 then
      acc := acc - mod i 5
    h := div h 4
    if mod i (0 - 7) < 0 - 3 then
      acc := acc + div i (0 - 2)
    m := m * 3
    m := mod m 1000003
    i := i + 1
  acc + m + h

tens : Int -> Int
tens n =
  var k := n
  while mod k 10 /= 0
    k := k + 1
  k

big : Int -> Int
big n =
  var x := 7
  var i := 0
  while i < n
    x := x * 1000
    i := i + 1
  var j := 0
  while j < n
    x := div x 1000
    x := x - 1
    j := j + 1
  x

bigmod : Int -> Int
bigmod n =
  var x := 9223372036854775000
  var c := 0
  var i := 0
  while i < n
    x := x + 100
    if mod x 7 == 3 then
      c := c + 1
    x := mod x 100000000000000000000
    i := i + 1
  c + x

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

tails : Int -> Int
tails n =
  var i := 0
  var a := 0
  var b := 1
  while i < n
    i := i + 1
    if mod i 2 == 0 then
      a := a + i
    else
      a := a - 1
    if a > 10 then
      b := b * 3
  a + b

divzero : Int -> Int
divzero n =
  var k := n
  var s := 0
  while k >= 0
    s := s + div 100 k
    k := k - 1
  s

main : Unit with Stdout
main =
  print (parity 27 + parity 97)
  print (mixed 50)
  print (tens 12345)
  print (big 10)
  print (bigmod 30)
  print (gcd 1071 462 + gcd 300000 299999)
  print (tails 120)
  print (divzero 5)
ZORV
cat > loop_updates.zorv <<'ZORV'
-- A var updated by two of + - * in a row, the var on either side of either operation, the
-- other operands constants and vars; runs that go past int64 and come back, and a var that
-- starts past int64.
odd : Int -> Int
odd n =
  var k := n
  var c := 0
  while k /= 1
    if mod k 2 == 0 then
      k := div k 2
    else
      k := 3 * k + 1
    c := c + 1
  c

sides : Int -> Int -> Int
sides n d =
  var x := 5
  var y := 2
  var i := 0
  while i < n
    x := x * 3 - d
    x := 1000 - x * 2
    x := y + (x - 7)
    x := (y - x) * 2
    x := mod x 1000003
    y := y * 2 + 1
    y := mod y 97
    i := i + 1
  x + y

grow : Int -> Int
grow n =
  var x := 3
  var i := 0
  while i < n
    x := x * 1000 + 7
    i := i + 1
  var j := 0
  while j < n
    x := div x 1000
    j := j + 1
  var s := 9223372036854775000 * 2
  var k := 0
  while k < 4
    s := s - 9223372036854775000 + 1
    k := k + 1
  x + s

main : Unit with Stdout
main =
  print (odd 27 + odd 97)
  print (sides 40 3 + sides 25 (0 - 11))
  print (grow 9)
ZORV
cat > loops_deep.zorv <<'ZORV'
-- A loop in every level of a deep recursion: the depth stop comes as a loop's block opens.
down : Int -> Int
down n =
  var k := 0
  while k < 3
    k := k + 1
  if n == 0 then k else k + down (n - 1)

main : Unit with Stdout
main = print (down 100000)
ZORV
cat > windows.zorv <<'ZORV'
-- A call's frame starts at its arguments in the caller's frame: callees with more slots than
-- the caller has left above them, a tail call into a larger frame, a function parameter
-- called on an argument at hand, and a callee whose tail call leaves register code (for a
-- function with a lambda) while its caller goes on computing the next call's arguments where
-- that callee's frame was. Each guard that never holds keeps the optimiser from inlining.
wide : Int -> Int -> Int
wide a b =
  c = a * b
  d = c + a
  e = d * 2 + b
  if a < 0 then wide (a + 1) b else if e > 100 then e - c + d else e + c - d

small : Int -> Int
small x = if x < 0 then small (x + 1) else x + 1

toWide : Int -> Int -> Int
toWide a b = if a < 0 then toWide (a + 1) b else wide (a + 1) b

apply2 : (Int -> Int) -> Int -> Int
apply2 f x = if x < 0 then apply2 f (x + 1) else f (f x) + f x

gen : Int -> Int
gen n = List.foldl (\a x -> a + x) n [1, 2]

viaGen : Int -> Int
viaGen n = if n < 0 then viaGen (n + 1) else gen (n + 1)

mixed : Int -> Int
mixed n = if n == 0 then 0 else viaGen n + small n + mixed (n - 1)

chain : Int -> Int
chain n = if n == 0 then 0 else small n + wide n 3 + toWide n 2 + apply2 small n + chain (n - 1)

main : Unit with Stdout
main =
  print (mixed 40)
  print (chain 300)
  print (chain 2000 + mixed 300)
ZORV
cat > known_calls.zorv <<'ZORV'
-- A call keeps the callee it found: a parameter called on functions that change from one call
-- to the next (register code with frames of different sizes, a function without it), a global
-- whose value is computed (a cell), two functions calling each other under arithmetic; deep
-- enough for a depth stop. Each guard that never holds keeps the optimiser from inlining.
small : Int -> Int
small x = if x < 0 then small (x + 1) else x + 1

wide : Int -> Int
wide a =
  b = a * 3
  c = b + a
  d = c * 2 + b
  if a < 0 then wide (a + 1) else d - c + b

viaList : Int -> Int
viaList n = List.foldl (\acc x -> acc + x) n [1, 2]

pick : Int -> (Int -> Int)
pick k = if mod k 3 == 0 then small else if mod k 3 == 1 then wide else viaList

apply : (Int -> Int) -> Int -> Int
apply f x = if x < 0 then apply f (x + 1) else f x + 1

both : Int -> Int
both n = if n == 0 then 0 else apply (pick n) n + both (n - 1)

picked : Int -> Int
picked = if List.length [1, 2, 3] > 2 then wide else small

tri : Int -> Int
tri n = if n < 2 then n else tri (n - 1) + pair n (n - 2) + 1

pair : Int -> Int -> Int
pair a b = if a - b > 1 then tri b + picked b else a * 2

main : Unit with Stdout
main =
  print (both 200)
  print (tri 16)
  print (both 3000)
ZORV
cat > callee_cache.zorv <<'ZORV'
-- A call whose argument is not at hand (a list built for it) of a parameter given, in turn,
-- functions with register code of different frame sizes and one without: the callee is found
-- again at each call (one kept would hold the parameter's closure). Deep enough for a depth
-- stop; each guard that never holds keeps the optimiser from inlining.
headOr : List Int -> Int
headOr xs = case xs of
  [] -> 0
  x :: _ -> x + 1

mulTwo : List Int -> Int
mulTwo xs = case xs of
  a :: b :: _ -> a * b + 3
  _ -> 7

viaFold : List Int -> Int
viaFold xs = List.foldl (\acc x -> acc + x) 100 xs

pickL : Int -> (List Int -> Int)
pickL k = if mod k 3 == 0 then headOr else if mod k 3 == 1 then mulTwo else viaFold

onList : (List Int -> Int) -> Int -> Int
onList f x = if x < 0 then onList f (x + 1) else f (x :: [x, 1]) + 1

walk : Int -> Int
walk n = if n == 0 then 0 else onList (pickL n) n + walk (n - 1)

main : Unit with Stdout
main =
  print (walk 30)
  print (walk 2000)
ZORV
cat > int_ops.zorv <<'ZORV'
-- Int `+`, `-` and comparisons on slots and literals, computed at once on small Ints and by the
-- general path otherwise: past int64 by overflow, on Ints beyond it, and back under it.
grow : Int -> Int
grow n = if n < 2 then 1 else grow (n - 1) + grow (n - 2) + 1

spread : Int -> Int -> Int
spread a b = if a > b then a - b else b - a

down : Int -> Int -> Int
down n acc = if n < 2 then acc + n else down (n - 1) (acc + 1)

back : Int -> Int
back n = if n < 2 then n else if n > 9223372036854775807 then back (n - 1) else n + 0

-- Each guard that never holds keeps the optimiser from inlining.
sign : Int -> Int
sign d = if d < 0 then sign (d + 1) else if d > 9223372036854775807 then 2 else 1

signOf : Int -> Int -> Int
signOf a b = if a < 0 then signOf (a + 1) b else sign (spread a b) + sign (a - b)

-- A sum or difference compared at once with a slot (`c /= a + b`).
gap : Int -> Int -> Int -> Int
gap a b c = if c /= a + b then c - a else if c > a - b then 1 else 0

over : Int -> Int -> Int
over a b = spread a b + spread b a

main : Unit with Stdout
main =
  print (grow 12)
  print (spread 9223372036854775807 (-1))
  print (spread (-9223372036854775807) 9223372036854775807)
  print (down 5 9223372036854775806)
  print (back (9223372036854775807 + 3))
  print (signOf 9223372036854775807 (-4))
  print (signOf 3 5)
  print (over 9223372036854775807 (-9223372036854775807))
  print (over 3 10)
  print (gap 9223372036854775807 1 5)
  print (gap 2 3 5)
  print (gap (-9223372036854775807) 9223372036854775807 0)
ZORV
cat > compares.zorv <<'ZORV'
-- Every comparison of Ints in an `if`, on two slots and on a slot and a literal, at each of its
-- three outcomes, and a `mod` compared with a literal: small Ints pick the arm at once, Ints
-- beyond int64 go through the general path.
cmps : Int -> Int -> Int
cmps a b = if b > 4 then 0 else (if a < b then 1 else 0) + (if a <= b then 2 else 0) + (if a == b then 4 else 0) + (if a /= b then 8 else 0) + (if a >= b then 16 else 0) + (if a > b then 32 else 0) + 64 * cmps a (b + 1)

lits : Int -> Int
lits a = if a > 4 then 0 else (if a < 2 then 1 else 0) + (if a <= 2 then 2 else 0) + (if a == 2 then 4 else 0) + (if a /= 2 then 8 else 0) + (if a >= 2 then 16 else 0) + (if a > 2 then 32 else 0) + 64 * lits (a + 1)

mods : Int -> Int -> Int
mods a b = if b > 4 then 0 else (if mod a b == 0 then 1 else 0) + (if mod a b < 2 then 2 else 0) + 4 * mods a (b + 1)

main : Unit with Stdout
main =
  print (cmps 0 0)
  print (cmps 2 0)
  print (cmps 4 0)
  print (cmps 9223372036854775807 0)
  print (cmps (9223372036854775807 + 1) 0)
  print (cmps (-9223372036854775807 - 2) 0)
  print (lits 0)
  print (lits 3)
  print (lits (9223372036854775807 + 1))
  print (mods 12 1)
  print (mods 7 1)
  print (mods (9223372036854775807 + 1) 1)
ZORV
cat > lib.zorv <<'ZORV'
-- The library's functions and lambdas as register code: a sort and its merges, folds whose step
-- is a lambda (one reading a captured variable), a local function, the length and maximum, a
-- text joined, and errors raised in a lambda and in the library, reported where the general
-- path reports them.
randoms : Int -> Int -> List Int
randoms n seed = if n == 0 then [] else seed :: randoms (n - 1) (mod (seed * 1103515245 + 12345) 2147483648)

scaled : Int -> List Int -> Int
scaled k xs = List.foldl (\acc x -> acc + k * x) 0 xs

within : Int -> List Int -> Int
within m xs =
  let clip x = if x > m then m else x
  in List.foldl (\acc x -> acc + clip x) 0 xs

main : Unit with Stdout
main =
  ys = List.sort (randoms 2000 42)
  print (List.foldl (\acc x -> mod (acc * 31 + x) 1000000007) 0 ys)
  print (List.take 5 (List.sortBy (\a b -> compare b a) [3, 1, 4, 1, 5, 9, 2, 6]))
  print (scaled 3 [1 .. 100])
  print (within 50 [1 .. 100])
  print (List.length ys + List.maximum ys + List.sum [1 .. 1000])
  print (String.length (String.concat (List.replicate 300 "ab")))
  print (List.foldl (\acc x -> acc + div 100 x) 0 [5, 2, 0])
ZORV
cat > lib_head.zorv <<'ZORV'
main : Unit with Stdout
main =
  print (List.length (List.sort [3, 2, 1]))
  print (List.head (List.filter (\x -> x > 5) [1, 2, 3]))
ZORV
cat > lib_deep.zorv <<'ZORV'
-- A deep recursion in the library (a right fold's pending calls), its step a lambda.
main : Unit with Stdout
main = print (List.foldr (\x acc -> x + acc) 0 [1 .. 100000])
ZORV
cat > clause_local.zorv <<'ZORV'
-- A clause that returns a local function resuming its continuation, while the resumed body
-- performs an operation of an enclosing handler: the continuation taken there holds the
-- local function's frame.
effect Counter where
  tick : Int

effect Out where
  emit : Int -> Unit

count : Int -> Int with Counter, Out
count n = do
  a <- tick
  emit a
  if n == 0 then a else count (n - 1)

inLocal : Int -> Int with Out
inLocal n = do
  f <- handle count n with
    tick ->
      let go s = resume s (s + 1) * 2
      in go
    value x -> \s -> x + 100 * s
  f 5

collect : (Unit -> Int with Out) -> List Int
collect p = handle p Unit with
  emit k -> k :: resume Unit
  value v -> [v]

main : Unit with Stdout
main = printLine (show (collect (\u -> inLocal 3)))
ZORV
cat > state_ops.zorv <<'ZORV'
-- A state-threading handler over a counting loop: the operations are performed by the
-- block's statements and answered in place, the loop's test and arithmetic around them.
effect State where
  get : Int
  put : Int -> Unit

count : Int -> (Int -> Int) with State
count n = do
  s <- get
  put (s + 1)
  if n == 0 then (\_ -> s) else count (n - 1)

runState : Int -> Int
runState n =
  f = handle count n with
    get -> \st -> resume st st
    put v -> \st -> resume Unit v
  f 0

main : Unit with Stdout
main = print (runState 3000)
ZORV
cat > call_pairs.zorv <<'ZORV'
-- Non-tail calls of a global's function whose last argument is a slot and a literal, their
-- values added and returned: on small Ints, with an argument and a sum past int64 (the
-- general path's), and calls of a function without register code (a lambda in its body).
nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

climb : Int -> Int -> Int
climb n k = if k == 0 then n else climb (n + 1) (k - 1) + 1

spread : Int -> Int
spread n = if n > 6 then n else spread (n + 1) + spread (n + 2)

twoPow : Int -> Int
twoPow n = if n == 0 then 4611686018427387904 else twoPow (n - 1) + twoPow (n - 1) + 0

viaLambda : Int -> Int
viaLambda n = (\x -> x * 2) n

mixed : Int -> Int
mixed n = if n < 1 then 0 else mixed (n - 1) + viaLambda (n - 1) + 1

deepSum : Int -> Int
deepSum n = if n == 0 then 0 else deepSum (n - 1) + 1

main : Unit with Stdout
main =
  print (deepSum 3000)
  print (nfib 12)
  print (climb 9223372036854775800 12)
  print (spread 0)
  print (twoPow 3)
  print (mixed 20)
ZORV
cat > leaf_calls.zorv <<'ZORV'
-- Known calls whose callee's test on its argument picks an arm that gives a value back at once
-- (a literal, the parameter itself): each outcome of the comparison, an argument past int64,
-- a literal that is not an Int, an Int literal past 32 bits (read from the leaf's record, where
-- a smaller one is read from the arm itself), and a deep recursion that ends in one.
nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

fib : Int -> Int
fib n = if n < 2 then n else fib (n - 1) + fib (n - 2)

down : Int -> Int
down n = if n == 0 then 0 else down (n - 1) + 1

tall : Int -> Int
tall n = if n >= 5 then n else tall (n + 2) + tall (n + 3)

edge : Int -> Int
edge n = if n > 9223372036854775806 then n else edge (n + 1) - 1

past : Int -> Int
past n = if n > 9223372036854775807 then n else past (n + 1) - 1

bang : Int -> String
bang n = if n < 1 then "none" else bang (n - 1) ++ "!"

wide : Int -> Int
wide n = if n < 1 then 4294967296 else wide (n - 1) + wide (n - 2)

main : Unit with Stdout
main =
  print (nfib 14)
  print (fib 15)
  print (down 3)
  print (tall 0)
  print (edge 9223372036854775805)
  print (past 9223372036854775806)
  printLine (bang 4)
  print (wide 6)
  print (down 900)
ZORV
cat > sum_returns.zorv <<'ZORV'
-- A sum of two calls' values and a literal given back at once: on small Ints, the literal's
-- addition alone past int64 (2^62 and 2^62 - 1 make its maximum), and a sum already past it.
nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

edgeSum : Int -> Int
edgeSum n = if n == 0 then 4611686018427387904 else if n == 1 then 4611686018427387903 else edgeSum (n - 2) + edgeSum (n - 1) + 1

pastSum : Int -> Int
pastSum n = if n == 0 then 9223372036854775807 else pastSum (n - 1) + pastSum (n - 1) + 1

main : Unit with Stdout
main =
  print (nfib 5)
  print (edgeSum 2)
  print (pastSum 2)
ZORV
cat > sum_pairs.zorv <<'ZORV'
-- Two calls' values and a literal summed and given back at once: on small Ints and negative
-- ones, the literal's addition alone past int64 (the two values' sum within it), the two
-- values' sum past int64 at either end, and a value past int64 as an operand.
pass : Int -> Int
pass n = if n < 0 then n else n + 0

top : Int -> Int -> Int
top a b = pass a + pass b + 1

nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

main : Unit with Stdout
main =
  print (nfib 9)
  print (top 5 6)
  print (top (-9223372036854775807) (-1))
  print (top (-9223372036854775807) (-2))
  print (top 4611686018427387904 4611686018427387903)
  print (top 9223372036854775807 0)
  print (top 9223372036854775807 1)
  print (top 9223372036854775808 0)
ZORV
cat > eq_branches.zorv <<'ZORV'
-- Equalities of Ints in an `if`: on two slots, and on a sum or a difference computed just
-- before (the queens' test), at both outcomes, with Ints near and beyond int64's ends.
safe : Int -> Int -> List Int -> Bool
safe q d qs = case qs of
  [] -> True
  c :: rest -> q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

same : Int -> Int -> Int -> Int
same a b d = (if a == b then 1 else 0) + (if a == b + d then 2 else 0) + (if a == b - d then 4 else 0) + (if a /= b + d then 8 else 0) + (if a /= b - d then 16 else 0)

main : Unit with Stdout
main =
  print (safe 3 1 [1, 6, 8])
  print (safe 3 1 [1, 5, 8])
  print (safe 3 1 [3])
  print (safe 3 1 [0, 9])
  print (same 2 2 0)
  print (same 3 2 1)
  print (same 1 2 1)
  print (same 5 2 1)
  print (same 9223372036854775807 9223372036854775806 1)
  print (same (9223372036854775807 + 1) 9223372036854775807 1)
  print (same (9223372036854775807 + 1) (9223372036854775807 + 1) 0)
  print (same (-9223372036854775807 - 1) (-9223372036854775807) 1)
  print (safe (9223372036854775807 + 1) 1 [9223372036854775807, 5])
ZORV
cat > self_tails.zorv <<'ZORV'
-- A function's tail call of itself from a frame that stands for a known call's return (the
-- queens' `safe` under `place` and `both`) and from a frame the general path entered (main's
-- own call): at the list's end, at each test that fails, and with a sum past int64.
safe : Int -> Int -> List Int -> Bool
safe q d qs = case qs of
  [] -> True
  c :: rest -> q /= c && q /= c + d && q /= c - d && safe q (d + 1) rest

place : Int -> Int -> List Int -> Int
place n col qs = if col > n then 0 else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs

solve : Int -> List Int -> Int
solve n qs = if length qs == n then 1 else place n 1 qs

length : List Int -> Int
length xs = case xs of
  [] -> 0
  _ :: rest -> 1 + length rest

both : Int -> Int -> List Int -> Int
both q d qs = (if safe q d qs then 1 else 0) + 10

main : Unit with Stdout
main =
  print (solve 5 [])
  print (both 3 1 [1, 6, 8])
  print (both 3 1 [1, 5, 8])
  print (both 3 9223372036854775806 [1, 9, 20])
  print (both 4 1 [9, 7, 4])
  print (safe 2 1 [4, 6, 8])
ZORV
cat > step_demands.zorv <<'ZORV'
-- A call's value that the code reads after a step of its own (`let x = f a in x + f b`): a small
-- Int, an Int past int64, and a parameter the callee gives back as a cell not computed yet (the
-- caller's Demand computes it), under a frame and at a leaf.
nfib : Int -> Int
nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

wide : Int -> Int
wide n = if n < 1 then 9223372036854775807 - n else wide (n - 1) + wide (n - 2) + 0

keep : Int -> Int -> Int
keep a b = if b < 1 then a else keep a (b - 1) + keep a (b - 2) + 1

main : Unit with Stdout
main =
  print (nfib 10)
  print (wide 1)
  print (twice 11)

twice : Int -> Int
twice n = let late = nfib n in keep late 3 + keep (late + n) 1
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_REGISTERS calls.zorv divzero.zorv nomatch.zorv deep.zorv cons.zorv hole_calls.zorv strs.zorv nested.zorv pats.zorv tags.zorv as_tags.zorv windows.zorv known_calls.zorv callee_cache.zorv int_ops.zorv \
  lib.zorv lib_head.zorv lib_deep.zorv clause_local.zorv
same_runs ZORV_EVAL_NO_REGISTERS compares.zorv
same_runs ZORV_EVAL_NO_REGISTERS joins.zorv
same_runs ZORV_EVAL_NO_REGISTERS methods.zorv outer_case.zorv
same_runs ZORV_EVAL_NO_REGISTERS loops.zorv loop_arms.zorv loop_ops.zorv loop_updates.zorv
same_runs ZORV_EVAL_NO_REGISTERS state_ops.zorv
same_runs ZORV_EVAL_NO_REGISTERS call_pairs.zorv step_demands.zorv
same_runs ZORV_EVAL_NO_CALL_PAIRS call_pairs.zorv calls.zorv known_calls.zorv int_ops.zorv step_demands.zorv
same_runs ZORV_EVAL_NO_REGISTERS leaf_calls.zorv
same_runs ZORV_EVAL_NO_LEAF_CALLS leaf_calls.zorv call_pairs.zorv calls.zorv known_calls.zorv
same_runs ZORV_EVAL_NO_ARM_ENTRIES leaf_calls.zorv call_pairs.zorv calls.zorv known_calls.zorv
same_runs ZORV_EVAL_NO_CALL_PAIRS sum_returns.zorv
same_runs ZORV_EVAL_NO_REGISTERS sum_returns.zorv
same_runs ZORV_EVAL_NO_CALL_PAIRS sum_pairs.zorv
same_runs ZORV_EVAL_NO_REGISTERS sum_pairs.zorv
same_runs ZORV_EVAL_NO_EQ_BRANCHES eq_branches.zorv compares.zorv
same_runs ZORV_EVAL_NO_REGISTERS eq_branches.zorv
same_runs ZORV_EVAL_NO_REGISTERS self_tails.zorv
same_depth_stop ZORV_EVAL_NO_REGISTERS deep.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS cons_deep.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS tags_deep.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS tail_deep.zorv 5000
same_depth_stop ZORV_EVAL_NO_REGISTERS loops_deep.zorv 5000
# A depth stop in a call that a loop's turn left for (`count`, from an arm).
same_depth_stop ZORV_EVAL_NO_REGISTERS loop_arms.zorv 3
same_depth_stop ZORV_EVAL_NO_REGISTERS windows.zorv 500
same_depth_stop ZORV_EVAL_NO_REGISTERS known_calls.zorv 800
same_depth_stop ZORV_EVAL_NO_REGISTERS callee_cache.zorv 800
same_depth_stop ZORV_EVAL_NO_REGISTERS call_pairs.zorv 1000
same_depth_stop ZORV_EVAL_NO_CALL_PAIRS call_pairs.zorv 1000
# `down 900` ends in a leaf one below the limit, or at it.
same_depth_stop ZORV_EVAL_NO_LEAF_CALLS leaf_calls.zorv 901
same_depth_stop ZORV_EVAL_NO_LEAF_CALLS leaf_calls.zorv 902
# A call entering `down`'s frame at its arm, one below the limit or at it.
same_depth_stop ZORV_EVAL_NO_ARM_ENTRIES leaf_calls.zorv 900
same_depth_stop ZORV_EVAL_NO_ARM_ENTRIES leaf_calls.zorv 901
same_depth_stop ZORV_EVAL_NO_REGISTERS methods_deep.zorv 1000
# The culprit is the library's: its place is shown from the library's folder.
same_depth_stop ZORV_EVAL_NO_REGISTERS lib_deep.zorv 5000 | sed 's|--> .*/lib/|--> lib/|'
# Step-budget stops all over the run (calls, cases, arithmetic, the general path's parts).
same_stops calls.zorv 1000 60000 997 ZORV_EVAL_NO_REGISTERS
same_stops cons.zorv 100 40000 677 ZORV_EVAL_NO_REGISTERS
same_stops hole_calls.zorv 1 21000 211 ZORV_EVAL_NO_REGISTERS
same_stops strs.zorv 100 62000 1111 ZORV_EVAL_NO_REGISTERS
same_stops joins.zorv 1 150 1 ZORV_EVAL_NO_REGISTERS
same_stops joins.zorv 150 120000 2003 ZORV_EVAL_NO_REGISTERS
same_stops methods.zorv 1 6910 23 ZORV_EVAL_NO_REGISTERS
same_stops outer_case.zorv 1 490 1 ZORV_EVAL_NO_REGISTERS
same_stops nested.zorv 1 132 7 ZORV_EVAL_NO_REGISTERS
same_stops pats.zorv 50 12100 311 ZORV_EVAL_NO_REGISTERS
same_stops tags.zorv 1 300 7 ZORV_EVAL_NO_REGISTERS
same_stops as_tags.zorv 1 400 3 ZORV_EVAL_NO_REGISTERS
same_stops windows.zorv 100 60000 997 ZORV_EVAL_NO_REGISTERS
same_stops known_calls.zorv 100 176000 2999 ZORV_EVAL_NO_REGISTERS
same_stops callee_cache.zorv 100 70400 1999 ZORV_EVAL_NO_REGISTERS
same_stops int_ops.zorv 1 3660 11 ZORV_EVAL_NO_REGISTERS
same_stops compares.zorv 1 2000 7 ZORV_EVAL_NO_REGISTERS
same_stops call_pairs.zorv 1 22300 223 ZORV_EVAL_NO_REGISTERS
same_stops call_pairs.zorv 1 22300 223 ZORV_EVAL_NO_CALL_PAIRS
# Every step of the first calls of nfib.
same_stops call_pairs.zorv 18050 18350 3 ZORV_EVAL_NO_CALL_PAIRS
# Every step of nfib's first calls, then all over the run.
same_stops leaf_calls.zorv 40 200 1 ZORV_EVAL_NO_LEAF_CALLS
same_stops leaf_calls.zorv 1 26100 97 ZORV_EVAL_NO_LEAF_CALLS
same_stops leaf_calls.zorv 1 26100 97 ZORV_EVAL_NO_REGISTERS
same_stops leaf_calls.zorv 40 200 1 ZORV_EVAL_NO_ARM_ENTRIES
same_stops leaf_calls.zorv 1 26100 89 ZORV_EVAL_NO_ARM_ENTRIES
# Every step of the sums returned at once.
same_stops sum_returns.zorv 1 240 1 ZORV_EVAL_NO_CALL_PAIRS
same_stops sum_pairs.zorv 1 1020 1 ZORV_EVAL_NO_CALL_PAIRS
# Every step of the returns past a Step and the Demand of their value, then all over the run.
same_stops step_demands.zorv 1 1300 1 ZORV_EVAL_NO_CALL_PAIRS
same_stops step_demands.zorv 1300 3430 7 ZORV_EVAL_NO_CALL_PAIRS
same_stops eq_branches.zorv 1 560 1 ZORV_EVAL_NO_EQ_BRANCHES
# Every step of the tail calls under `both` and main's, then all over the queens.
same_stops self_tails.zorv 7200 7530 1 ZORV_EVAL_NO_REGISTERS
same_stops self_tails.zorv 1 7200 13 ZORV_EVAL_NO_REGISTERS
# Inside one loop at every place of its turn, then all over the loops.
same_stops loops.zorv 60 760 5 ZORV_EVAL_NO_REGISTERS
same_stops loops.zorv 700 82300 409 ZORV_EVAL_NO_REGISTERS
same_stops loop_arms.zorv 400 720 1 ZORV_EVAL_NO_REGISTERS
same_stops loop_arms.zorv 1 1536 37 ZORV_EVAL_NO_REGISTERS
same_stops loop_ops.zorv 1 10800 37 ZORV_EVAL_NO_REGISTERS
same_stops loop_updates.zorv 1 5610 7 ZORV_EVAL_NO_REGISTERS
same_stops lib.zorv 100 300000 4999 ZORV_EVAL_NO_REGISTERS
same_stops state_ops.zorv 1 60100 997 ZORV_EVAL_NO_REGISTERS
