#!/bin/sh
# The session in a real terminal: tmux runs `zorv repl` in a 100x30 pane; keys are sent and
# the screen read back. Usage: tmux_session.sh path/to/zorv
set -u
ZORV=$(realpath "$1")
WORK=$(mktemp -d)
SOCKET="zorv-repl-test-$$"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME"
T="tmux -L $SOCKET -f /dev/null"
failures=0
cleanup() { $T kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

screen() { $T capture-pane -p -t repl "$@"; }
fail() { echo "FAIL: $1"; echo "--- screen:"; screen; echo "---"; failures=$((failures + 1)); }
# Waits up to 10 s for the screen to hold the text (a fixed string).
wait_for() {
  i=0
  while [ $i -lt 100 ]; do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
# Waits up to 10 s for the screen to hold the text on $2 lines.
wait_count() {
  i=0
  while [ $i -lt 100 ]; do
    [ "$(screen | grep -cF -- "$1")" -ge "$2" ] && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
keys() { $T send-keys -t repl "$@"; }

# A session that only sleeps keeps the server up when the REPL's session is killed and made
# again below: killing a server's last session makes it exit, and a new session asked for
# while it exits fails with "server exited unexpectedly".
$T new-session -d -s keep "sleep 600"
$T new-session -d -s repl -x 100 -y 30 "cd '$WORK' && '$ZORV' repl; echo \"exit status \$?\"; sleep 30"
wait_for "zorv>" || fail "no prompt"

# A result.
keys -l '1 + 2'; keys Enter
wait_for "zorv> 1 + 2" || fail "the typed line is not shown"
screen | grep -qx "3" || { wait_for "3" && screen | grep -qx "3"; } || fail "1 + 2 does not show 3"

# The typed line is coloured as it is typed (the number's colour).
keys -l '40'
sleep 0.3
screen -e | grep -qF "38;2;121;192;255" || fail "the line is not coloured"
keys C-u

# Up recalls the last input.
keys Up
wait_for "zorv> 1 + 2" || fail "Up does not recall"
keys Enter
sleep 0.3
[ "$(screen | grep -cx 3)" -eq 2 ] || fail "the recalled line does not run again"

# Tab lists the candidates of "ma" on their own line.
keys -l 'ma'; keys Tab
wait_for "map" || fail "Tab lists nothing"
screen | grep -E "(^|  )map(  |$)" | grep -qE "(^|  )max(  |$)" || fail "the candidates are not listed on one line"
keys C-u

# Tab completes a command name, and a name the session declared.
keys -l ':q'; keys Tab
wait_for "zorv> :quit" || fail ":q Tab does not complete to :quit"
keys C-u
keys -l 'myFunction x = x'; keys Enter
keys -l 'myF'; keys Tab
wait_for "zorv> myFunction" || fail "myF Tab does not complete to myFunction"
keys C-u

# A line wider than the pane wraps; editing in it redraws it in place, once, instead of
# stacking copies of its wrapped rows.
long=$(printf 'a%.0s' $(seq 120))
keys -l "String.length \"$long\""
keys Left Left Left Left Left Left Left Left
keys -l 'X'; keys Enter
wait_for "121" || fail "the wrapped line does not run"
[ "$(screen | grep -c '^zorv> String.length')" -eq 1 ] || fail "the wrapped line is drawn more than once"
# The second row: the 41 letters the first row of 100 columns left, X before the last 7.
screen | grep -qx "$(printf 'a%.0s' $(seq 34))X$(printf 'a%.0s' $(seq 7))\"" || fail "the wrapped line's second row is not where it belongs"

# A pasted equation with its `where` on the next line is one input; a `where` typed once its
# equation was compiled is answered with what to do.
$T set-buffer -b paste "$(printf 'f x = x + y\n  where y = 2')"
$T paste-buffer -b paste -t repl; keys Enter
keys -l 'f 100'; keys Enter
wait_for "102" || fail "the pasted where is not part of its equation"
keys -l 'h x = z'; keys Enter
wait_for '`z` is not defined' || fail "h x = z is not refused"
keys -l '  where z = 1'; keys Enter
wait_for "must come in the same input as its equation" || fail "a where on its own is not explained"

# Settings changed in an interactive session are kept for the next one.
keys -l ':set trace.sugar on'; keys Enter
wait_for "trace.sugar = on" || fail ":set trace.sugar on is not shown"
keys -l ':lang fr'; keys Enter
wait_for "maintenant en français" || fail ":lang fr does not switch the labels"
CONFIG="$XDG_CONFIG_HOME/zorv/config.toml"
grep -q 'trace_sugar = "on"' "$CONFIG" 2>/dev/null || fail "trace.sugar is not written to config.toml"
grep -q 'fr' "$CONFIG" 2>/dev/null || fail "the language is not written to config.toml"

# Ctrl-C in the middle of a line: "^C" and a fresh prompt, nothing run.
keys -l 'unfinished'; keys C-c
wait_for "zorv> unfinished^C" || fail "Ctrl-C does not show ^C"
screen | tail -n +1 | grep -v '^$' | tail -1 | grep -qx "zorv>" || fail "no fresh prompt after Ctrl-C"

# Ctrl-C during an evaluation stops the evaluation, not the session: a one-line note, a
# fresh prompt, the definitions kept. The same while a program waits for a line. Each
# program prints first, so the key is sent once it runs. The time budget is out of the way.
# The session speaks French by now (:lang fr above).
cat > "$WORK/spin.zorv" <<'ZORV'
spin : Int -> Int
spin n = spin (n + 1)

busy : Int -> Unit with Stdout
busy n = do
  printLine "spinning"
  print (spin n)

ask : String with Stdin, Stdout
ask = do
  printLine "waiting for a line"
  readLine
ZORV
keys -l ':set run.budget_ms 3600000'; keys Enter
wait_for "run.budget_ms = 3600000" || fail ":set run.budget_ms is not shown"
keys -l ':load spin.zorv'; keys Enter
wait_for "Loaded spin.zorv" || fail ":load spin.zorv does not load"
keys -l 'busy 0'; keys Enter
wait_for "spinning" || fail "busy 0 does not start"
keys C-c
wait_for "^C⟨interrompu : " || fail "Ctrl-C during an evaluation gives no note"
keys -l ':type spin'; keys Enter
wait_for "Int -> Int" || fail "the definitions are lost after Ctrl-C"
keys -l 'ask'; keys Enter
wait_for "waiting for a line" || fail "ask does not start"
keys C-c
wait_count "^C⟨interrompu : " 2 || fail "Ctrl-C while a program reads a line gives no note"
keys -l '20 + 22'; keys Enter
wait_for "42" || fail "the session does not go on after Ctrl-C"
keys -l 'ask'; keys Enter
wait_for "waiting for a line" || fail "ask does not start again"
keys -l 'typed'; keys Enter
wait_for '"typed"' || fail "a program's line read after Ctrl-C does not read"

# Ctrl-D on an empty line ends the session with status 0.
keys C-d
wait_for "exit status 0" || fail "Ctrl-D does not end with status 0"

# The interactive session kept its history.
grep -qx "1 + 2" "$XDG_STATE_HOME/zorv/history" 2>/dev/null || fail "no history written"
grep -q "unfinished" "$XDG_STATE_HOME/zorv/history" 2>/dev/null && fail "an interrupted line entered the history"

# The next session starts with the kept settings.
$T kill-session -t repl 2>/dev/null
$T new-session -d -s repl -x 100 -y 30 "cd '$WORK' && '$ZORV' repl; echo \"exit status \$?\"; sleep 30"
wait_for "zorv>" || fail "no prompt in the second session"
keys -l ':set'; keys Enter
wait_for "trace.sugar = on" || fail "the second session does not start with trace.sugar on"
wait_for "lang = fr" || fail "the second session does not start in French"

# :def colours its code lines; :trace highlights the expression the last step made, or,
# after :set trace.mark next, the one the next step reduces. Both captures read one screen.
capture() { screen -e > "$WORK/raw"; screen > "$WORK/plain"; }
# The raw text of the last screen line that starts with $1 (an extended regular expression).
raw_line() {
  n=$(grep -nE -- "^$1" "$WORK/plain" | tail -1 | cut -d: -f1)
  [ -n "$n" ] && sed -n "${n}p" "$WORK/raw"
}
highlighted() { raw_line "$1" | grep -qE "(\[|;)33(;|m)"; }
printf 'fact : Int -> Int\nfact 0 = 1\nfact n = n * fact (n - 1)\n' > "$WORK/fact.zorv"
keys -l ':load fact.zorv'; keys Enter
wait_for "Loaded fact.zorv" || fail ":load fact.zorv does not load"
keys -l ':def fact'; keys Enter
wait_for "fact n = n * fact (n - 1)" || fail ":def fact shows no equation"
capture
raw_line "fact n = n" | grep -qF "38;2;" || fail ":def does not colour its code lines"
keys -l ':trace fact 1'; keys Enter
wait_for "  1 * 1" || fail ":trace fact 1 shows no step"
capture
highlighted "  1 \* fact \(1 - 1\)" || fail "trace.mark new does not highlight the step's result"
highlighted "  fact 1" && fail "trace.mark new highlights the first line"
keys -l ':set trace.mark next'; keys Enter
wait_for "trace.mark = next" || fail ":set trace.mark next is not shown"
keys -l ':trace fact 1'; keys Enter
sleep 1
capture
highlighted "  fact 1" || fail "trace.mark next does not highlight the next redex"
keys C-d

[ $failures -eq 0 ] && echo "tmux session: all checks passed"
exit $failures
