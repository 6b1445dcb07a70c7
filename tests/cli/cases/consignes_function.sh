# consignes --function: the tests that use the function run first; once they pass each
# instruction gets its verdict, a failing one closes the gate and the automatic checks wait.
# A sealed suite beside the sources counts in the gate unless [sujet] geste leaves it out.
mkdir fact
cat > fact/fact.zorv <<'ZORV'
fact : Int -> Int
fact 0 = 1
fact n = n * fact (n - 1)
  examples
    fact 3 ≡ 6
    fact 0 ≡ 1
  consignes @recursive
    @not-recursive
    Nomme bien tes variables

other : Int -> Int
other x = x
  examples
    other 1 ≡ 1
ZORV
"$ZORV" consignes --function fact fact; echo "exit $?"
"$ZORV" --lang fr consignes --function fact fact/fact.zorv; echo "exit $?"
sed 's/fact 3 ≡ 6/fact 3 ≡ 7/' fact/fact.zorv > fact/tmp && mv fact/tmp fact/fact.zorv
"$ZORV" consignes --function fact fact; echo "exit $?"
"$ZORV" consignes --function nope fact; echo "exit $?"
# A module project with a suite whose items use `double`: two of its three fail.
mkdir proj
printf '[package]\nname = "proj"\n' > proj/zorv.toml
cat > proj/Double.zorv <<'ZORV'
module Double

pub double : Int -> Int
double x = x * 2
  consignes @recursive
ZORV
"$ZORV" seal "$CASES/test_sealed/Suite.zorv" --reveal nothing -o proj/suite.ztest >/dev/null
echo "not a suite" > proj/broken.ztest
"$ZORV" consignes --function double proj; echo "exit $?"
printf '\n[sujet]\ngeste = { "*" = "sans-scelles" }\n' >> proj/zorv.toml
"$ZORV" consignes --function double proj; echo "exit $?"
