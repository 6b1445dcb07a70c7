# A sealed suite run against the project beside it, at each reveal level, in text and JSON.
# At `counterexample` a failing example hides its expected side, written `≡` or `===`.
cp "$CASES/test_sealed/Double.zorv" .
for level in full counterexample summary nothing; do
  "$ZORV" seal "$CASES/test_sealed/Suite.zorv" --reveal $level -o suite.ztest >/dev/null
  echo "--- $level"
  "$ZORV" test suite.ztest; echo "exit $?"
  "$ZORV" --json test suite.ztest; echo "exit $?"
done
echo "broken" > bad.ztest
"$ZORV" test bad.ztest; echo "exit $?"
"$ZORV" test suite.ztest --function double; echo "exit $?"
