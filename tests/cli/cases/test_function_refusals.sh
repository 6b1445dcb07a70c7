# --function cannot be combined with --json, with --against or with a sealed suite.
printf 'double : Int -> Int\ndouble x = x * 2\n  examples\n    double 2 ≡ 4\n' > d.zorv
"$ZORV" --json test d.zorv --function double; echo "exit $?"
"$ZORV" test d.zorv --function double --against d.zorv; echo "exit $?"
"$ZORV" seal d.zorv -o d.ztest >/dev/null
"$ZORV" test d.ztest --function double; echo "exit $?"
