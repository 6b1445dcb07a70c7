# The teacher's walk-through in French (messages and the teacher's own words): the correction
# tested against the reference gen-sujet will synthesise, its instructions listed, the subject
# made, then a student's tests and verdicts for one function before it is written, with a
# wrong answer and with a right one.
"$ZORV" --lang fr test corr; echo "exit $?"
"$ZORV" --lang fr consignes corr; echo "exit $?"
"$ZORV" --lang fr consignes --function somme corr; echo "exit $?"
"$ZORV" --lang fr gen-sujet corr; echo "exit $?"
find corr-sujet -type f | sort
cat corr-sujet/src/Listes.zorv
cd corr-sujet
"$ZORV" --lang fr test --function somme .; echo "exit $?"
printf 'somme xs = 0\n' >> src/Listes.zorv
"$ZORV" --lang fr test --function somme .; echo "exit $?"
"$ZORV" --lang fr consignes --function somme .; echo "exit $?"
sed -i 's/^somme xs = 0$/somme [] = 0\nsomme (x :: xs) = x + somme xs/' src/Listes.zorv
"$ZORV" --lang fr test --function somme .; echo "exit $?"
"$ZORV" --lang fr consignes --function somme .; echo "exit $?"
"$ZORV" --lang fr test .; echo "exit $?"
