# A name holding a quote still gives a manifest that reads: its beginner profile applies.
"$ZORV" new 'a"b' > /dev/null; echo "exit $?"
cat 'a"b/zorv.toml'
printf 'x : Int\nx = "one"\n' > 'a"b/Main.zorv'
cp 'a"b/Main.zorv' Alone.zorv
(cd 'a"b' && "$ZORV" check Main.zorv); echo "exit $?"
"$ZORV" check Alone.zorv; echo "exit $?"
