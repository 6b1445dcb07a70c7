# An example that starts a program and then loops forever is stopped by its time limit,
# in both languages, and the program it started goes with it. Each turn of the loop waits a
# second in a child process, so that the minute before the limit costs no processor time.
marker=$$$(date +%N)
sed "s/MARKER/$marker/" "$CASES/../pages/loop.md" > loop.md
"$ZORV" test loop.md; echo "exit $?"
sleep 1
ps -eo args | grep -c "^sleep 9$marker\$"
