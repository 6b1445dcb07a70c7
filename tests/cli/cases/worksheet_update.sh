# worksheet --update writes each result after its line, once however often it runs; the
# rest of the file (comments, spec blocks) is kept byte for byte.
cat > sheet.zorv <<'ZORV'
sq : Int -> Int
sq x = x * x
  examples
    sq 2 === 4

-- a comment
> sq 3
> 5 - 2  -- 3
>> printLine "side effect"  -- an old result
> :t sq
ZORV
cp sheet.zorv original.zorv
"$ZORV" worksheet --update sheet.zorv; echo "exit $?"
"$ZORV" worksheet --update sheet.zorv; echo "exit $?"
cat sheet.zorv
# A failed write (a full disk, as a file-size limit of 0) leaves the file as it was.
cp original.zorv full.zorv
( trap '' XFSZ; ulimit -f 0; "$ZORV" worksheet --update full.zorv; echo "exit $?" ) 2>&1 | cat
cmp full.zorv original.zorv && echo unchanged
# Without worksheet lines: an error, except when updating.
printf 'x : Int\nx = 1\n' > plain.zorv
"$ZORV" worksheet plain.zorv; echo "exit $?"
"$ZORV" worksheet --update plain.zorv; echo "exit $?"
ls -A
