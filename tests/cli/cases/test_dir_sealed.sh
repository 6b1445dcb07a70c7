# A directory of module files runs each file under its header, then the sealed suites beside
# them; JSON over the directory leaves the suites out.
cp "$CASES/test_sealed/Double.zorv" .
"$ZORV" seal "$CASES/test_sealed/Suite.zorv" --reveal summary -o suite.ztest >/dev/null
"$ZORV" test .; echo "exit $?"
"$ZORV" --json test .; echo "exit $?"
