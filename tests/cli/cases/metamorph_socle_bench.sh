# The cost line's figure varies: only its shape is compared. A count below 1 times nothing.
cp "$CASES/metamorph_socle.zorv" seed.zorv
"$ZORV" metamorph --socle-bench 2 seed.zorv | tail -n 2 | sed 's/: [0-9]*\.[0-9] ms/: N ms/'
echo "status $?"
"$ZORV" metamorph --socle-bench -1 seed.zorv | tail -n 1
"$ZORV" metamorph --socle-bench 0 seed.zorv | tail -n 1
