# zorv new: the starter project, which runs as it is, by file and by folder.
"$ZORV" new demo; echo "exit $?"
cat demo/zorv.toml demo/Main.zorv
(cd demo && "$ZORV" run Main.zorv && "$ZORV" run . && "$ZORV" check .); echo "exit $?"
# Worksheet lines in a program that ends with an expression.
printf '> double 3\n' >> demo/Main.zorv
"$ZORV" worksheet demo/Main.zorv; echo "exit $?"
# Nothing is overwritten, no parent is made.
"$ZORV" new demo; echo "exit $?"
touch plain
"$ZORV" new plain; echo "exit $?"
"$ZORV" new missing/demo; echo "exit $?"
# A failed write (a full disk, as a file-size limit of 0) leaves no half project behind.
( trap '' XFSZ; ulimit -f 0; "$ZORV" new half; echo "exit $?" ) 2>&1 | cat
ls -A
