#!/bin/sh
# bench/build_js_programs.sh [BUILD_DIR] [PROGRAM...]: each program of bench/programs compiled
# by `zorv build-js` and run by node, its output checked equal to `zorv run`'s, timed in one
# session next to `zorv run`, CPython (`python3`) and native OCaml (`ocamlopt`, Debian:
# ocaml-nox). Each runs three times in turn; the figure is the median CPU time (user + sys,
# from /usr/bin/time) and the largest peak resident memory of the three. It prints the times,
# the ratios node/zorv-run, node/python and node/ocamlopt, the peak memories of node and
# CPython and their ratio, and whether the targets hold: at most 0.5x CPython's CPU time and
# 2x its peak memory on every program, 0.5x `zorv run`, and 8x ocamlopt on nfib and queens.
# The compilation by build-js is not timed. CPU ratios hold on a loaded machine; wall times
# do not. A run is stopped after ZORV_BENCH_TIMEOUT seconds (300); ZORV_BENCH_NO_RUN=1 leaves
# out the `zorv run` column (its output is still compared).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
zorv=${ZORV:-"$build/bin/zorv"}
progs=${*:-"nfib queens sieve sort sort_million strings folds handlers loop_cells"}
timeout_s=${ZORV_BENCH_TIMEOUT:-300}

[ -x "$zorv" ] || { echo "build_js_programs.sh: $zorv not built: nothing timed"; exit 0; }
command -v node >/dev/null || { echo "build_js_programs.sh: node not found (tools/deps.sh installs it)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "build_js_programs.sh: python3 not found" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "build_js_programs.sh: /usr/bin/time not found (Debian: time)" >&2; exit 2; }
. "$here/peer_python.sh"
have_ocaml=1
command -v ocamlopt >/dev/null || { have_ocaml=0; echo "build_js_programs.sh: ocamlopt not found (apt-get install ocaml-nox): no OCaml column"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure TAG OUT_FILE COMMAND...: one run; appends its CPU seconds and peak resident KiB
# (or "fail") to $work/TAG.m and $work/TAG.k.
measure() {
  tag=$1 out=$2
  shift 2
  if timeout "$timeout_s" /usr/bin/time -f '%U %S %M' -o "$work/$tag.t" "$@" >"$out" 2>"$work/$tag.err"; then
    read -r u sy k <"$work/$tag.t"
    python3 -c "print($u + $sy)" >>"$work/$tag.m"
    echo "$k" >>"$work/$tag.k"
  else
    echo fail >>"$work/$tag.m"
    echo fail >>"$work/$tag.k"
  fi
}
# median TAG: the median CPU time of the runs; peak TAG: the largest peak memory, in MB.
median() {
  if grep -q fail "$work/$1.m"; then echo fail; else sort -g "$work/$1.m" | sed -n 2p | awk '{printf "%.2f", $1}'; fi
}
peak() {
  if grep -q fail "$work/$1.k"; then echo fail; else sort -g "$work/$1.k" | tail -n 1 | awk '{printf "%.0f", $1 / 1024}'; fi
}
ratio() {
  case "$1 $2" in *fail* | *-*) echo - ;; *) python3 -c "print('%.2f' % ($1 / $2))" ;; esac
}
within() {
  python3 -c "import sys; sys.exit(0 if '$1' != '-' and float('$1') <= $2 else 1)"
}

printf '%-12s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s  %s\n' program node run python ocaml 'x run' 'x py' 'x ml' 'MB js' 'MB py' 'x mem' targets
status=0
for p in $progs; do
  src=$here/programs/$p.zorv
  rm -f "$work/$p".*.m "$work/$p".*.k
  "$zorv" build-js "$src" >"$work/$p.js"
  tools="js py"
  [ "${ZORV_BENCH_NO_RUN:-}" = 1 ] || tools="$tools run"
  if [ $have_ocaml = 1 ] && [ -f "$here/programs/$p.ml" ]; then
    (cd "$work" && cp "$here/programs/$p.ml" . && ocamlopt -O2 -o "$p.opt" "$p.ml" 2>/dev/null ||
       ocamlopt -o "$p.opt" "$p.ml") >/dev/null 2>&1 && tools="$tools ml"
  fi
  for _ in 1 2 3; do
    for t in $tools; do
      case $t in
        js) measure "$p.js" "$work/$p.js.out" node "$work/$p.js" ;;
        run) measure "$p.run" "$work/$p.run.out" "$zorv" run "$src" ;;
        py) measure "$p.py" "$work/$p.py.out" "$python" "$here/programs/$p.py" ;;
        ml) measure "$p.ml" "$work/$p.ml.out" "$work/$p.opt" ;;
      esac
    done
  done
  [ -f "$work/$p.run.out" ] || "$zorv" run "$src" >"$work/$p.run.out" 2>/dev/null || true
  js=$(median "$p.js") run=- py=$(median "$p.py") ml=-
  case $tools in *run*) run=$(median "$p.run") ;; esac
  case $tools in *ml*) ml=$(median "$p.ml") ;; esac
  mjs=$(peak "$p.js") mpy=$(peak "$p.py")
  if ! cmp -s "$work/$p.js.out" "$work/$p.run.out"; then
    echo "$p: the JavaScript program's output differs from zorv run's"
    status=1
  fi
  xr=$(ratio "$js" "$run") xp=$(ratio "$js" "$py") xm=$(ratio "$js" "$ml") xk=$(ratio "$mjs" "$mpy")
  ok=yes
  within "$xp" 0.5 || ok=no
  within "$xk" 2 || ok=no
  [ "$xr" = - ] || within "$xr" 0.5 || ok=no
  case $p in
    nfib | queens) [ "$xm" = - ] || within "$xm" 8 || ok=no ;;
  esac
  printf '%-12s %7.7s %7.7s %7.7s %7.7s %6s %6s %6s %6s %6s %6s  %s\n' "$p" "$js" "$run" "$py" "$ml" "$xr" "$xp" "$xm" "$mjs" "$mpy" "$xk" "$ok"
done

# Growth: each shape at a size and at twice that size; the time should about double.
growth() {
  name=$1 n=$2 body=$3
  for size in $n $((n * 2)); do
    printf '%s\n' "$body" | sed "s/SIZE/$size/g" >"$work/$name.zorv"
    "$zorv" build-js "$work/$name.zorv" >"$work/$name.js"
    rm -f "$work/$name.$size.m" "$work/$name.$size.k"
    for _ in 1 2 3; do measure "$name.$size" "$work/$name.$size.out" node "$work/$name.js"; done
  done
  a=$(median "$name.$n") b=$(median "$name.$((n * 2))")
  printf '%-16s %10s %8.8s %8.8s %8s\n' "$name" "$n" "$a" "$b" "$(ratio "$b" "$a")"
}
echo
printf '%-16s %10s %8s %8s %8s\n' shape size time 'at 2x' ratio
growth self_loop 10000000 'loop : Int -> Int -> Int
loop n acc = if n == 0 then acc else loop (n - 1) (acc + 1)

main : Unit with Stdout
main = print (loop SIZE 0)'
growth even_odd 1000000 'isEven : Int -> Bool
isEven n = if n == 0 then True else isOdd (n - 1)

isOdd : Int -> Bool
isOdd n = if n == 0 then False else isEven (n - 1)

main : Unit with Stdout
main = print (isEven SIZE)'
growth thunk_chain 100000 'data Box = Box (Lazy Int)

chain : Int -> Box -> Box
chain n box = case box of
  Box b -> if n == 0 then box else chain (n - 1) (Box (b + 1))

main : Unit with Stdout
main = case chain SIZE (Box 0) of
  Box v -> print v'
growth non_tail 100000 'sumDown : Int -> Int
sumDown n = if n == 0 then 0 else n + sumDown (n - 1)

main : Unit with Stdout
main = print (sumDown SIZE)'
exit $status
