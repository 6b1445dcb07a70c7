# The same report in French, with its records promoted; the runs are in both languages.
cp "$CASES/../pages/natures.md" .
echo "typed at the terminal" | "$ZORV" --lang fr test --promote natures.md; echo "exit $?"
cat _attendu/natures.fr.txt
