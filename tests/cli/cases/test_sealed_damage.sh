# A sealed suite carries a digest of its payload: a truncated or altered suite is refused with
# one message and status 1, never run. A suite that runs no item fails, with the first compile
# error of its test module at full reveal. Suites written before the digest still run.
cp "$CASES/test_sealed/Double.zorv" .
"$ZORV" seal "$CASES/test_sealed/Suite.zorv" --reveal summary -o suite.ztest >/dev/null
head -c 300 suite.ztest > cut.ztest
digit=$(sed -n 2p suite.ztest | cut -c 41)
if [ "$digit" = 0 ]; then other=1; else other=0; fi
sed "2s/^\(.\{40\}\)./\1$other/" suite.ztest > flipped.ztest
cmp -s suite.ztest flipped.ztest || echo "one digit altered"
for s in cut flipped; do "$ZORV" test $s.ztest; echo "exit $?"; done
"$ZORV" test "$CASES/test_sealed/format1.ztest"; echo "exit $?"
printf 'module Broken\n\nimport Double\n\nspec\n  test "t"\n    Double.double 1 === 2\n' > Broken.zorv
for level in full counterexample nothing; do
  "$ZORV" seal Broken.zorv --reveal $level -o broken.ztest >/dev/null
  "$ZORV" test broken.ztest; echo "exit $?"
done
printf 'module Empty\n\nimport Double\n\nn : Int\nn = 1\n' > Empty.zorv
"$ZORV" seal Empty.zorv -o empty.ztest >/dev/null
"$ZORV" test empty.ztest; echo "exit $?"
