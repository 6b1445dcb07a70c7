# Names a module re-exports, and a module imported under two qualifiers: the programs check,
# run and pass their examples whether or not they use the names.
for p in UsesKit IgnoresKit TwoNames; do
  "$ZORV" check $p.zorv; echo "check $p: exit $?"
  "$ZORV" run $p.zorv; echo "run $p: exit $?"
done
"$ZORV" test TwoNames.zorv; echo "test TwoNames: exit $?"
