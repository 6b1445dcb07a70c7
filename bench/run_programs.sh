#!/bin/sh
# bench/run_programs.sh [BUILD_DIR]: times the language programs of bench/programs under
# `zorv run`, next to their Python (`python3`, 3.11) and OCaml bytecode (`ocamlc`, then
# `ocamlrun`; Debian: ocaml-nox) equivalents, in one session, and prints the best wall time
# of 3 runs of each, the ratios zorv/python and zorv/ocamlrun and the targets (at most 1.0x
# CPython and 2x ocamlrun). The outputs of the three must agree. The programs are sized so
# that CPython takes 1 to 3 s. Ratios hold on a loaded machine; single figures do not.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
zorv=${ZORV:-"$build/bin/zorv"}
progs="nfib queens sieve sort strings handlers"

if [ ! -x "$zorv" ]; then
  echo "run_programs.sh: $zorv not built: nothing timed"
  exit 0
fi
# `zorv run` must exist: the first program of every course must print its line.
if [ "$("$zorv" run "$root/examples/hello.zorv" 2>/dev/null || true)" != "Hello, world!" ]; then
  echo "run_programs.sh: this zorv has no working \`zorv run\` command yet: nothing timed"
  exit 0
fi
command -v python3 >/dev/null || { echo "run_programs.sh: python3 not found" >&2; exit 2; }
command -v ocamlc >/dev/null || { echo "run_programs.sh: ocamlc not found (apt-get install ocaml-nox)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The recursive OCaml programs (sort) need more than ocamlrun's default stack.
OCAMLRUNPARAM=l=256M
export OCAMLRUNPARAM

now() { python3 -c 'import time; print(time.perf_counter())'; }
# best_of OUT_FILE COMMAND...: the best wall time of 3 runs, in seconds; the output of the
# last run goes to OUT_FILE.
best_of() {
  out=$1
  shift
  best=""
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >"$out"
    t1=$(date +%s.%N)
    best=$(python3 -c "import sys; t=$t1-$t0; b='$best'; print(t if b == '' else min(t, float(b)))")
  done
  echo "$best"
}

printf '%-10s %9s %9s %9s %9s %9s\n' program zorv python ocamlrun 'x python' 'x ocaml'
status=0
for p in $progs; do
  ocamlc -o "$work/$p.byte" -I "$work" "$here/programs/$p.ml" 2>/dev/null
  rm -f "$here/programs/$p.cmi" "$here/programs/$p.cmo"
  tz=$(best_of "$work/$p.zorv.out" "$zorv" run "$here/programs/$p.zorv")
  tp=$(best_of "$work/$p.py.out" python3 "$here/programs/$p.py")
  to=$(best_of "$work/$p.ml.out" ocamlrun "$work/$p.byte")
  if ! cmp -s "$work/$p.zorv.out" "$work/$p.py.out" || ! cmp -s "$work/$p.zorv.out" "$work/$p.ml.out"; then
    echo "run_programs.sh: $p: the outputs differ" >&2
    status=1
  fi
  python3 -c "z, p, o = $tz, $tp, $to
print('%-10s %8.3fs %8.3fs %8.3fs %8.2fx %8.2fx%s' % ('$p', z, p, o, z / p, z / o,
      '' if z / p <= 1.0 and z / o <= 2.0 else '  (over target)'))"
done
echo "targets: at most 1.0x python, at most 2x ocamlrun"
exit $status
