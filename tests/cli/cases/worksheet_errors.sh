# An item in error is reported at its own line and at the columns of its expression (a show
# line, a run line, a type query and a run-time error alike, in each language); the other
# items keep their results, and --update leaves a line in error as it was.
cat > sheet.zorv <<'ZORV'
inc : Int -> Int
inc x = x + 1

> inc "a"  -- 2
>>   printLine (inc 3)
> :t  inc 'c'
> div 7 0
> inc 2
-- the end
ZORV
"$ZORV" worksheet sheet.zorv; echo "exit $?"
"$ZORV" --lang fr worksheet sheet.zorv; echo "exit $?"
"$ZORV" worksheet --update sheet.zorv 2>/dev/null; echo "exit $?"
cat sheet.zorv
