# Refused opening lines, a text block, failing verdicts and an error example checked by
# its key, at any depth of the page; examples read no input of the checker.
cp "$CASES/../pages/natures.md" .
echo "typed at the terminal" | "$ZORV" test natures.md; echo "exit $?"
