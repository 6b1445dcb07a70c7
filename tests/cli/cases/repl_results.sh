# How results show: through show, as a preview with its note, or not at all.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf '%s\n' '\x -> x + 1' 'data Box = Box Int' 'Box 3' '[]' '"text"' ':inspect Box 1' ':i' \
  'greet : Unit with Stdout' 'greet = printLine "hello"' 'greet' 'readLine' 'a line the program reads' 'loop : Int -> Int' 'loop n = loop n' \
  'loop 0' '1 + 1' 'let y = 2 in y + 1' 'let y = 2 in 1' 'let y = 2 in 1' | "$ZORV" repl --budget-steps 100000 2>&1
