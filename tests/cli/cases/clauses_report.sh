# clauses: a wrong equation blamed with its call, disjoint equations, a file without
# multi-equation functions, the French texts; exit 0 whatever the verdicts.
cat > c.zorv <<'ZORV'
f : Int -> Int
f 0 = 1
f n = 2
ZORV
cat > len.zorv <<'ZORV'
len : List Int -> Int
len [] = 0
len (x :: xs) = 1 + len xs
ZORV
cat > one.zorv <<'ZORV'
g : Int -> Int
g x = x + 1
ZORV
"$ZORV" clauses c.zorv; echo "exit $?"
"$ZORV" clauses len.zorv; echo "exit $?"
"$ZORV" clauses one.zorv; echo "exit $?"
"$ZORV" --lang fr clauses c.zorv; echo "exit $?"
"$ZORV" --lang fr clauses one.zorv; echo "exit $?"
# A folder of files compiled as one unit: the function is named where it was written.
mkdir unit
printf 'main : Int\nmain = f 0\n' > unit/a.zorv
printf 'g : Int -> Int\ng x = x\n\nf : Int -> Int\nf 0 = 1\nf n = 2\n' > unit/b.zorv
"$ZORV" clauses unit; echo "exit $?"
