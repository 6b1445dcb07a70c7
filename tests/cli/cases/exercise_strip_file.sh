# exercise strip of one correction file: the subject on standard output, the same bytes with
# --out (parents created), --out naming the correction refused and the correction unchanged,
# and a comment left where a solution was refused.
cat > c.zorv <<'ZORV'
exercises

exercise
double : Int -> Int
  examples
    double 2 === 4
double n = n * 2
ZORV
cp c.zorv orig.zorv
"$ZORV" exercise strip c.zorv > printed.zorv; echo "exit $?"
cat printed.zorv
"$ZORV" exercise strip c.zorv --out d/e/s.zorv; echo "exit $?"
cmp printed.zorv d/e/s.zorv && echo "same bytes"
"$ZORV" exercise strip c.zorv --out ./c.zorv; echo "exit $?"
cmp c.zorv orig.zorv && echo "correction unchanged"
cat > m.zorv <<'ZORV'
exercises

exercise
half : Int -> Int
half 0 = 0
-- the odd case rounds down
half n = n / 2

given
main : Int
main = half 4
ZORV
"$ZORV" exercise strip m.zorv; echo "exit $?"
"$ZORV" exercise strip nowhere.zorv; echo "exit $?"
mkdir proj
"$ZORV" exercise strip proj; echo "exit $?"
