# An example that starts a program and then loops forever is stopped by its time limit,
# in both languages, and the program it started goes with it.
marker=$$$(date +%N)
sed "s/MARKER/$marker/" "$CASES/../pages/loop.md" > loop.md
"$ZORV" test loop.md; echo "exit $?"
sleep 1
ps -eo args | grep -c "^sleep 9$marker\$"
