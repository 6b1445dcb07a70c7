#!/usr/bin/env python3
"""check_process.py [--zorv PATH] [--lines N] [--runs R]

`zorv check` against `ocamlc -i` (Debian's ocaml-nox) on a generated typed program of about
N lines (default 10,000) and its OCaml twin: data types, recursive functions over them,
nested cases on Maybe and Bool, tuples, list patterns and let chains. Each is a fresh process,
run in turn R times (default 5); the figure is the median CPU time (user + sys) of each, so
the ratio holds on a loaded machine where wall times do not. Target: `x_ocamlc` at most 0.4.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

ZORV_BLOCK = """data Tree{n} = Leaf{n} | Node{n} Tree{n} Int Tree{n}
size{n} : Tree{n} -> Int
size{n} Leaf{n} = 0
size{n} (Node{n} l v r) = size{n} l + v + size{n} r
pick{n} : Maybe Int -> (Int, Int) -> Int
pick{n} m (a, b) = case m of
  Just x -> case x > a of
    True -> x + b
    False -> a
  Nothing -> b
sum{n} : List Int -> Int
sum{n} xs = case xs of
  [] -> 0
  y :: ys -> let z = y * 2 in let w = z + {n} in w + sum{n} ys
"""

OCAML_BLOCK = """type tree{n} = Leaf{n} | Node{n} of tree{n} * int * tree{n}
let rec size{n} = function
  | Leaf{n} -> 0
  | Node{n} (l, v, r) -> size{n} l + v + size{n} r
let pick{n} m (a, b) = match m with
  | Some x -> (match x > a with
    | true -> x + b
    | false -> a)
  | None -> b
let rec sum{n} xs = match xs with
  | [] -> 0
  | y :: ys -> let z = y * 2 in let w = z + {n} in w + sum{n} ys
"""


def programs(lines):
    blocks = max(1, lines // ZORV_BLOCK.count("\n"))
    z = "".join(ZORV_BLOCK.replace("{n}", str(i)) for i in range(blocks))
    z += "main : Unit with Stdout\nmain = print (size0 (Node0 Leaf0 (pick0 (Just 3) (1, 2)) Leaf0) + sum0 [1, 2])\n"
    o = "".join(OCAML_BLOCK.replace("{n}", str(i)) for i in range(blocks))
    o += "let () = print_int (size0 (Node0 (Leaf0, pick0 (Some 3) (1, 2), Leaf0)) + sum0 [1; 2])\n"
    return z, o


def cpu_of(cmd, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"check_process.py: {' '.join(cmd)} failed:\n{done.stderr.decode(errors='replace')}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--zorv", default=os.path.join(here, "build", "bin", "zorv"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    if not shutil.which("ocamlc"):
        sys.exit("check_process.py: ocamlc not found (apt-get install ocaml-nox)")
    z, o = programs(args.lines)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "Prog.zorv"), "w") as f:
            f.write(z)
        with open(os.path.join(work, "prog.ml"), "w") as f:
            f.write(o)
        cpu_of([args.zorv, "check", "Prog.zorv"], work)  # the Prelude's image is made once
        zs, os_ = [], []
        for _ in range(args.runs):
            zs.append(cpu_of([args.zorv, "check", "Prog.zorv"], work))
            os_.append(cpu_of(["ocamlc", "-i", "prog.ml"], work))
    zl, ol = z.count("\n"), o.count("\n")
    zm, om = median(zs), median(os_)
    print(f"zorv check: {zl} lines, {zm * 1e3:.0f} ms CPU (median of {args.runs})")
    print(f"ocamlc -i:  {ol} lines, {om * 1e3:.0f} ms CPU (median of {args.runs})")
    print(f"x_ocamlc = {zm / om:.2f}  (target at most 0.40)")


if __name__ == "__main__":
    main()
