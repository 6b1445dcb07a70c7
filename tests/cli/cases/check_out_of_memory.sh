# Running out of memory while compiling is said as such, in the user's language, with the
# status of a diagnostic (1), not as an internal failure (70). The program is far larger than
# the address space left to the compiler.
awk 'BEGIN { for (i = 0; i < 80000; i++) printf "f%d x = x + %d\n", i, i; print "main = f1 2" }' > wide.zorv
ulimit -v 400000
"$ZORV" --lang fr check wide.zorv; echo "exit $?"
