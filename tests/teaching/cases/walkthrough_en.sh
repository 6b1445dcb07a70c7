# The teacher's walk-through: the correction is tested (its sealed suite compared with the
# reference gen-sujet will synthesise) and its instructions listed; gen-sujet makes the
# subject; a student runs the tests of one function before writing it, with a wrong answer,
# then with a right one, asking each time for the instruction verdicts.
"$ZORV" test corr; echo "exit $?"
"$ZORV" consignes corr; echo "exit $?"
"$ZORV" consignes --function total corr; echo "exit $?"
"$ZORV" gen-sujet corr; echo "exit $?"
find corr-sujet -type f | sort
cat corr-sujet/src/Lists.zorv
cd corr-sujet
"$ZORV" test --function total .; echo "exit $?"
printf 'total xs = 0\n' >> src/Lists.zorv
"$ZORV" test --function total .; echo "exit $?"
"$ZORV" consignes --function total .; echo "exit $?"
sed -i 's/^total xs = 0$/total [] = 0\ntotal (x :: xs) = x + total xs/' src/Lists.zorv
"$ZORV" test --function total .; echo "exit $?"
"$ZORV" consignes --function total .; echo "exit $?"
"$ZORV" test .; echo "exit $?"
