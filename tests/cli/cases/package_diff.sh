# `diff` of two versions of a package: the changes with their magnitudes, the required bump,
# the --require check, what a snapshot leaves out (private names, methods among values,
# modules under lower-case directories, the short alias of a nested module) and an
# implementation of a Prelude interface for a Prelude type (an orphan).
mkdir -p old new same1 same2 api1 api2/Geo api2/lower none
printf -- 'module M\n\ndata T = A\n' > old/M.zorv
printf -- 'module M\n\ndata T = A | B\n' > new/M.zorv
"$ZORV" diff old new; echo "exit $?"
"$ZORV" diff old new --require minor; echo "exit $?"
"$ZORV" diff --require ' Major ' old new; echo "exit $?"
"$ZORV" diff old new --require majeur; echo "exit $?"
"$ZORV" diff old old; echo "exit $?"
printf -- 'module M\n\npub f : a -> b -> a\nf x y = x\n' > same1/M.zorv
printf -- 'module M\n\npub f : b -> a -> b\nf x y = x\n' > same2/M.zorv
"$ZORV" diff same1/M.zorv same2/M.zorv --require patch; echo "exit $?"
cat > api1/M.zorv <<'ZORV'
module M

pub g : Int -> Int
g x = x

data Shape = Circle Int | Square Int

interface Sized a where
  size : a -> Int
  grow : a -> a
  grow x = x

implementation Sized Shape where
  size s = 1
ZORV
cat > api2/M.zorv <<'ZORV'
module M

pub g : Int -> String
g x = "x"

pub map : Int
map = 3

pub loose x = x

hidden : Int
hidden = 1

data Shape = Circle Int | Square Int Int

interface Sized a where
  size : a -> Int
  grow : a -> a
  shrink : a -> a
  shrink x = x

implementation Sized Shape where
  size s = 1
  grow s = s

implementation Show Shape where
  show s = "shape"

implementation Sized Bool where
  size b = 0
  grow b = b

implementation FromNat String where
  fromNat n = "n"
ZORV
printf -- 'module Geo.Point\n\npub origin : Int\norigin = 0\n' > api2/Geo/Point.zorv
printf -- 'module Lower.Gone\n\npub gone : Int\ngone = 0\n' > api2/lower/Gone.zorv
"$ZORV" diff api1 api2; echo "exit $?"
"$ZORV" diff api1 missing; echo "exit $?"
"$ZORV" diff none api1; echo "exit $?"
printf -- 'module M\n\npub g : Int\ng = "no"\n' > api2/M.zorv
"$ZORV" diff api1 api2; echo "exit $?"
