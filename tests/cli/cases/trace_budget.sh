# A trace that never ends is cut at its budget and is not checked; the status stays 0.
"$ZORV" --lang fr trace --in "$CASES/trace_fact.zorv" "loop 0" > out; s=$?
head -6 out; echo "…"; tail -3 out; echo "exit $s"
