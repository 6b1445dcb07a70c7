# :set and :lang in a piped session: every setting, accepted and refused values, the run
# limits with their origins, the language and its source; nothing is written to the
# personal settings.
export HOME="$PWD/home" XDG_CONFIG_HOME="$PWD/config" XDG_STATE_HOME="$PWD/state"
echo "--- show and change"
printf ':set\n:set run.max_depth 1000\n:set run.max_depth 0\n:set run.budget_steps 0\n:set run.budget_ms -1\n:set run.budget_ms 0x1_0\n:set run.budget_ms auto\n:set search.all ON\n:set search.all on\n:set test.budget_ms 5\n:set printer\n:set printer a b\n:set trace.sugar on\n:set inspect.types data\n:set trace.mark next\n:set printer display\n:set\n' | "$ZORV" repl 2>&1
echo "--- limits from the command line"
printf ':set run.budget_ms 7\n:set run.budget_ms auto\n' | "$ZORV" repl --budget-ms 300 2>&1
echo "--- language"
printf ':set lang\n:lang\n:lang xx\n:set\n:lang FR\n:set lang en fr\n:lang both\n:set\n:lang\n1 + True\n:set lang en\n1 + True\n' | "$ZORV" repl 2>&1
echo "--- nothing written"
ls config 2>/dev/null || echo "no personal settings"
