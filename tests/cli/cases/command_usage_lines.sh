# A command line that fits none of a command's forms answers with that command's usage (every
# form of it), and a misspelt command word with the nearest command and its usage; of two
# equally near words the one used more is offered (build-j: build-c before build-js).
for line in "test" "worksheet" "explain" "run a.zorv b.zorv" "fmt" \
            "build-j a.zorv" "dco" "metamorh" "audit-binding a.zorv" "exercis" "registr"; do
  echo "\$ zorv $line"
  # shellcheck disable=SC2086
  "$ZORV" $line 2>&1
  echo "exit $?"
done
