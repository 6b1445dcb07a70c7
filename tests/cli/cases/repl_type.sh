# :type: a Prelude name with its constraints, an operator, every version of a name the session
# redefined with its origin, an expression, and a line that does not parse; the session's own
# names once declarations are compiled: one without signature that needs interfaces keeps them
# open, one with a signature shows it, before and after other declarations.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf ':type show\n:type (+)\n:t 1 + 2\n:type [True]\n:type 1 +\n:type\n:type sum\nsum xs = xs\n:type sum\nmap f xs = xs\n:type map\nx ++ y = x\n:type (++)\ndouble x = x * 2\n:type double\ninc : Int -> Int\ninc n = n + 1\n:type inc\n:type double\n' | "$ZORV" repl
echo "--- in French"
printf 'sum xs = xs\n:type sum\n' | "$ZORV" repl --lang fr
