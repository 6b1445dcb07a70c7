# fmt -w and worksheet --update refuse a file nobody may write (as the shell does, root
# included), and worksheet --update writes nothing when the file changed while it ran (here
# the sheet's own run line saves an edit).
printf 'f   x =   x\n' > messy.zorv
printf '> 1 + 2\n' > sheet.zorv
chmod 444 messy.zorv sheet.zorv
"$ZORV" fmt -w messy.zorv; echo "exit $?"
"$ZORV" worksheet --update sheet.zorv; echo "exit $?"
cat messy.zorv sheet.zorv
cat > edited.zorv <<'ZORV'
> 1 + 2
>> appendFile "edited.zorv" "saved = 1\n"
ZORV
"$ZORV" worksheet --update edited.zorv; echo "exit $?"
cat edited.zorv
ls -A
