# :search: its help; in a project (a zorv.toml above the current directory) a private
# declaration is found only with search.all on, and a session declaration is listed beside
# a project one of the same name; outside a project only the current directory's own files
# are searched, not its subdirectories.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
mkdir -p proj/src/Geo loose/sub
printf '[package]\nname = "proj"\nversion = "0.1.0"\n' > proj/zorv.toml
cat > proj/src/Geo/Shapes.zorv <<'ZORV'
pub squareArea : Int -> Int
squareArea x = x * x

hiddenHelper : Int -> Int
hiddenHelper x = x + 1
ZORV
printf 'topLevelFn : Int -> Int\ntopLevelFn x = x\n' > loose/top.zorv
printf 'deepDownFn : Int -> Int\ndeepDownFn x = x\n' > loose/sub/deep.zorv
cd proj/src
"$ZORV" repl <<'IN'
:search
:search   
:search squareArea
:search hiddenHelper
:set search.all on
:search hiddenHelper
squareArea : Int -> Int
squareArea x = x + x
:search squareArea
IN
cd ../../loose
"$ZORV" repl <<'IN'
:set search.all on
:search topLevelFn
:search deepDownFn
IN
