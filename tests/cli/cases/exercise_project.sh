# exercise strip of a correction project: the plan lines and the summary (sorted, since files
# come in directory-listing order), the subject's manifest, the hidden module served from
# src/Support.zpack when the subject is checked, outputs inside the source refused, a file
# refused while the others are written, and the reference generated from the marked modules.
cp -r "$CASES/exercise_project/corr" corr
"$ZORV" exercise strip corr/ --out corr-sujet > log; echo "exit $?"
sort log
find corr-sujet -type f | sort
cat corr-sujet/zorv.toml
cat corr-sujet/src/Formes.zorv
cmp corr/tests/Cache.zorv corr-sujet/tests/Cache.zorv && echo "sealed test copied for sealing"
"$ZORV" check corr-sujet/src/Formes.zorv; echo "check exit $?"
for o in corr corr/sub ./corr corr/../corr/; do "$ZORV" exercise strip corr --out "$o"; echo "exit $?"; done
"$ZORV" exercise strip corr; echo "exit $?"
test -e corr/sub || echo "nothing written inside the source"
cp -r corr corr2
printf 'exercises\n\nexercise\nf : Int\n-- idea\nf = 1\n' > corr2/src/Brouillon.zorv
"$ZORV" exercise strip corr2 --out corr2-sujet > log; echo "exit $?"
tail -n 1 log
test -e corr2-sujet/src/Formes.zorv && test ! -e corr2-sujet/src/Brouillon.zorv && echo "the other files written"
"$ZORV" exercise reference corr/src; echo "exit $?"
"$ZORV" exercise reference corr/src/Formes.zorv --out ref/Reference.zorv; echo "exit $?"
cp corr/src/Aide.zorv ref/
"$ZORV" check ref/Reference.zorv; echo "check exit $?"
"$ZORV" exercise reference corr/tests; echo "exit $?"
"$ZORV" exercise reference nowhere; echo "exit $?"
exit 0
