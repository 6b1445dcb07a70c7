# A `where` at the column of the case alternatives: the message says where it goes, never
# asks for a brace the student did not write; less indented, the program runs.
printf 'f : Int -> Int\nf n = case n of\n  0 -> k\n  _ -> k + 1\n  where k = 2\n\nmain : Int\nmain = f 3\n' > inside.zorv
printf 'f : Int -> Int\nf n = case n of\n  0 -> k\n  _ -> k + 1\n where k = 2\n\nmain : Int\nmain = f 3\n' > outside.zorv
"$ZORV" check inside.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check inside.zorv 2>&1; echo "exit $?"
"$ZORV" run outside.zorv 2>&1; echo "exit $?"
