# The public names of a tree's modules, sorted; the Prelude is never listed; a module that
# does not compile stops the list; an empty tree has nothing to list.
mkdir -p tree/Geo bad empty
cat > tree/Geo/Shape.zorv <<'ZORV'
pub data Shape = Dot | Line Int

pub size : Shape -> Int
size Dot = 0
size (Line n) = n

hidden : Int
hidden = 1
ZORV
cat > tree/Geo/Area.zorv <<'ZORV'
import Geo.Shape

pub area : Shape -> Int
area s = size s * 2
ZORV
printf -- 'x : Int\nx = 1\n' > tree/Prelude.zorv
"$ZORV" doc --list-symbols --root tree; echo "exit $?"
cp tree/Geo/Shape.zorv bad/Good.zorv
# A module with a type error still loads and is listed; a syntax error stops the loading.
printf -- 'pub broken : Int\nbroken = "text"\n' > bad/Broken.zorv
"$ZORV" doc --list-symbols --root bad; echo "exit $?"
printf -- 'pub oops : = (\n' > bad/Syntax.zorv
"$ZORV" doc --list-symbols --root bad; echo "exit $?"
"$ZORV" doc --list-symbols --root empty; echo "exit $?"
