# A helper without signature whose comprehension leaves its type open: one error, in words,
# that names the helper and asks for its signature (not one per interface it needs).
printf 'doubles xs = [x * 2 | x <- xs]\n\nmain : List Int\nmain = [1, 2]\n' > doubles.zorv
"$ZORV" check doubles.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check doubles.zorv 2>&1; echo "exit $?"
