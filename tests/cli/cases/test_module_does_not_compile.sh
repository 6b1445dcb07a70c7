# A test module with a top-level compile error beside items that would pass fails with the
# error and status 1, its items unrun: sealed (the error as far as the reveal level shows),
# as a file, in a directory and in JSON. A function still without its body stops nothing.
cp "$CASES/test_sealed/Double.zorv" .
printf 'module Suite\n\nimport Double\n\nbad : Int\nbad = "oops"\n\ncheck : Int\ncheck = 0\n  examples\n    Double.double 2 ≡ 4\n' > Suite.zorv
for level in full summary; do
  "$ZORV" seal Suite.zorv --reveal $level -o suite.ztest >/dev/null
  "$ZORV" test suite.ztest; echo "exit $?"
  "$ZORV" --json test suite.ztest; echo "exit $?"
done
"$ZORV" --json test Suite.zorv; echo "exit $?"
mkdir d && mv Suite.zorv d/ && cp Double.zorv d/
"$ZORV" test d; echo "exit $?"
"$ZORV" --json test d; echo "exit $?"
printf 'module Stub\n\nimport Double\n\nlater : Int -> Int\n\ncheck : Int\ncheck = 0\n  examples\n    Double.double 2 ≡ 4\n' > Stub.zorv
"$ZORV" seal Stub.zorv --reveal summary -o stub.ztest >/dev/null
"$ZORV" test stub.ztest; echo "exit $?"
