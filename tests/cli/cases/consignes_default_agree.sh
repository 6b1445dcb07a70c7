# A project default that the function breaks: `test --function` and `consignes --function`
# show the same verdicts, the default marked as one, whether the target is the project, its
# source directory or the file in it (the manifest governs them all).
mkdir -p proj/src
printf '[package]\nname = "p"\n\n[consignes]\ndefaut = ["@pattern-matching"]\n' > proj/zorv.toml
cat > proj/src/zero.zorv <<'ZORV'
isZero : Int -> Bool
isZero n = if n == 0 then True else False
  examples
    isZero 0 ≡ True
    isZero 3 ≡ False
  consignes @not-recursive
ZORV
cd proj
"$ZORV" test --function isZero src; echo "exit $?"
"$ZORV" test --function isZero src/zero.zorv | tail -n 3
"$ZORV" consignes --function isZero src/zero.zorv; echo "exit $?"
"$ZORV" --lang fr test --function isZero src | tail -n 3
"$ZORV" --lang fr consignes --function isZero .
