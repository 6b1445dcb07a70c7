# Declarations accumulate; a function entered one equation per input waits until it is
# exhaustive, and is reported and dropped when an expression comes first.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf 'fact 0 = 1\nfact n = n * fact (n - 1)\nfact 5\n' | "$ZORV" repl 2>&1; echo "exit $?"
echo "--- expression before the definition is complete"
printf 'fact 0 = 1\nfact 5\n' | "$ZORV" repl 2>&1
echo "--- another function while one is pending"
printf 'f 0 = 1\ng x = x\nf 1 = 2\nf n = 3\nf 7\ng 1\n' | "$ZORV" repl 2>&1
echo "--- a missing module"
printf 'import Missing.Module\n1\n' | "$ZORV" repl 2>&1 | sed 's#[^ `]*/lib/Missing#<stdlib>/Missing#' 
echo "--- a syntax error is not kept"
printf 'h x = (x +\n\nh 1\n' | "$ZORV" repl 2>&1
echo "--- a warning shows once"
printf 'k x = x where\n    y = 2\n\nk 1\nm = 2\nm\n' | "$ZORV" repl 2>&1
echo "--- continuation lines"
printf 'n = 1 +\n  2\nn\nc x = case x of\n  0 -> "zero"\n  _ -> "more"\n\nc 0\n' | "$ZORV" repl 2>&1
echo "--- a continued input is one input, even at the margin"
printf '[1,\n2,\n3]\n1 +\n2\nys = [4,\n5]\nys\ncase 1 of\n1 -> "one"\n_ -> "more"\n\n' | "$ZORV" repl 2>&1
echo "--- habits of other prompts: let without in, where on its own"
printf 'let y = 5\ny = 5\ny + 1\nf x = x + z\n  where z = 2\nf 1\nwhere w = 3\nf 2\n' | "$ZORV" repl 2>&1
echo "--- a spec block is refused"
printf 'sq 2 = 4 where\n  examples\n    sq 2 == 4\n\nsq 2\n' | "$ZORV" repl 2>&1
