# The links of a test unit's import chain (the program's imports, then Data.Gen and
# Data.Test) build: a failing link would print BUILD-ÉCHEC and fall back to a plain build.
cat > double.zorv <<'ZORV'
double : Int -> Int
double x = x * 2

test "double"
  double 2 === 4
ZORV
ZORV_PHASES=1 "$ZORV" test double.zorv 2> phases.txt; echo "exit $?"
grep '^\[chaine\] BUILD' phases.txt
