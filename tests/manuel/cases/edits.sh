# Once promoted, a page is edited: an output that changes shows its diff; an example whose
# code changes keeps its entry by position; a new example in front is NEW while the others
# keep theirs; an example removed leaves a STALE entry.
cp "$CASES/../pages/edits.md" page.md
"$ZORV" test --promote page.md > /dev/null; echo "exit $?"
sed -i 's/printLine "two"/printLine "2"/' page.md
"$ZORV" test page.md; echo "exit $?"
sed -i 's/main = 10/main = 11/' page.md
"$ZORV" test page.md; echo "exit $?"
"$ZORV" test --promote page.md > /dev/null; echo "exit $?"
printf '# In front\n\n```zorv run\nmain = 0\n```\n\n' | cat - page.md > new.md && mv new.md page.md
"$ZORV" test page.md; echo "exit $?"
sed -i '/^```zorv check$/,/^```$/d' page.md
"$ZORV" test page.md; echo "exit $?"
