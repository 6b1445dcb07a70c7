# :type: a Prelude name with its constraints, an operator, every version of a name the session
# redefined with its origin, an expression, and a line that does not parse.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf ':type show\n:type (+)\n:t 1 + 2\n:type [True]\n:type 1 +\n:type\n:type sum\nsum xs = xs\n:type sum\nmap f xs = xs\n:type map\nx ++ y = x\n:type (++)\n' | "$ZORV" repl
echo "--- in French"
printf 'sum xs = xs\n:type sum\n' | "$ZORV" repl --lang fr
