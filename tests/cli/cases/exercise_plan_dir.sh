# exercise plan on a directory: each .zorv file in name order, a file that does not read is
# named and the others are still planned; the status is then 1. Other files are not read.
mkdir course
cat > course/B.zorv <<'ZORV'
-- | Adds one.
inc : Int -> Int
inc n = n + 1

exercise
sq : Int -> Int
sq n = n * n
ZORV
printf 'f = (1\n' > course/A.zorv
printf 'x : Int\nx = 1\n' > course/C.zorv
printf 'not code (\n' > course/notes.txt
"$ZORV" exercise plan course/ 2>&1; echo "exit $?"
