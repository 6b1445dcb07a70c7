#!/bin/sh
# bench/build_js_programs.sh [BUILD_DIR] [PROGRAM...]: each program of bench/programs compiled
# by `zorv build-js` and run by node, its output checked equal to `zorv run`'s, timed in one
# session next to `zorv run`, CPython (`python3`) and native OCaml (`ocamlopt`, Debian:
# ocaml-nox). Each runs three times in turn; the best wall time is kept. It prints the times,
# the ratios node/zorv-run, node/python and node/ocamlopt, and whether the targets hold: at
# most 0.5x `zorv run` and 1.0x CPython on every program, 0.5x CPython and 8x ocamlopt on
# nfib and queens. The compilation by build-js is not timed. Ratios hold on a loaded
# machine; single figures do not. A run is stopped after ZORV_BENCH_TIMEOUT seconds (300).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
zorv=${ZORV:-"$build/bin/zorv"}
progs=${*:-"nfib queens sieve sort strings handlers"}
timeout_s=${ZORV_BENCH_TIMEOUT:-300}

[ -x "$zorv" ] || { echo "build_js_programs.sh: $zorv not built: nothing timed"; exit 0; }
command -v node >/dev/null || { echo "build_js_programs.sh: node not found (tools/deps.sh installs it)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "build_js_programs.sh: python3 not found" >&2; exit 2; }
. "$here/peer_python.sh"
have_ocaml=1
command -v ocamlopt >/dev/null || { have_ocaml=0; echo "build_js_programs.sh: ocamlopt not found (apt-get install ocaml-nox): no OCaml column"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure TAG OUT_FILE COMMAND...: one run; appends its seconds (or "fail") to $work/TAG.m.
measure() {
  tag=$1 out=$2
  shift 2
  t0=$(date +%s.%N)
  if timeout "$timeout_s" "$@" >"$out" 2>"$work/$tag.err"; then
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)" >>"$work/$tag.m"
  else
    echo fail >>"$work/$tag.m"
  fi
}
best() {
  if grep -q fail "$work/$1.m"; then echo fail; else sort -g "$work/$1.m" | head -n 1; fi
}
ratio() {
  case "$1 $2" in *fail* | *-*) echo - ;; *) python3 -c "print('%.2f' % ($1 / $2))" ;; esac
}

printf '%-9s %8s %8s %8s %8s %8s %8s %8s  %s\n' program node run python ocamlopt 'x run' 'x py' 'x ml' targets
status=0
for p in $progs; do
  src=$here/programs/$p.zorv
  rm -f "$work/$p".*.m
  "$zorv" build-js "$src" >"$work/$p.js"
  tools="js run py"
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
  js=$(best "$p.js") run=$(best "$p.run") py=$(best "$p.py") ml=-
  case $tools in *ml*) ml=$(best "$p.ml") ;; esac
  if ! cmp -s "$work/$p.js.out" "$work/$p.run.out"; then
    echo "$p: the JavaScript program's output differs from zorv run's"
    status=1
  fi
  xr=$(ratio "$js" "$run") xp=$(ratio "$js" "$py") xm=$(ratio "$js" "$ml")
  ok=yes
  python3 -c "import sys; sys.exit(0 if '$xr' != '-' and float('$xr') <= 0.5 else 1)" || ok=no
  python3 -c "import sys; sys.exit(0 if '$xp' != '-' and float('$xp') <= 1.0 else 1)" || ok=no
  case $p in
    nfib | queens)
      python3 -c "import sys; sys.exit(0 if '$xp' != '-' and float('$xp') <= 0.5 else 1)" || ok=no
      [ "$xm" = - ] || python3 -c "import sys; sys.exit(0 if float('$xm') <= 8 else 1)" || ok=no ;;
  esac
  printf '%-9s %8.8s %8.8s %8.8s %8.8s %8s %8s %8s  %s\n' "$p" "$js" "$run" "$py" "$ml" "$xr" "$xp" "$xm" "$ok"
done

# Growth: each shape at a size and at twice that size; the time should about double.
growth() {
  name=$1 n=$2 body=$3
  for size in $n $((n * 2)); do
    printf '%s\n' "$body" | sed "s/SIZE/$size/g" >"$work/$name.zorv"
    "$zorv" build-js "$work/$name.zorv" >"$work/$name.js"
    rm -f "$work/$name.$size.m"
    for _ in 1 2 3; do measure "$name.$size" "$work/$name.$size.out" node "$work/$name.js"; done
  done
  a=$(best "$name.$n") b=$(best "$name.$((n * 2))")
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
