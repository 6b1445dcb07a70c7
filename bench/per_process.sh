#!/bin/sh
# bench/per_process.sh [BUILD_DIR] [MB]: a fresh process per run, side by side with OCaml's
# parser on a program of the same shape (data types, records, signatures, equations with
# guards and local definitions, case, sequences, lambdas), about MB megabytes each (default
# 4). Prints, for each, the best wall time of 5 runs, the throughput and the peak resident
# memory per MB of source, then the ratios. Needs `ocamlc` (Debian: ocaml-nox) and the
# parse-dump tool of the build (its --no-tree switch parses without printing the tree).
# Both run in the same session, so the ratios hold on a loaded machine; single figures do not.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
mb=${2:-4}
tool="$build/tools/parse-dump"
command -v ocamlc >/dev/null || { echo "per_process.sh: ocamlc not found (apt-get install ocaml-nox)" >&2; exit 2; }
[ -x "$tool" ] || { echo "per_process.sh: $tool not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$mb" <<'PY'
import sys
work, mb = sys.argv[1], float(sys.argv[2])
target = int(mb * 1_000_000)
z = ["module Bench.Program\n\nimport Data.List as L exposing (map, filter)\n\n"]
o = ["(* generated *)\n\n"]
i = 0
size_z = size_o = 0
while size_z < target or size_o < target:
    n = str(i)
    zs = (f"-- | Shapes of batch {n}.\n"
          f"data Shape{n}\n  = Circle Double\n  | Rect Double Double\n  deriving (Eq, Show)\n\n"
          f"record Point{n} = {{ x : Double, y : Double }}\n\n"
          f"area{n} : Shape{n} -> Double\n"
          f"area{n} (Circle r) = 3.14159 * r * r\n"
          f"area{n} (Rect w h) = w * h\n\n"
          f"classify{n} : Int -> String\n"
          f"classify{n} k\n  | k < 0 = \"negative\"\n  | k == 0 = \"zero\"\n  | otherwise = describe k\n"
          f"  where\n    describe m = if m > 100 then \"large\" else \"small\"\n\n"
          f"total{n} : List Int -> Int\n"
          f"total{n} xs = go 0 xs\n  where\n    go acc [] = acc\n    go acc (y :: ys) = go (acc + y) ys\n\n"
          f"report{n} values = do\n  printLine (\"total: \" ++ show (total{n} values))\n"
          f"  case L.head values of\n    Just v -> printLine (show v)\n    Nothing -> pure ()\n\n"
          f"compose{n} f g = \\x -> f (g x)\n"
          f"moved{n} p = p {{ x := p.x + 1.0 }}\n\n")
    os_ = (f"(* Shapes of batch {n}. *)\n"
           f"type shape{n} =\n  | Circle{n} of float\n  | Rect{n} of float * float\n\n"
           f"type point{n} = {{ x{n} : float; y{n} : float }}\n\n"
           f"let area{n} : shape{n} -> float = function\n"
           f"  | Circle{n} r -> 3.14159 *. r *. r\n"
           f"  | Rect{n} (w, h) -> w *. h\n\n"
           f"let classify{n} (k : int) : string =\n"
           f"  let describe m = if m > 100 then \"large\" else \"small\" in\n"
           f"  if k < 0 then \"negative\" else if k = 0 then \"zero\" else describe k\n\n"
           f"let total{n} (xs : int list) : int =\n"
           f"  let rec go acc = function\n    | [] -> acc\n    | y :: ys -> go (acc + y) ys\n  in\n  go 0 xs\n\n"
           f"let report{n} values =\n  print_endline (\"total: \" ^ string_of_int (total{n} values));\n"
           f"  match values with\n  | v :: _ -> print_endline (string_of_int v)\n  | [] -> ()\n\n"
           f"let compose{n} f g = fun x -> f (g x)\n"
           f"let moved{n} p = {{ p with x{n} = p.x{n} +. 1.0 }}\n\n")
    if size_z < target:
        z.append(zs); size_z += len(zs)
    if size_o < target:
        o.append(os_); size_o += len(os_)
    i += 1
open(f"{work}/prog.zorv", "w").write("".join(z))
open(f"{work}/prog.ml", "w").write("".join(o))
PY

# best of 5: "seconds kilobytes"
measure() {
  best=""
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1 || true
    line=$(tail -n 1 "$work/t")
    if [ -z "$best" ] || [ "$(echo "$line $best" | awk '{print ($1 < $3)}')" = 1 ]; then best=$line; fi
  done
  echo "$best"
}
zbytes=$(wc -c < "$work/prog.zorv")
obytes=$(wc -c < "$work/prog.ml")
zr=$(measure "$tool" --no-tree "$work/prog.zorv")
or=$(cd "$work" && measure ocamlc -stop-after parsing -c prog.ml)
echo "$zr $zbytes $or $obytes" | awk '{
  zs=$1; zk=$2; zb=$3/1e6; os=$4; ok=$5; ob=$6/1e6;
  if (zs <= 0) zs = 0.005; if (os <= 0) os = 0.005;
  printf "zorv parse-dump --no-tree: %.2f MB in %.3f s = %.2f MB/s, peak %.1f MiB = %.1f MiB per MB\n", zb, zs, zb/zs, zk/1024, zk/1024/zb;
  printf "ocamlc -stop-after parsing: %.2f MB in %.3f s = %.2f MB/s, peak %.1f MiB = %.1f MiB per MB\n", ob, os, ob/os, ok/1024, ok/1024/ob;
  printf "ratio zorv/ocaml: throughput %.2fx, memory per MB %.2fx\n", (zb/zs)/(ob/os), (zk/zb)/(ok/ob);
}'
