#!/usr/bin/env python3
"""bench/growth.py [--zorv PATH] [--shapes a,b] [--max N] [--sizes N,M] [--timeout S] [--commands check,run]
                 [--measure time|instructions]

Growth of a compilation with the size of its input. For each shape below it generates a
program at sizes doubling from 1,000 (to 64,000 for long programs, to 128,000 for nesting;
a nest of loops, whose text grows with the square of its depth, at depths whose text doubles),
runs `zorv check` and `zorv run` on it and prints, per size, the wall time, the peak memory
(resident set of the child), the exit status and the ratio of the time to that of the
previous size. A shape grows linearly when each doubling costs at most 2.3x; a nesting too
deep for the stack must end in E0020 (exit 1) quickly instead. A size whose run exceeds the
time-out (default 60 s) ends the shape.

Use a Release build for figures:
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=OFF
  cmake --build build-rel --target zorv
  bench/growth.py --zorv build-rel/bin/zorv

The 10 MB program is the small-functions shape at 240,000 functions:
  bench/growth.py --shapes small-functions --sizes 240000 --commands run --timeout 300

`--measure instructions` counts the instructions each command executes under valgrind's
callgrind (the process and the children it forks for compile-time evaluation), a figure
that does not depend on the load of the machine. The count of the same command on
`main = 0` (start-up, the Prelude) is subtracted first, so that the ratio is that of the
work the program's size adds. It runs at sizes 2,000 to 16,000 (nested loops: 2,000 to 5,657)
unless `--sizes`/`--max` say otherwise (callgrind is ~50x slower than a native run), with a
time-out of 900 s; the peak memory beside it comes from a native run of the same program,
less that of `main = 0`. Under callgrind a compile-time probe's 1 s processor-time limit is reached ~50x
sooner: a probe that passes it there (one that meets a collection of a large heap) is cut,
its value is not folded and the instructions of its child are not counted.
"""

import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "c_backend", "native_loops"))
from loop_nest import loop_nest  # noqa: E402

DEEP = [1000 * 2**k for k in range(8)]  # 1,000 .. 128,000
LONG = [1000 * 2**k for k in range(7)]  # 1,000 .. 64,000
COUNTED = [2000 * 2**k for k in range(4)]  # 2,000 .. 16,000: sizes counted under valgrind
# A nest of loops `d` deep is indented `d` steps at its innermost line, so its text grows with
# the square of the depth: these depths grow by the square root of 2, and each step doubles
# the text (nested-loops at 8,000 is 190 MB).
SQUARE_DEEP = [round(1000 * 2 ** (k / 2)) for k in range(8)]  # 1,000 .. 11,314
SQUARE_COUNTED = [round(2000 * 2 ** (k / 2)) for k in range(4)]  # 2,000 .. 5,657


def nested_arith(n):
    return "main = " + "(1 + " * n + "0" + ")" * n + "\n"


def nested_lists(n):
    return "main = length " + "[" * n + "]" * n + "\n"


def nested_if(n):
    return "main = " + "if True then (" * n + "0 + 0" + ") else 1" * n + "\n"


def nested_case(n):
    return "main = " + "(case 1 of _ -> " * n + "0" + ")" * n + "\n"


def nested_let(n):
    body = "".join(f"let x{i} = {'x' + str(i - 1) if i else '0'} + 1 in " for i in range(n))
    return f"main = {body}x{n - 1}\n"


def nested_lambda(n):
    return "main = " + "".join(f"(\\x{i} -> " for i in range(n)) + "0" + ") 1" * n + "\n"


def nested_loops(n):
    # Each loop turns once, so that `run` ends.
    return loop_nest(n, "main = f 1")


def long_sum(n):
    return "main = " + " + ".join(["1"] * n) + "\n"


def long_list(n):
    return "main = length [" + ", ".join(str(i) for i in range(n)) + "]\n"


def small_functions(n):
    out = [f"f{i} : Int -> Int\nf{i} x = x * 2 + {i}\n\n" for i in range(n)]
    out.append(f"main = f{n - 1} (f0 1)\n")
    return "".join(out)


def top_values(n):
    # Typed constant values: compile-time evaluation probes each one.
    out = [f"v{i} : Int\nv{i} = {i} * 2 + 1\n\n" for i in range(n)]
    out.append(f"main = v0 + v{n - 1}\n")
    return "".join(out)


def long_do(n):
    lines = "".join(f'  printLine "{i}"\n' for i in range(n))
    return "main : Unit with Stdout\nmain = do\n" + lines


def block_defs(n):
    # A block alternating binds and local definitions, each definition reading the last bind.
    out = ["step : Int -> Int with Stdout\nstep x =\n  printLine (show x)\n  x + 1\n\nmain : Unit with Stdout\nmain =\n  t0 = 0\n"]
    out.extend(f"  r{i} <- step t{i}\n  t{i + 1} = if r{i} > t{i} then r{i} else t{i}\n" for i in range(n))
    out.append(f"  printLine (show t{n})\n")
    return "".join(out)


def unsigned_higher_order(n):
    out = [f"twice{i} f x = f (f (x + {i}))\n" for i in range(n)]
    out.append(f"\nmain = twice{n - 1} (\\y -> y) 0\n")
    return "".join(out)


def nested_patterns(n):
    pat = "(N " * n + "L" + ")" * n
    return f"data T = L | N T\n\nf : T -> Int\nf {pat} = 1\nf _ = 0\n\nmain = f L\n"


SHAPES = [
    ("nested-arith", nested_arith, DEEP),
    ("nested-lists", nested_lists, DEEP),
    ("nested-if", nested_if, DEEP),
    ("nested-case", nested_case, DEEP),
    ("nested-let", nested_let, DEEP),
    ("nested-lambda", nested_lambda, DEEP),
    ("nested-patterns", nested_patterns, DEEP),
    ("nested-loops", nested_loops, SQUARE_DEEP, SQUARE_COUNTED),
    ("long-list", long_list, LONG),
    ("long-sum", long_sum, LONG),
    ("small-functions", small_functions, LONG),
    ("top-values", top_values, LONG),
    ("long-do", long_do, LONG),
    ("block-defs", block_defs, LONG),
    ("unsigned-hof", unsigned_higher_order, LONG),
]


def plan(args, counted=None):
    """The shapes asked for, each with its sizes: those of --sizes, else `counted` or the
    shape's own doublings, up to --max."""
    wanted = set(filter(None, args.shapes.split(",")))
    for name, gen, sizes, *own_counted in SHAPES:
        if wanted and name not in wanted:
            continue
        if args.sizes:
            sizes = [int(s) for s in args.sizes.split(",")]
        elif counted:
            sizes = own_counted[0] if own_counted else counted
        if args.max:
            sizes = [s for s in sizes if s <= args.max]
        yield name, gen, sizes


def write_program(work, name, gen, n):
    """Writes the shape's program at size n, generated in a child process: the peak a child
    of this script reports starts at this script's resident size when it forks, which the
    text of a large program (nested-loops at 8,000 is 190 MB) would otherwise leave high."""
    path = os.path.join(work, f"{name}-{n}.zorv")
    if os.path.exists(path):
        return path
    pid = os.fork()
    if pid == 0:
        try:
            with open(path, "w") as f:
                f.write(gen(n))
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    return path


def run_once(argv, timeout, mem_limit):
    """(seconds, user CPU seconds, peak MiB, exit status or 'timeout', first stderr line)."""

    def limit():
        if mem_limit:
            resource.setrlimit(resource.RLIMIT_AS, (mem_limit, mem_limit))

    start = time.perf_counter()
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit, start_new_session=True)
    status = None
    rusage = None
    while True:
        pid, st, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            status, rusage = os.waitstatus_to_exitcode(st), ru
            break
        if time.perf_counter() - start > timeout:
            os.killpg(proc.pid, signal.SIGKILL)
            _, st, ru = os.wait4(proc.pid, 0)
            status, rusage = "timeout", ru
            break
        time.sleep(0.005)
    proc.returncode = 0
    elapsed = time.perf_counter() - start
    err.seek(0)
    first = ""
    for line in err.read().decode("utf-8", "replace").splitlines():
        if line.strip() and not line.startswith("steps:"):
            first = line.strip()
            break
    return elapsed, rusage.ru_utime, rusage.ru_maxrss / 1024.0, status, first


def count_instructions(argv, timeout, work):
    """(instructions, exit status or 'timeout', first stderr line) of argv under callgrind.

    A forked child starts with its parent's counts: callgrind writes the counts out and
    zeroes them before each fork, so the sum of the summaries of every file written (the
    parent's parts and each child's own) counts each instruction once."""
    outs = os.path.join(work, "callgrind")
    os.makedirs(outs, exist_ok=True)
    for f in os.listdir(outs):
        os.remove(os.path.join(outs, f))
    vg = ["valgrind", "--tool=callgrind", "--dump-before=fork", "--dump-instr=no", "--dump-line=no",
          f"--callgrind-out-file={outs}/%p", f"--log-file={outs}/log", "--max-stackframe=2000000000"]
    _, _, _, status, first = run_once(vg + argv, timeout, 0)
    total = 0
    for f in os.listdir(outs):
        with open(os.path.join(outs, f), errors="replace") as out:
            for line in out:
                if line.startswith("summary:"):
                    total += int(line.split()[1])
    return total, status, first


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--zorv", default=os.path.join(here, "..", "build-rel", "bin", "zorv"))
    ap.add_argument("--shapes", default="")
    ap.add_argument("--max", type=int, default=0, help="largest size (default: the shape's own)")
    ap.add_argument("--sizes", default="", help="comma-separated sizes instead of the shape's doublings")
    ap.add_argument("--timeout", type=float, default=0.0, help="seconds (default 60; 900 when counting instructions)")
    ap.add_argument("--commands", default="check,run")
    ap.add_argument("--mem-limit-gb", type=float, default=8.0)
    ap.add_argument("--measure", choices=["time", "instructions"], default="time")
    args = ap.parse_args()
    if args.measure == "instructions":
        return count_table(args)
    commands = args.commands.split(",")
    mem_limit = int(args.mem_limit_gb * (1 << 30)) if args.mem_limit_gb > 0 else 0
    worst = 0.0
    # The ratio is that of user CPU time, which a loaded machine inflates far less than the
    # wall-clock time beside it.
    print(f"{'shape':<16} {'size':>7} {'cmd':<5} {'seconds':>8} {'user':>8} {'MiB':>7} {'ratio':>6}  exit  note")
    with tempfile.TemporaryDirectory() as work:
        for name, gen, sizes in plan(args):
            for cmd in commands:
                prev = None
                for n in sizes:
                    path = write_program(work, name, gen, n)
                    t, user, mib, status, first = run_once([args.zorv, cmd, path], args.timeout or 60.0, mem_limit)
                    ratio = user / prev if prev and prev > 0.05 else None
                    note = first[:60] if status != 0 else ""
                    deep_stop = status == 1 and "E0020" in first
                    if ratio and not deep_stop:
                        worst = max(worst, ratio)
                    rs = f"{ratio:6.2f}" if ratio else "     -"
                    print(f"{name:<16} {n:>7} {cmd:<5} {t:8.2f} {user:8.2f} {mib:7.0f} {rs}  {status!s:>4}  {note}",
                          flush=True)
                    prev = user
                    if status == "timeout" or deep_stop:
                        break
    print(f"worst doubling ratio (user times above 0.05 s): {worst:.2f}")


def count_table(args):
    """The table of instruction counts: per size, millions of instructions and their ratio to
    the previous size, beside the peak memory of a native run and its ratio."""
    commands = args.commands.split(",")
    timeout = args.timeout or 900.0
    mem_limit = int(args.mem_limit_gb * (1 << 30)) if args.mem_limit_gb > 0 else 0
    worst = 0.0
    print(f"{'shape':<16} {'size':>7} {'cmd':<5} {'Minstr':>10} {'ratio':>6} {'MiB':>7} {'ratio':>6}  exit  note")
    with tempfile.TemporaryDirectory() as work:
        floor_path = os.path.join(work, "floor.zorv")
        with open(floor_path, "w") as f:
            f.write("main = 0\n")
        floor, floor_mib = {}, {}
        for cmd in commands:
            # The native run first: a binary's first run builds the Prelude image it then reads,
            # and counting that run would subtract the image's construction from every size.
            floor_mib[cmd] = run_once([args.zorv, cmd, floor_path], 600.0, mem_limit)[2]
            floor[cmd] = count_instructions([args.zorv, cmd, floor_path], timeout, work)[0]
            print(f"{'main = 0':<16} {'':>7} {cmd:<5} {floor[cmd] / 1e6:10.1f} {'':>6} {floor_mib[cmd]:7.0f}"
                  "         (subtracted below)", flush=True)
        for name, gen, sizes in plan(args, COUNTED):
            for cmd in commands:
                prev = None
                for n in sizes:
                    path = write_program(work, name, gen, n)
                    mib = max(run_once([args.zorv, cmd, path], 600.0, mem_limit)[2] - floor_mib[cmd], 0.0)
                    count, status, first = count_instructions([args.zorv, cmd, path], timeout, work)
                    count = max(count - floor[cmd], 0)
                    deep_stop = status == 1 and "E0020" in first
                    ratio = count / prev[0] if prev and prev[0] else None
                    mratio = mib / prev[1] if prev and prev[1] else None
                    if ratio and not deep_stop:
                        worst = max(worst, ratio, mratio or 0.0)
                    rs = f"{ratio:6.2f}" if ratio else "     -"
                    ms = f"{mratio:6.2f}" if mratio else "     -"
                    note = first[:60] if status != 0 else ""
                    print(f"{name:<16} {n:>7} {cmd:<5} {count / 1e6:10.1f} {rs} {mib:7.0f} {ms}  {status!s:>4}  {note}",
                          flush=True)
                    prev = (count, mib)
                    if status == "timeout" or deep_stop:
                        break
    print(f"worst doubling ratio (instructions or peak memory): {worst:.2f}")


if __name__ == "__main__":
    sys.exit(main())
