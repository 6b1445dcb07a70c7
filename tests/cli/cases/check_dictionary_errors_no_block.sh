# Without a do-block, what stays unresolved once typing is done is reported alike when the
# program is only checked and when it is also run: same errors, in the same order.
cp "$CASES/check_dictionary_errors_no_block.zorv" d.zorv
"$ZORV" check d.zorv 2>check.err; echo "check: exit $?"
"$ZORV" run d.zorv 2>run.err; echo "run: exit $?"
cmp -s check.err run.err && echo "same diagnostics"
cat check.err >&2
