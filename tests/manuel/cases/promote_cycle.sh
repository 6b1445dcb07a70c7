# No record yet: each output is NEW; --promote writes both records; the next check is
# green, in French too; promoting again leaves the records untouched.
cp "$CASES/../pages/p.md" .
"$ZORV" test p.md; echo "exit $?"
"$ZORV" test --promote p.md; echo "exit $?"
cat _attendu/p.en.txt _attendu/p.fr.txt
"$ZORV" test p.md; echo "exit $?"
"$ZORV" test p.md --lang fr; echo "exit $?"
touch -d '2001-01-01 00:00' _attendu/p.en.txt
"$ZORV" test p.md --promote; echo "exit $?"
ls -l --time-style=+%Y _attendu/p.en.txt | cut -d' ' -f6-
