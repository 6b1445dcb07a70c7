# test --function in a flat unit: the selected example of the second file is found at its
# line in the joined text and reported under the unit, with no per-file heading. Then a
# function used only by a sealed suite beside a module, and the manifest that leaves sealed
# suites out of the gesture.
mkdir flat
printf '[package]\nname = "flat"\n' > flat/zorv.toml
{
  printf 'f : Int -> Int\nf x = x + 1\n'
  i=3; while [ $i -le 39 ]; do echo "-- filler $i"; i=$((i + 1)); done
} > flat/a.zorv
cat > flat/b.zorv <<'ZORV'
g : Int -> Int
g x = x
  examples
    f (g 1) ≡ 2
    g 2 ≡ 2
ZORV
"$ZORV" test --function f flat; echo "exit $?"
mkdir mod
cp "$CASES/test_sealed/Double.zorv" mod/
"$ZORV" seal "$CASES/test_sealed/Suite.zorv" --reveal summary -o mod/suite.ztest >/dev/null
"$ZORV" test --function double mod; echo "exit $?"
printf '[package]\nname = "mod"\n\n[sujet]\ngeste = { "*" = "sans-scelles" }\n' > mod/zorv.toml
"$ZORV" test --function double mod; echo "exit $?"
