# clauses never runs what a right-hand side would do to the system: no file is written,
# the tool is not ended, and the summary is printed.
cat > eff.zorv <<'ZORV'
save : Int -> Result String Unit with FileWrite
save 0 = writeFile "zero.txt" "zero"
save n = writeFile "other.txt" "other"

stop : Int -> Int with IO
stop 0 = exit 3
stop n = exit 4
ZORV
"$ZORV" clauses eff.zorv; echo "exit $?"
ls
