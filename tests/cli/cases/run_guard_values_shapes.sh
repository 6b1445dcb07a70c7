# No guard holds: the stop writes every argument's value as `show` writes it, whatever its
# type (lists, tuples, records, the program's data types, vectors, a long list cut), leaves
# out the dictionary a constrained definition takes, and names an implementation's method;
# the first two programs are those every road runs. A program's own type named like a
# Prelude one is written as its derived implementation writes it.
cp "$CASES/../../programs/guard_fall_shapes.zorv" shapes.zorv
cp "$CASES/../../programs/guard_fall_method.zorv" method.zorv
"$ZORV" run shapes.zorv 2>&1; echo "exit $?"
"$ZORV" run method.zorv 2>&1; echo "exit $?"
cat > own.zorv <<'ZORV'
data List a = Nil | Cons a (List a)

f : List Int -> (Int, Bool) -> Int
f xs p
  | 1 > 2 = 1

main : Unit with Stdout
main = print (f (Cons 1 Nil) (1, True))
ZORV
"$ZORV" run own.zorv 2>&1; echo "exit $?"
