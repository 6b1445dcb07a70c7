# --html writes one page titled with the file's base name, into a directory it creates;
# without --out the page goes to standard output; a file that cannot be read or an output
# that cannot be written is an error, not a crash.
cat > tools.zorv <<'ZORV'
-- | Adds one.
pub inc : Int -> Int
inc x = x + 1
ZORV
"$ZORV" doc --html --out site tools.zorv; echo "exit $?"
grep -c '<title>tools' site/index.html
grep -c 'Adds one.' site/index.html
"$ZORV" doc --html tools.zorv | grep -c '<title>tools'
"$ZORV" doc missing.zorv; echo "exit $?"
: > plain
"$ZORV" doc --html --out plain tools.zorv; echo "exit $?"
