# Settings that change what the compiler writes are refused, even set to "0" or to nothing;
# a page that is missing or cannot be read, and a record that cannot be written, stop the
# check with status 2.
cp "$CASES/../pages/p.md" .
ZORV_PHASES=0 "$ZORV" test p.md; echo "exit $?"
ZORV_DIAG_KEYS= "$ZORV" test p.md; echo "exit $?"
ZORV_DIAG_KEYS=1 ZORV_PHASES=1 "$ZORV" test p.md; echo "exit $?"
"$ZORV" test missing.md; echo "exit $?"
mkdir dir.md
"$ZORV" test dir.md; echo "exit $?"
touch _attendu
"$ZORV" test --promote p.md; echo "exit $?"
