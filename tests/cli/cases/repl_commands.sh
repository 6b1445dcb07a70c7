# The command table: aliases, help, unknown commands and every command with its shortest
# arguments.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf ':frobnicate\n:quit now\n:version x\n:\n::help\n:HELP\n:help a b\n:load a b\n' | "$ZORV" repl > out 2> err
echo "stdout:"; cat out; echo "stderr:"; cat err
echo "--- help"
printf ':help :t\n:help t\n:help nope\n:help :nope\n   :v   \n:help :q\n' | "$ZORV" repl
echo "--- full help"
printf ':?\n' | "$ZORV" repl
echo "--- every command, shortest arguments"
printf ':t\n:load\n:trace 1\n:search map\n:def f\n:doc f\n:clauses\n:consignes\n:calls f 1\n' | "$ZORV" repl 2>&1
echo "--- in French"
printf ':h :i\n:nope\n' | "$ZORV" repl --lang fr 2>&1
