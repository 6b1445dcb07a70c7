# Sourced by the benchmarks that time CPython beside zorv: sets `python` to the interpreter
# that `python3` runs (sys.executable), not a launcher in front of it (a version manager's
# shim is a shell script that costs a third of a second a run).
python=$(python3 -c 'import sys; print(sys.executable)')
