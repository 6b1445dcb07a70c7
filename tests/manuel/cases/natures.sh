# Refused opening lines, a text block, failing verdicts and an error example checked by
# its key, at any depth of the page.
cp "$CASES/../pages/natures.md" .
"$ZORV" test natures.md; echo "exit $?"
