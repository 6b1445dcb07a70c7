#!/bin/sh
# bench/c_runtime_bench/run.sh [BUILD_DIR]: the C runtime's memory layer against ocamlopt,
# in one session. Each C program is assembled by c-runtime-unit around the runtime (sum
# immediates on, as the generator writes it), compiled with gcc -O2 under boehm, rc
# (mimalloc) and lxr; its OCaml twin with ocamlopt -O3 -unsafe (Debian: ocaml-nox). Prints
# the best wall time of 3 runs and the ratio to ocamlopt with its target:
#   list: build, sum and drop a 10^7-element Int list; boehm and rc within 1.5x, lxr 2x;
#   trees: binary trees of depth 20 (allocation churn); boehm and rc within 2.5x, lxr 3x.
#   ints: add and multiply small Ints 10^8 times; within 1.5x under every strategy.
# Then the release time per element of lists of 10^6, 2*10^6 and 4*10^6 elements under rc
# and lxr, which must stay flat (linear release); 5000! fifty times against CPython's int
# (at least 2x faster); the strTail walk of a string and the printing of an Int list at
# 10^6, 2*10^6 and 4*10^6 elements, flat per element; a state effect through a handler,
# 10^6 operations, against its OCaml twin (the handled computation as a free monad; target
# 3x); 10^4 to 10^5 fibres yielding 10 times each under a 1 MiB stack, flat per fibre. The
# outputs of twins must agree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-"$root/build"}
unit="$build/tools/c-runtime-unit"
[ -x "$unit" ] || { echo "run.sh: $unit not built (cmake --build $build --target c-runtime-unit)" >&2; exit 2; }
command -v ocamlopt >/dev/null || { echo "run.sh: ocamlopt not found (apt-get install ocaml-nox)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "run.sh: python3 not found" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libs() {
  case $1 in boehm) echo "-lgc -lgmp -lm" ;; rc) echo "-lmimalloc -lgmp -lm" ;; lxr) echo "-lgmp -lm" ;; esac
}
build_c() {  # build_c PROGRAM STRATEGY
  "$unit" --mem "$2" "$here/$1.c" >"$work/$1_$2.c"
  # shellcheck disable=SC2046
  gcc -std=gnu11 -O2 -w "$work/$1_$2.c" -o "$work/$1_$2" $(libs "$2")
}
# best_of OUT_FILE COMMAND...: the best wall time of 3 runs, in seconds.
best_of() {
  out=$1
  shift
  python3 - "$out" "$@" <<'PY'
import subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
best = None
for _ in range(3):
    t0 = time.perf_counter()
    with open(out, "wb") as f:
        subprocess.run(cmd, stdout=f, check=True)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print("%.4f" % best)
PY
}

status=0
printf '%-12s %-6s %9s %9s %8s %8s\n' program memory time ocamlopt ratio target
for p in list_sum binary_trees int_loop; do
  cp "$here/$p.ml" "$work/"
  (cd "$work" && ocamlopt -O3 -unsafe -o "$p.ml.exe" "$p.ml" 2>/dev/null || ocamlopt -unsafe -inline 200 -o "$p.ml.exe" "$p.ml")
  to=$(best_of "$work/$p.ml.out" "$work/$p.ml.exe")
  for mem in boehm rc lxr; do
    build_c "$p" "$mem"
    tc=$(best_of "$work/$p.$mem.out" "$work/${p}_$mem")
    if ! cmp -s "$work/$p.$mem.out" "$work/$p.ml.out"; then
      echo "run.sh: $p under $mem: the output differs from OCaml's" >&2
      status=1
    fi
    case $p:$mem in
      list_sum:lxr) target=2.0 ;; list_sum:*) target=1.5 ;;
      binary_trees:lxr) target=3.0 ;; binary_trees:*) target=2.5 ;;
      int_loop:*) target=1.5 ;;
    esac
    python3 -c "c, o, t = $tc, $to, $target
print('%-12s %-6s %8.3fs %8.3fs %7.2fx %7.1fx%s' % ('$p', '$mem', c, o, c / o, t, '' if c / o <= t else '  (over target)'))"
  done
done

echo "release of a list, ns per element (flat = linear):"
for mem in rc lxr; do
  build_c release_scaling "$mem"
  printf '  %-4s' "$mem"
  "$work/release_scaling_$mem" | while read -r n ns; do printf ' %s: %s' "$n" "$ns"; done
  echo
done
build_c factorial boehm
tc=$(best_of "$work/fact.c.out" "$work/factorial_boehm")
tp=$(best_of "$work/fact.py.out" python3 "$here/factorial.py")
cmp -s "$work/fact.c.out" "$work/fact.py.out" || { echo "run.sh: 5000! digits differ from CPython's" >&2; status=1; }
python3 -c "c, p = $tc, $tp
print('5000! x50: %.3fs, CPython %.3fs: %.1fx faster (target 2x)%s' % (c, p, p / c, '' if p / c >= 2 else '  (under target)'))"

for mem in boehm rc lxr; do
  build_c text_scaling "$mem"
  echo "text under $mem:"
  "$work/text_scaling_$mem" 2>&1 >/dev/null | sed 's/^/  /'
done
cp "$here/handlers.ml" "$work/"
(cd "$work" && ocamlopt -O3 -unsafe -o handlers.ml.exe handlers.ml 2>/dev/null || ocamlopt -unsafe -inline 200 -o handlers.ml.exe handlers.ml)
to=$(best_of "$work/handlers.ml.out" "$work/handlers.ml.exe")
for mem in boehm rc lxr; do
  build_c handlers "$mem"
  tc=$(best_of "$work/handlers.$mem.out" "$work/handlers_$mem")
  cmp -s "$work/handlers.$mem.out" "$work/handlers.ml.out" || { echo "run.sh: handlers under $mem: the output differs from OCaml's" >&2; status=1; }
  python3 -c "c, o = $tc, $to
print('%-12s %-6s %8.3fs %8.3fs %7.2fx %7.1fx%s' % ('handlers', '$mem', c, o, c / o, 3.0, '' if c / o <= 3.0 else '  (over target)'))"
done
echo "fibres yielding 10 times, ns per fibre under a 1 MiB stack (flat = linear):"
for mem in boehm rc lxr; do
  build_c fibers "$mem"
  printf '  %-6s' "$mem"
  (ulimit -s 1024 && "$work/fibers_$mem") | while read -r n ns; do printf ' %s: %s' "$n" "$ns"; done
  echo
done
exit $status
