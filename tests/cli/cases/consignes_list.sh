# consignes on a project: the defaults' head, then each function's instructions with their
# marks; a file of src/ takes the project's manifest; unreadable targets and empty folders.
mkdir -p corr/src
cat > corr/zorv.toml <<'TOML'
[package]
name = "corr"

[consignes]
defaut = ["@no-helpers", "@oups"]
TOML
cat > corr/src/somme.zorv <<'ZORV'
somme : List Int -> Int
somme [] = 0
somme (x :: xs) = x + somme xs
  examples
    somme [1, 2] === 3
  consignes @recursive
    @use foldr, map
    @levée sans-auxiliaires
    @cas-generaux-d-abord
    Écris-la sans accumulateur
    @clauses zéro

double : Int -> Int
double x = x * 2
ZORV
"$ZORV" consignes corr; echo "exit $?"
"$ZORV" consignes corr/src/somme.zorv; echo "exit $?"
"$ZORV" --lang fr consignes corr; echo "exit $?"
# [build] src naming a missing folder: the target's own files are read.
mkdir flat
printf '[build]\nsrc = "nowhere"\n' > flat/zorv.toml
printf 'f : Int -> Int\nf x = x\n  consignes @recursive\n' > flat/f.zorv
"$ZORV" consignes flat; echo "exit $?"
mkdir empty
"$ZORV" consignes empty; echo "exit $?"
"$ZORV" consignes missing.zorv; echo "exit $?"
