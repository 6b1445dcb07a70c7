# exercise strip --out is checked as the file system sees it: a link to the correction, or a
# path through ".." back to its parent, is refused, and so is any output that is neither
# empty nor a subject written before (a teacher's workspace keeps its zorv.toml and sources).
mkdir ws
cp -r "$CASES/exercise_project/corr" ws/corr
cp -r ws/corr saved
printf '[project]\nname = "atelier"\n' > ws/zorv.toml
cp saved/src/Formes.zorv ws/Formes.zorv
ln -s corr ws/link
"$ZORV" exercise strip ws/corr --out ws/link; echo "exit $?"
"$ZORV" exercise strip ws/corr --out ws/corr/sub/../..; echo "exit $?"
"$ZORV" exercise strip ws/corr --out ws; echo "exit $?"
"$ZORV" exercise strip ws/corr --out ws/zorv.toml; echo "exit $?"
diff -r saved ws/corr && echo "correction intact"
test ! -e ws/corr/sub && echo "nothing created inside it"
cmp ws/Formes.zorv saved/src/Formes.zorv && grep -q atelier ws/zorv.toml && echo "workspace intact"
# An empty directory, then the subject it received, are accepted.
mkdir out
"$ZORV" exercise strip ws/corr --out out | tail -n 1; echo "exit $?"
"$ZORV" exercise strip ws/corr --out out | tail -n 1; echo "exit $?"
