# :consignes lists the instructions of the files loaded in the session and the defaults of the
# current directory's zorv.toml: before any :load only the defaults, then every function's,
# one function's, every one again for two words; declarations typed at the prompt add
# nothing; a zorv.toml of the parent directory is not read, and one that cannot be read
# counts as none.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
mkdir -p proj/sub unreadable/zorv.toml
cat > proj/zorv.toml <<'TOML'
[package]
name = "proj"

[consignes]
defaut = ["@no-helpers"]
TOML
cat > proj/somme.zorv <<'ZORV'
somme : List Int -> Int
somme [] = 0
somme (x :: xs) = x + somme xs
  consignes @recursive
    Écris-la sans accumulateur

double : Int -> Int
double x = x * 2
  consignes
    @use map
ZORV
cp proj/somme.zorv unreadable/
cd proj
"$ZORV" repl <<'IN'
:consignes
triple x = 3 * x
:load somme.zorv
:consignes
:consignes somme
:consignes somme double
:consignes nothingHere
IN
cd sub
"$ZORV" repl <<'IN'
:load ../somme.zorv
:consignes double
:consignes
IN
cd ../../unreadable
"$ZORV" repl <<'IN'
:load somme.zorv
:consignes
IN
