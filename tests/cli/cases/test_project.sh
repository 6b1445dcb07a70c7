# A project whose zorv.toml puts its sources in src/, a flat unit of two files, one function
# still without a body: the unit's other items run, the unfinished one is pending.
"$ZORV" test .; echo "exit $?"
"$ZORV" test src/Main.zorv; echo "exit $?"
"$ZORV" --json test .; echo "exit $?"
