# :load: declarations only, a file ending with an expression, a missing file, a spec block
# with a syntax error of its own, a parse error, a type error (reported at the file's own
# line, nothing of the file kept, later inputs unharmed), a warning (shown once, at the
# file's line), and the wrong number of arguments.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
printf 'triple x = x * 3\n' > decls.zorv
printf 'double x = x * 2\n\ndouble 21\n' > ends.zorv
printf 'inc : Int -> Int\ninc x = x + 1\n  examples\n    inc 1 === (((\n\ninc 4\n' > spec.zorv
printf 'f x = x +\n' > broken.zorv
printf 'ok x = x\n\ng : Int -> Int\ng x = x ++ "a"\n\nok 3\n' > mistyped.zorv
printf 'k x = x where\n    y = 2\n' > warned.zorv
printf ':load warned.zorv\nk 1\nk 2\n:load decls.zorv\ntriple 2\n:load ends.zorv\ndouble 5\n:load spec.zorv\n:load broken.zorv\nf 1\n:load mistyped.zorv\n1 + 1\nok 1\n:load\n:load a b\n' | "$ZORV" repl
echo "--- missing file"
printf ':load missing.zorv\n' | "$ZORV" repl > out 2> err
echo "stdout:"; cat out; echo "stderr:"; cat err
