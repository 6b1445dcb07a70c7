# No guard holds: the stop writes every argument's value as `show` writes it, whatever its
# type (lists, tuples, records, the program's data types, vectors, a long list cut), leaves
# out the dictionary a constrained definition takes, and names an implementation's method;
# the programs are those every road runs.
cp "$CASES/../../programs/guard_fall_shapes.zorv" shapes.zorv
cp "$CASES/../../programs/guard_fall_method.zorv" method.zorv
"$ZORV" run shapes.zorv 2>&1; echo "exit $?"
"$ZORV" run method.zorv 2>&1; echo "exit $?"
