#!/usr/bin/env python3
"""check.py ZORV [PROGRAM...]

The differential test of `zorv build-c`: every program of tests/c_backend/programs/,
bench/programs/, examples/, tests/programs/ and tests/programs/student/ (all of them when
none is named) is run by `zorv run` and built by `zorv build-c` + `gcc -O2 ... -lgmp -lgc
-lm`; the binary must print the same standard output and exit with the same status, and,
when that status is not 0, write the same first line of standard error. A `.in` file beside
a program is its standard input. Compiled programs run under the usual 8 MiB soft stack
limit, which they must not need: they run on a stack of their own, as `zorv run` does.

Besides the corpus: one program recurses past the compiled program's own stack and must
stop with the run-time depth message and status 70; one is built with ZORV_LANG=fr and must
report its run-time error in French; and two build-c runs of one file must give identical
bytes.

Programs that wait for a part of the generator that is not built yet are listed in WAITING
with what they wait for; they are still built, and a program of the list that starts to pass
is reported so that its entry is removed.
"""
import concurrent.futures
import os
import resource
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DIRS = ["tests/c_backend/programs", "bench/programs", "examples", "tests/programs", "tests/programs/student"]
TIMEOUT = 120
USUAL_STACK = 8 << 20

# program (path from the repository root) -> what it waits for.
WAITING = {}

# Benchmarks sized for compiled C, too slow for `zorv run` within the timeout on a busy
# machine (the level-agreement test lists them as slow too): the compiled program must print
# their recorded NAME.out, which `zorv run` prints, and exit 0.
SIZED_FOR_C = {"bench/programs/loop_array.zorv", "bench/programs/loop_cells.zorv"}

# gcc's optimisation for the tests that check what a compiled program does rather than how
# fast it runs (this differential keeps -O2, as a user's build has): -O1 compiles the large
# units in about half the time of -O2, and -foptimize-sibling-calls still turns the C calls
# in tail position into jumps, on which the runs in the usual stack depend.
CHECK_OPT = ["-O1", "-foptimize-sibling-calls"]


def usual_stack():
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    soft = USUAL_STACK if hard == resource.RLIM_INFINITY else min(USUAL_STACK, hard)
    resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))


def run(cmd, stdin=None, env=None, cwd=None, timeout=TIMEOUT):
    """(status, stdout, stderr) of cmd under the usual stack limit, whatever the caller's. The
    command has `timeout` seconds of CPU time, which do not move with the machine's load (then
    SIGXCPU, and SIGKILL 5 s later), and a wall-clock backstop ten times longer for a command
    that waits without computing; past either the status is "timeout"."""
    def limits():
        usual_stack()
        resource.setrlimit(resource.RLIMIT_CPU, (timeout, timeout + 5))
    try:
        p = subprocess.run(cmd, stdin=stdin, capture_output=True, env=env, cwd=cwd, timeout=10 * timeout,
                           preexec_fn=limits)
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""
    if p.returncode == -signal.SIGXCPU:
        return "timeout", p.stdout, p.stderr
    return p.returncode, p.stdout, p.stderr


def workers():
    """Worker threads: ZORV_TEST_JOBS when set, else the CPUs this process may use, at most 4
    (the test runs beside others under ctest -j)."""
    return int(os.environ.get("ZORV_TEST_JOBS", 0)) or max(1, min(4, len(os.sched_getaffinity(0))))


def first_line(b):
    return b.split(b"\n", 1)[0]


def build(zorv, src, work, env=None, name="prog"):
    """(binary path, None) or (None, failure text)."""
    c = os.path.join(work, name + ".c")
    st, out, err = run([zorv, "build-c", src], env=env)
    if st != 0:
        return None, f"build-c status {st}: {first_line(err).decode(errors='replace')}"
    with open(c, "wb") as f:
        f.write(out)
    exe = os.path.join(work, name)
    # Warnings left unread, but a function called without its declaration fails the build: a
    # header the unit leaves out while something still uses it.
    st, _, err = run(["gcc", "-O2", "-Werror=implicit-function-declaration", c, "-o", exe, "-lgmp", "-lgc", "-lm"])
    if st != 0:
        errors = [l for l in err.decode(errors='replace').splitlines() if "error" in l]
        return None, f"gcc status {st}: {chr(10).join(errors)[:600]}"
    return exe, None


def stdin_of(src):
    inp = os.path.splitext(src)[0] + ".in"
    return inp if os.path.exists(inp) else None


def compare(zorv, src, work):
    """None when the compiled program agrees with `zorv run`, else what differs."""
    inp = stdin_of(src)
    if os.path.relpath(src, ROOT) in SIZED_FOR_C:
        with open(os.path.splitext(src)[0] + ".out", "rb") as f:
            want = (0, f.read(), b"")
    else:
        with open(inp or os.devnull, "rb") as f:
            want = run([zorv, "run", src], stdin=f)
    exe, failure = build(zorv, src, work)
    if failure:
        return failure
    with open(inp or os.devnull, "rb") as f:
        got = run([exe], stdin=f)
    return differs(want, got)


def differs(want, got):
    """None when two (status, stdout, stderr) runs agree: status and standard output byte for
    byte, and the first standard-error line when the status is not 0; else what differs."""
    if want[0] != got[0]:
        return f"status: run {want[0]}, compiled {got[0]} ({first_line(got[2]).decode(errors='replace')})"
    if want[1] != got[1]:
        return f"stdout differs: run {want[1][:300]!r}, compiled {got[1][:300]!r}"
    if want[0] != 0 and first_line(want[2]) != first_line(got[2]):
        return f"stderr differs: run {first_line(want[2])!r}, compiled {first_line(got[2])!r}"
    return None


def programs(names):
    if names:
        return [os.path.relpath(os.path.abspath(n), ROOT) for n in names]
    out = []
    for d in DIRS:
        full = os.path.join(ROOT, d)
        if os.path.isdir(full):
            out += sorted(os.path.join(d, f) for f in os.listdir(full) if f.endswith(".zorv"))
    return out


DEEP = """sumTo : Int -> Int
sumTo n = if n == 0 then 0 else n + sumTo (n - 1)

main : IO Unit
main = printLine (show (sumTo 100000000))
"""

FRENCH = """main : IO Unit
main = do
  printLine "avant"
  printLine (show (div 10 (3 - 3)))
"""


def special_cases(zorv, work):
    failures = []
    # 10^8 nested calls: past the program's own stack, the depth guard stops it with status 70.
    src = os.path.join(work, "deep.zorv")
    with open(src, "w") as f:
        f.write(DEEP)
    exe, failure = build(zorv, src, work, name="deep")
    if failure:
        failures.append(("deep recursion past the stack", failure))
    else:
        st, _, err = run([exe])
        if st != 70 or b"1024" not in first_line(err):
            failures.append(("deep recursion past the stack", f"status {st}, stderr {first_line(err)!r}"))
    # Run-time errors in French when the program is built with ZORV_LANG=fr.
    src = os.path.join(work, "fr.zorv")
    with open(src, "w") as f:
        f.write(FRENCH)
    fr = dict(os.environ, ZORV_LANG="fr")
    want = run([zorv, "run", src], env=fr)
    exe, failure = build(zorv, src, work, env=fr, name="fr")
    if failure:
        failures.append(("French run-time error", failure))
    else:
        got = run([exe])
        en = run([zorv, "run", src], env=dict(os.environ, ZORV_LANG="en"))
        if (got[0], got[1], first_line(got[2])) != (want[0], want[1], first_line(want[2])) or \
                first_line(en[2]) == first_line(want[2]):
            failures.append(("French run-time error", f"compiled {got[0]} {first_line(got[2])!r}, "
                                                        f"run {want[0]} {first_line(want[2])!r}"))
    # Two runs of build-c on one file give identical bytes.
    hello = os.path.join(ROOT, "bench/programs/queens.zorv")
    a, b = run([zorv, "build-c", hello]), run([zorv, "build-c", hello])
    if a[0] != 0 or a != b:
        failures.append(("build-c twice", "the two units differ" if a[0] == 0 else f"status {a[0]}"))
    return failures


def main():
    zorv = os.path.abspath(sys.argv[1])
    names = sys.argv[2:]
    todo = programs(names)
    failures, waiting_pass = [], []
    with tempfile.TemporaryDirectory() as tmp:
        def one(rel):
            work = tempfile.mkdtemp(dir=tmp)
            return rel, compare(zorv, os.path.join(ROOT, rel), work)

        with concurrent.futures.ThreadPoolExecutor(max_workers=workers()) as pool:
            special = pool.submit(special_cases, zorv, tempfile.mkdtemp(dir=tmp)) if not names else None
            for rel, failure in pool.map(one, todo):
                if failure and rel not in WAITING:
                    failures.append((rel, failure))
                elif not failure and rel in WAITING:
                    waiting_pass.append(rel)
                elif failure:
                    print(f"waiting: {rel} ({WAITING[rel]}): {failure.splitlines()[0]}")
            if special:
                failures += special.result()
    for rel in waiting_pass:
        print(f"now passes, remove it from WAITING: {rel}")
    for rel, failure in failures:
        print(f"FAIL {rel}: {failure}")
    print(f"{len(todo)} programs, {len(failures)} failures")
    return 1 if failures or waiting_pass else 0


if __name__ == "__main__":
    sys.exit(main())
