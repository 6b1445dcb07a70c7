# fmt -w rewrites a file only when its text changes, and never loses it on a failed write.
cp "$CASES/fmt_layout.zorv" messy.zorv
cp messy.zorv full.zorv
"$ZORV" fmt -w messy.zorv; echo "exit $?"
cat messy.zorv
# Already formatted: not written at all, so its modification time stays.
touch -d @981173106 messy.zorv
"$ZORV" fmt -w messy.zorv; echo "exit $?"
stat -c %Y messy.zorv
# A full disk (a file-size limit of 0): the error, status 1, the file as it was.
( trap '' XFSZ; ulimit -f 0; "$ZORV" fmt -w full.zorv; echo "exit $?" ) 2>&1 | cat
cmp full.zorv "$CASES/fmt_layout.zorv" && echo unchanged
ls -A
