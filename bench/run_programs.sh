#!/bin/sh
# bench/run_programs.sh [BUILD_DIR] [PROGRAM...]: times the language programs of bench/programs
# under `zorv run`, next to their Python (`python3`, 3.11) and, where present, OCaml bytecode
# (`ocamlc`, then `ocamlrun`; Debian: ocaml-nox) equivalents, in one session. For each program
# the three run in turn, three rounds, and the best wall time and the peak resident memory
# (`/usr/bin/time`, Debian: time) of each are kept. It prints both, the ratios zorv/python and
# zorv/ocamlrun, and whether the targets hold (at most 1.0x CPython's time, 2x ocamlrun's, 2x
# CPython's memory). The outputs must agree with each other and with `NAME.out` where there is
# one (the long outputs of the show_* programs are only compared). Ratios hold on a loaded
# machine; single figures do not. A zorv run is stopped after ZORV_BENCH_TIMEOUT seconds (120)
# or past ZORV_BENCH_MEM_MB of address space (4096), and counted as failed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
zorv=${ZORV:-"$build/bin/zorv"}
progs=${*:-"nfib queens sieve sort strings handlers fib folds collatz sieve_array list_sort concat show_range show_million"}
timeout_s=${ZORV_BENCH_TIMEOUT:-120}
mem_kb=$(( ${ZORV_BENCH_MEM_MB:-4096} * 1024 ))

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
. "$here/peer_python.sh"
[ -x /usr/bin/time ] || { echo "run_programs.sh: /usr/bin/time not found (apt-get install time)" >&2; exit 2; }
have_ocaml=1
command -v ocamlc >/dev/null || { have_ocaml=0; echo "run_programs.sh: ocamlc not found (apt-get install ocaml-nox): no OCaml column"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The recursive OCaml programs (sort) need more than ocamlrun's default stack.
OCAMLRUNPARAM=l=256M
export OCAMLRUNPARAM

# measure TAG OUT_FILE COMMAND...: one run; appends "seconds kilobytes" (or "fail") to
# $work/TAG.m and leaves the output in OUT_FILE.
measure() {
  tag=$1
  out=$2
  shift 2
  t0=$(date +%s.%N)
  if (ulimit -v "$mem_kb"; exec timeout "$timeout_s" /usr/bin/time -f %M -o "$work/$tag.kb" "$@") >"$out" 2>"$work/$tag.err"; then
    t1=$(date +%s.%N)
    echo "$(python3 -c "print($t1 - $t0)") $(tail -n 1 "$work/$tag.kb")" >>"$work/$tag.m"
  else
    echo fail >>"$work/$tag.m"
  fi
}

# best TAG: "seconds kilobytes" of the fastest run, "fail" when any run failed.
best() {
  python3 - "$work/$1.m" <<'EOF'
import sys
rows = [l.split() for l in open(sys.argv[1])]
if any(r == ["fail"] for r in rows):
    print("fail")
else:
    t = min(float(r[0]) for r in rows)
    m = max(int(r[1]) for r in rows)
    print(t, m)
EOF
}

printf '%-13s %8s %8s %8s %8s %8s %8s %8s %8s\n' program zorv python ocamlrun 'x python' 'x ocaml' 'zorv MB' 'py MB' 'x py mem'
status=0
for p in $progs; do
  rm -f "$work/$p".*.m
  tools="zorv py"
  if [ $have_ocaml = 1 ] && [ -f "$here/programs/$p.ml" ]; then
    (cd "$work" && cp "$here/programs/$p.ml" . && ocamlc -o "$p.byte" "$p.ml") >/dev/null 2>&1 && tools="$tools ml"
  fi
  for _ in 1 2 3; do
    measure "$p.zorv" "$work/$p.zorv.out" "$zorv" run "$here/programs/$p.zorv"
    measure "$p.py" "$work/$p.py.out" "$python" "$here/programs/$p.py"
    case $tools in *ml) measure "$p.ml" "$work/$p.ml.out" ocamlrun "$work/$p.byte" ;; esac
  done
  for t in $tools; do
    [ "$(tail -n 1 "$work/$p.$t.m")" = fail ] && continue
    if [ -f "$here/programs/$p.out" ] && ! cmp -s "$work/$p.$t.out" "$here/programs/$p.out"; then
      echo "run_programs.sh: $p: the $t output differs from $p.out" >&2
      status=1
    fi
    if [ "$t" != zorv ] && [ "$(tail -n 1 "$work/$p.zorv.m")" != fail ] && ! cmp -s "$work/$p.zorv.out" "$work/$p.$t.out"; then
      echo "run_programs.sh: $p: the zorv and $t outputs differ" >&2
      status=1
    fi
  done
  bz=$(best "$p.zorv")
  bp=$(best "$p.py")
  bo=$(case $tools in *ml) best "$p.ml" ;; *) echo none ;; esac)
  python3 - "$p" "$bz" "$bp" "$bo" <<'EOF'
import sys
p, z, py, o = sys.argv[1:5]
if z == "fail":
    print("%-13s %8s %7.3fs %8s  (zorv failed: over time or memory)" % (p, "fail", float(py.split()[0]), ""))
    sys.exit(0)
zt, zm = float(z.split()[0]), int(z.split()[1]) / 1024
pt, pm = float(py.split()[0]), int(py.split()[1]) / 1024
ot = float(o.split()[0]) if o not in ("none", "fail") else None
over = zt / pt > 1.0 or zm / pm > 2.0 or (ot is not None and zt / ot > 2.0)
print("%-13s %7.3fs %7.3fs %8s %7.2fx %8s %8.1f %8.1f %7.2fx%s" % (
    p, zt, pt, "%.3fs" % ot if ot is not None else "-", zt / pt, "%.2fx" % (zt / ot) if ot else "-",
    zm, pm, zm / pm, "  (over target)" if over else ""))
EOF
done
echo "targets: at most 1.0x python, 2x ocamlrun, 2x python's peak memory"
exit $status
