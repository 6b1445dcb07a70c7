# build-c and build-js refuse a target that has nothing to run as `run` refuses it: the same
# message, status 1 and nothing on standard output.
for target in alone.zorv proj/src/shapes.zorv bare/src/one.zorv bare/src; do
  for command in run build-c build-js; do
    out=$("$ZORV" "$command" "$target")
    echo "$command $target: exit $? [$out]"
  done
done
