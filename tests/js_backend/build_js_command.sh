#!/bin/sh
# build_js_command.sh ZORV SOURCE_DIR: `zorv build-js` as a command. The program it prints is
# one function expression applied, `(function(){` to `})()` and a single newline, without the
# Unicode tables it does not read, and node runs it; a run-time error is worded in the
# catalogue language of the compilation; a recursion deeper than the host stack allows ends
# with status 70 and the stack message.
set -u
zorv=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

"$zorv" build-js "$src/examples/hello.zorv" > "$work/hello.js" || fail "build-js hello.zorv exits $?"
[ "$(head -n 1 "$work/hello.js")" = "(function(){" ] || fail "the program does not begin with (function(){"
[ "$(tail -c 5 "$work/hello.js" | od -An -c | tr -d ' \n')" = '})()\n' ] || fail "the program does not end with })() and one newline"
[ "$(node "$work/hello.js")" = "Hello, world!" ] || fail "node does not print Hello, world!"
# The Unicode tables are half of a program's text, which node compiles before it starts: a
# program that never asks for a character's case or class carries none (tests/js_backend/
# programs/tested_params.zorv is one that does).
! grep -q 'RT\.U_' "$work/hello.js" || fail "hello.js carries the Unicode tables"

# Compiled in French, the program speaks French, as `zorv run` does under the same setting.
cat > "$work/div.zorv" <<'ZORV'
main : Unit with Stdout
main = print (10 `div` (3 - 3))
ZORV
ZORV_LANG=fr "$zorv" build-js "$work/div.zorv" > "$work/div.js" || fail "build-js div.zorv exits $?"
node "$work/div.js" 2> "$work/div.err"
[ $? -eq 1 ] || fail "division by zero: not status 1"
ZORV_LANG=fr "$zorv" run "$work/div.zorv" 2> "$work/div.run.err"
[ "$(head -n 1 "$work/div.err")" = "$(head -n 1 "$work/div.run.err")" ] ||
  fail "division by zero in French: $(head -n 1 "$work/div.err") / $(head -n 1 "$work/div.run.err")"

# Ten million nested calls: more than the worker's stack holds.
cat > "$work/deep.zorv" <<'ZORV'
sumDown : Int -> Int
sumDown n = if n == 0 then 0 else n + sumDown (n - 1)

main : Unit with Stdout
main = print (sumDown 10000000)
ZORV
"$zorv" build-js "$work/deep.zorv" > "$work/deep.js" || fail "build-js deep.zorv exits $?"
node "$work/deep.js" > "$work/deep.out" 2> "$work/deep.err"
status=$?
[ $status -eq 70 ] || fail "a recursion too deep ends with status $status, not 70"
grep -q "ran out of stack" "$work/deep.err" || fail "a recursion too deep: $(head -c 300 "$work/deep.err")"

# A chain of lets after a resume waits on the resumed value link by link: 2,000 links are more
# than node parses or runs nested, so the program must not nest once per link.
{
  printf 'effect Ask where\n  ask : Int\n\nf : Int with Ask\nf = do\n  a <- ask\n  a\n\n'
  printf 'main : Unit with Stdout\nmain =\n  print (handle f with\n    ask ->\n      let r = resume 1 in\n'
  i=1 prev=r
  while [ $i -le 2000 ]; do
    printf '      let x%d = %s + %d in\n' $i $prev $i
    prev=x$i i=$((i + 1))
  done
  printf '      %s)\n' $prev
} > "$work/chain.zorv"
"$zorv" build-js "$work/chain.zorv" > "$work/chain.js" || fail "build-js chain.zorv exits $?"
[ "$(node "$work/chain.js" 2>&1 | head -c 300)" = "2001001" ] || fail "a chain of 2,000 lets after a resume: $(node "$work/chain.js" 2>&1 | head -c 300)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
