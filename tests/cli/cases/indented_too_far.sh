# A statement indented deeper than the one above continues it: the call then has too many
# arguments, and the message names the line that continues it (spaces, then a tab before
# spaces, in French).
printf 'main : IO Unit\nmain = do\n  printLine "a"\n    printLine "b"\n  printLine "c"\n' > spaces.zorv
printf 'main : IO Unit\nmain = do\n  printLine "a"\n\t  printLine "b"\n  printLine "c"\n' > tab.zorv
"$ZORV" check spaces.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check tab.zorv 2>&1; echo "exit $?"
