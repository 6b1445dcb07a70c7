# A piped session: banner, prompts, results, an empty line at the end; no escape byte, and
# no settings or history file read or written (the prepared Prelude's image, a cache, goes
# elsewhere).
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state" XDG_DATA_HOME="$PWD/data"
export ZORV_CACHE="$(mktemp -d)"
printf '1 + 2\n:v\n' | "$ZORV" repl > out.txt; echo "exit $?"
cat out.txt
grep -c "$(printf '\033')" out.txt
rm out.txt
ls -A
# End of input at the first prompt.
printf '' | "$ZORV" repl; echo "exit $?"
# Blank inputs do nothing; :quit ends with status 0 and what follows is not read.
printf '   \n:q\n1 + 1\n' | "$ZORV" repl; echo "exit $?"
rm -rf "$ZORV_CACHE"
