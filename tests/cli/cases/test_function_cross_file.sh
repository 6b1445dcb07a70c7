# test --function follows helpers across files: in a unit of modules, an item using `Calc.h`
# where h (in Calc) calls f of Base; in a flat unit, items of one file reaching f through
# helpers of two other files. Then walks over symbolic link cycles end, and a unit reached
# again through a link runs once.
mkdir mods
cat > mods/Base.zorv <<'ZORV'
module Base

pub f : Int -> Int
f x = x + 1
  examples
    f 1 ≡ 2
ZORV
cat > mods/Calc.zorv <<'ZORV'
module Calc

import Base

pub h : Int -> Int
h x = f x * 2
ZORV
cat > mods/Use.zorv <<'ZORV'
module Use

import Calc

t : Int -> Int
t x = x
  examples
    Calc.h 1 ≡ 4
    t 2 ≡ 2
ZORV
"$ZORV" test --function f mods; echo "exit $?"
mkdir flat
printf 'f : Int -> Int\nf x = x + 1\n' > flat/a.zorv
printf 'helper : Int -> Int\nhelper x = f x * 10\n' > flat/b.zorv
cat > flat/c.zorv <<'ZORV'
twice : Int -> Int
twice x = helper (helper x)

test "through both helpers"
  twice 0 === 110
test "unrelated"
  1 + 1 === 2
ZORV
"$ZORV" test --function f flat; echo "exit $?"
# mods/deep/back leads back to mods; a directory without sources has two links to itself.
mkdir mods/deep mods/empty
ln -s .. mods/deep/back
ln -s . mods/empty/one
ln -s . mods/empty/two
"$ZORV" test --function f mods; echo "exit $?"
"$ZORV" test mods; echo "exit $?"
