# A page without code blocks is green at once.
cp "$CASES/../pages/empty.md" .
"$ZORV" test empty.md; echo "exit $?"
ls
