# :trace and :calls on a loaded file (the shapes that print their help, a checked trace, a
# call tree, a function value whose result cannot be checked), :def and :doc of the file's
# functions, of a Prelude name the session redefines (each version's own documentation) and
# of declarations typed with their documentation comment, in a session namespace and at the
# margin, and under a qualified name as written (`:doc List.map`), and :clauses of every
# function and of one.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
cat > fact.zorv <<'ZORV'
-- | The factorial of a natural number.
fact : Int -> Int
fact 0 = 1
fact n = n * fact (n - 1)

sign : Int -> Int
sign 0 = 0
sign n = 1

pick : Int -> Int
pick 0 = 0
pick n = n
ZORV
"$ZORV" repl <<'IN'
:load fact.zorv
:trace
:trace full
:trace on fact
:calls fact
:trace fact 3
:trace on fact fact 2
:calls fact fact 3
:trace (\x -> x)
:trace nope 1
:def fact
:doc fact
:def nothingHere
:doc nothingHere
:doc pub fact
:def all
:clauses
:clauses pick
:clauses pick sign
map f xs = xs
:def map
:doc map
:doc all map
namespace Geo
  -- | The area of a square.
  area : Int -> Int
  area x = x * x

:doc area
:doc Geo.area
:doc List.map
:doc String.map
:doc Nowhere.map
-- | Twice its argument.
twice : Int -> Int
twice x = 2 * x
:doc twice
-- | Not documentation: an expression follows.
1 + 1
thrice : Int -> Int
thrice x = 3 * x
:doc thrice
IN
