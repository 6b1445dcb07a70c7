# The same report in French, with its records promoted; the runs are in both languages.
cp "$CASES/../pages/natures.md" .
"$ZORV" --lang fr test --promote natures.md; echo "exit $?"
cat _attendu/natures.fr.txt
