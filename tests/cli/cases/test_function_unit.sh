# test --function in a unit of module files: f's own items, the items that reach f through a
# helper without items and the other module's item that calls it run, then the count and the instruction block; a failing item makes
# the status 1 and (display `discret`) hides the block.
mkdir -p u/sub
cat > u/Calc.zorv <<'ZORV'
module Calc

pub f : Int -> Int
f x = x + 1
  examples
    f 1 ≡ 2
  consignes @no-helpers
    Commente ton code

pub h : Int -> Int
h x = f x * 2

g : Int -> Int
g x = x
  examples
    g 3 ≡ 3
    g (h 1) ≡ 4
  properties
    ∀ (n : Int). g n ≡ n

pub k : Int -> Int
k x = x
  consignes Écris-la simplement
ZORV
cat > u/Use.zorv <<'ZORV'
module Use

import Calc

twice : Int -> Int
twice x = x
  examples
    Calc.f (twice 1) ≡ 2
    twice 2 ≡ 2
ZORV
cat > u/sub/Other.zorv <<'ZORV'
module Other

other : Int -> Int
other x = x
  examples
    other 1 ≡ 1
ZORV
cd u
"$ZORV" test --function f .; echo "exit $?"
# Nothing uses k: no item runs; with `complet` the block still lists its instructions.
printf '[consignes]\naffichage = "complet"\n' > zorv.toml
"$ZORV" test --function k .; echo "exit $?"
"$ZORV" test --function nope .; echo "exit $?"
rm zorv.toml
sed 's/f 1 ≡ 2/f 1 ≡ 3/' Calc.zorv > tmp && mv tmp Calc.zorv
"$ZORV" test --function f .; echo "exit $?"
# Given a file, the walk starts at its directory and goes down into subdirectories.
"$ZORV" test --function other Use.zorv; echo "exit $?"
# A unit that does not compile stops before any item runs.
printf 'module Bad\n\nbad : Int -> Int\nbad x = x + "one"\n  examples\n    bad 1 ≡ 2\n' > sub/Bad.zorv
"$ZORV" test --function bad sub; echo "exit $?"
