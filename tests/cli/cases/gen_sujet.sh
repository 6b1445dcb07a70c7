# gen-sujet on a correction whose test file is sealed: the strip and sealing lines, the files
# of the subject, its manifest and the recall at the head of its source; the sealed suite run
# by a student (pending while the function is unwritten, then only the values got); a second
# run replacing its own subject; outputs refused before anything is removed.
"$ZORV" gen-sujet corr/; echo "exit $?"
find corr-sujet -type f | sort
cat corr-sujet/zorv.toml
cat corr-sujet/src/Listes.zorv
cd corr-sujet
"$ZORV" test src/Test.ztest; echo "exit $?"
printf 'somme xs = 1\n' >> src/Listes.zorv
"$ZORV" test src/Test.ztest; echo "exit $?"
cd ..
ln -s ../../precious corr-sujet/src/lien
mkdir precious; echo "keep" > precious/data
"$ZORV" gen-sujet corr > log; echo "exit $?"
tail -n 1 log
test -e corr-sujet/src/Test.ztest && test ! -e corr-sujet/src/lien && echo "replaced its own subject"
cat precious/data
# Refused outputs: the correction, what it contains or lies in, the home directory, a link to
# the correction, and a directory gen-sujet did not write.
mkdir home notes; echo "todo" > notes/todo.txt; echo "mine" > home/.profile
ln -s corr link
for o in corr ./corr . .. corr/src corr/sub "$PWD/home" link notes; do
  HOME="$PWD/home" "$ZORV" gen-sujet corr --out "$o"; echo "exit $?"
done
find corr home notes -type f | sort
test -e corr/sub || echo "nothing written inside the correction"
