#!/usr/bin/env python3
"""bench/deep_nesting.py [--zorv PATH] [--forms a,b] [--depths 1000,4000,16000] [--modes check,run,repl]
                       [--rounds N] [--timeout S]

Every nesting form of the language, generated at each depth, through `zorv check`, `zorv run`
and the REPL (the same declarations and expression piped to `zorv repl`, one input a line).
Per form, depth and mode it prints the processor time of the child (user + sys, the least of
--rounds runs), its peak resident memory, its exit status and the first line it wrote on
stderr when it failed. A nesting ends within a second at 16,000 levels when its processor
time there stays well under that (about 0.4 s on a quiet machine leaves room for a loaded or
slow one); a nesting the stack cannot hold must end with E0020 `nesting_too_deep` instead.

Use a Release build for figures:
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=OFF
  cmake --build build-rel --target zorv
  bench/deep_nesting.py
"""

import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

STDOUT_SIG = "main : Unit with Stdout\n"


def form(decls, expr, effect=False):
    """A form as the declarations before its entry and the entry's expression: the file holds
    them with the expression as `main`, the REPL reads each declaration then the expression."""
    return {"decls": decls, "expr": expr, "effect": effect}


def parens(n):
    return form([], "(" * n + "1" + ")" * n)


def lambdas(n):
    return form([], "".join(f"(\\x{i} -> " for i in range(n)) + "0" + ") 1" * n)


def lets(n):
    body = "".join(f"let x{i} = {'x' + str(i - 1) if i else '0'} + 1 in " for i in range(n))
    return form([], f"{body}x{n - 1}")


def ifs(n):
    return form([], "if True then (" * n + "0 + 0" + ") else 1" * n)


def cases(n):
    return form([], "(case 1 of _ -> " * n + "0" + ")" * n)


def lists(n):
    return form([], "length " + "[" * n + "]" * n)


def list_literals(n):
    return form([], "print " + "[" * n + "1" + "]" * n, effect=True)


def tuples(n):
    return form([], "print " + "(" * n + "1" + ", 2)" * n, effect=True)


BOX = "record Box a = { v : a }"


def records(n):
    return form([BOX, "b = " + "{ v = " * n + "1" + " }" * n], "print b" + ".v" * n, effect=True)


def record_errors(n):
    # The innermost record names a field that Box does not have.
    return form([BOX, "b = " + "{ v = " * (n - 1) + "{ w = 1" + " }" * n], "print b.v", effect=True)


def do_blocks(n):
    return form([], "do " * n + 'printLine "x"', effect=True)


def interpolation(n):
    return form([], "printLine " + '"\\{ ' * n + '"x"' + ' }"' * n, effect=True)


def types(n):
    return form(["x : List " + "(" * n + "Int" + ", Int)" * n + "\nx = []"], "print (length x)", effect=True)


def type_applications(n):
    return form(["y : List " + "(Maybe " * n + "Int" + ")" * n + "\ny = []"], "print (length y)", effect=True)


def arrows(n):
    return form(["z : List (" + "Int -> " * n + "Int)\nz = []"], "print (length z)", effect=True)


def patterns(n):
    pat = "(N " * n + "L" + ")" * n
    return form(["data T = L | N T", f"f : T -> Int\nf {pat} = 1\nf _ = 0"], "print (f L)", effect=True)


FORMS = [
    ("parens", parens),
    ("bare-line", parens),  # the same nest as the program's last line, without `main =`
    ("lists", lists),
    ("list-literals", list_literals),
    ("tuples", tuples),
    ("records", records),
    ("record-errors", record_errors),
    ("lambdas", lambdas),
    ("lets", lets),
    ("ifs", ifs),
    ("cases", cases),
    ("do", do_blocks),
    ("interpolation", interpolation),
    ("types", types),
    ("type-apps", type_applications),
    ("arrows", arrows),
    ("patterns", patterns),
]


def program_text(name, f):
    """The program a file holds: the declarations, then the entry."""
    parts = [d + "\n" for d in f["decls"]]
    if name == "bare-line":
        parts.append(f["expr"] + "\n")
    else:
        parts.append((STDOUT_SIG if f["effect"] else "") + "main = " + f["expr"] + "\n")
    return "\n".join(parts)


def repl_text(f):
    """The REPL's input: each declaration's lines, the expression, then :quit."""
    return "".join(d + "\n" for d in f["decls"]) + f["expr"] + "\n:quit\n"


def write(work, name, gen, n):
    """The program and the REPL input of a form at depth n, written by a child process so that
    the peak of a later child does not start at this script's resident size."""
    src = os.path.join(work, f"{name}-{n}.zorv")
    inp = os.path.join(work, f"{name}-{n}.repl")
    if not os.path.exists(src):
        pid = os.fork()
        if pid == 0:
            try:
                f = gen(n)
                with open(src, "w") as out:
                    out.write(program_text(name, f))
                with open(inp, "w") as out:
                    out.write(repl_text(f))
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
    return src, inp


def run_once(argv, stdin_path, timeout, mem_limit):
    """(CPU seconds user + sys, peak MiB, exit status or 'timeout', first stderr line)."""

    def limit():
        if mem_limit:
            resource.setrlimit(resource.RLIMIT_AS, (mem_limit, mem_limit))

    err = tempfile.TemporaryFile()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit,
                            start_new_session=True)
    while True:
        pid, st, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            status = os.waitstatus_to_exitcode(st)
            break
        if time.perf_counter() - start > timeout:
            os.killpg(proc.pid, signal.SIGKILL)
            _, st, ru = os.wait4(proc.pid, 0)
            status = "timeout"
            break
        time.sleep(0.002)
    proc.returncode = 0
    if stdin_path:
        stdin.close()
    err.seek(0)
    first = ""
    for line in err.read().decode("utf-8", "replace").splitlines():
        if line.strip().startswith(("error", "fatal", "internal")):
            first = line.strip()
            break
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0, status, first


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--zorv", default=os.path.join(here, "..", "build-rel", "bin", "zorv"))
    ap.add_argument("--forms", default="", help="comma-separated form names (default: all)")
    ap.add_argument("--depths", default="1000,4000,16000")
    ap.add_argument("--modes", default="check,run,repl")
    ap.add_argument("--rounds", type=int, default=1, help="runs of each; the least CPU time is kept")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--mem-limit-gb", type=float, default=8.0)
    ap.add_argument("--keep", default="", help="a folder to write the programs into and keep")
    args = ap.parse_args()
    wanted = set(filter(None, args.forms.split(",")))
    depths = [int(d) for d in args.depths.split(",")]
    modes = args.modes.split(",")
    mem_limit = int(args.mem_limit_gb * (1 << 30)) if args.mem_limit_gb > 0 else 0
    print(f"{'form':<14} {'depth':>6} " + " ".join(f"{m + ' s':>8} {'MiB':>6}" for m in modes) + "  notes")
    worst = (0.0, "")
    with tempfile.TemporaryDirectory() as tmp:
        work = args.keep or tmp
        os.makedirs(work, exist_ok=True)
        for name, gen in FORMS:
            if wanted and name not in wanted:
                continue
            for n in depths:
                src, inp = write(work, name, gen, n)
                cells, notes = [], []
                for mode in modes:
                    argv = [args.zorv, "repl"] if mode == "repl" else [args.zorv, mode, src]
                    best = None
                    for _ in range(max(args.rounds, 1)):
                        r = run_once(argv, inp if mode == "repl" else None, args.timeout, mem_limit)
                        if best is None or r[0] < best[0]:
                            best = r
                    cpu, mib, status, first = best
                    cells.append(f"{cpu:8.2f} {mib:6.0f}")
                    if status != 0:
                        notes.append(f"{mode}: {status} {first[:50]}".rstrip())
                    if cpu > worst[0]:
                        worst = (cpu, f"{name} {n} {mode}")
                print(f"{name:<14} {n:>6} " + " ".join(cells) + ("  " + "; ".join(notes) if notes else ""),
                      flush=True)
    print(f"slowest: {worst[1]} at {worst[0]:.2f} s CPU")


if __name__ == "__main__":
    sys.exit(main())
