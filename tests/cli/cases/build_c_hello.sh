# build-c writes a C program that gcc builds and that prints what `zorv run` prints.
cat > hello.zorv <<'ZORV'
main : IO Unit
main = printLine "Hello, world!"
ZORV
"$ZORV" build-c hello.zorv > hello.c || echo "build-c failed"
gcc -O2 -w hello.c -o hello -lgmp -lgc -lm || echo "gcc failed"
./hello; echo "exit $?"
