# A `main` that is not a computation is printed by the line `run` appends to it. The
# compilation takes that line itself: the output, the status and the step count are those of
# the program written with the line (run from a directory of its own, for the same file name).
# A `main` the line cannot print runs as written.
for f in same_*.zorv; do
  mkdir -p plain shown
  cp "$f" plain/p.zorv
  { cat "$f"; printf '\nprintLine (show main)\n'; } > shown/p.zorv
  (cd plain && "$ZORV" run --report-steps --budget-steps 20000 p.zorv > ../out1 2>&1; echo "status $?" >> ../out1)
  (cd shown && "$ZORV" run --report-steps --budget-steps 20000 p.zorv > ../out2 2>&1; echo "status $?" >> ../out2)
  if cmp -s out1 out2; then echo "$f: same"; else echo "$f: differs"; diff out1 out2; fi
  cat out1
done
for f in as_written_*.zorv; do
  echo "== $f"
  "$ZORV" run "$f"; echo "status $?"
done
