#!/usr/bin/env python3
"""check.py C_DUMP ZORV [PROGRAM...]

Native region loops run for real and their marks. Every loop program of ../programs
(loop*.zorv; those named, when some are) is written by `c-dump FILE --unit --pure` and built by
gcc -O1 -foptimize-sibling-calls under boehm, rc and lxr, and under boehm and rc with each loop switch alone (rc under
-fsanitize=address,undefined); it must print and exit as `zorv run` does, in the default
stack. Then MARKS: `c-dump FILE --cc NAME` of each loop function holds the marks of its
loops, and each switch takes away exactly the marks it governs, the others staying. And a
nest of counted loops 6 and 12 deep: its C text grows linearly with the depth (each native
loop's second version holds its inner loops in their ordinary form), and the compiled nest
prints what `zorv run` prints; likewise a Bool-condition loop whose body is 40 and 80 statements
long (its bail chains are linear in the body), the longer one overflowing mid-body. And
SECOND VERSION: in loop_second_version.zorv, whose loops start with a big integer in a cell or a
bound, or with two array variables naming one array, a probe counts the entries into the fast
loops under boehm, rc and lxr: only the calls with small, distinct values may reach them. And
NEST: tests/programs/loop_nest_ranges.zorv, whose counted loops nested in Bool-condition loops
run bare (prehoisted), runs with the others, and the probe counts the entries into its bare
loops: none for the calls whose checks at entry fail (a counter starting below 0, a range past
the array's end).
"""
import concurrent.futures
import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "..", "programs")
ROOT = os.path.join(HERE, "..", "..", "..")
NEST_PROGRAM = "tests/programs/loop_nest_ranges.zorv"

from loop_nest import loop_nest  # noqa: E402

_spec = importlib.util.spec_from_file_location("tail_check", os.path.join(HERE, "..", "tail", "check.py"))
tail = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tail)

COUNTED = ("/*zorv:vloop*/", "/*zorv:rawloop*/")
NEST = ("/*zorv:nest*/",)
BOOLCOND = ("/*zorv:bvloop*/", "/*zorv:bvraw*/", "/*zorv:bvbail*/")
MEMO = ("/*zorv:gmemo*/",)
IVDEP = ('_Pragma("GCC ivdep")',)
# switch -> the marks it takes away.
SWITCHES = {
    "ZORV_C_NO_NATIVE_LOOPS": COUNTED + BOOLCOND + MEMO + IVDEP + NEST,
    "ZORV_C_NO_RAW_LOOPS": COUNTED + BOOLCOND + MEMO + IVDEP + NEST,
    "ZORV_C_NO_BOOLCOND_VERSION": BOOLCOND + NEST,
    "ZORV_C_NO_GUARD_MEMO": MEMO,
    "ZORV_C_NO_NEST_SPEC": NEST,
}
CONFIGS = [("boehm", {}), ("rc", {}), ("lxr", {})] + [(mem, {s: "1"}) for s in SWITCHES for mem in ("boehm", "rc")]

# (program from the repository root, function, the marks its C text holds with every loop on).
MARKS = [
    ("tests/c_backend/programs/loops_counted.zorv", "falseAtEntry", COUNTED + IVDEP),
    ("tests/c_backend/programs/loops_counted.zorv", "downFrom", COUNTED),
    ("tests/c_backend/programs/loops_counted.zorv", "aliased", COUNTED),
    ("tests/c_backend/programs/loop_ne_past_bound.zorv", "fill", COUNTED + IVDEP),
    ("tests/c_backend/programs/loop_guard_memo.zorv", "triples", COUNTED + MEMO + IVDEP),
    ("tests/c_backend/programs/loops_boolcond.zorv", "bigElement", BOOLCOND),
    ("tests/c_backend/programs/loops_boolcond.zorv", "collatzMax", BOOLCOND),
    # The loop inside the Bool-condition loop is a raw inner loop of its fast body (no nest
    # section), and an ordinary loop in its second version; a counted loop of its own when the
    # outer loop is not versioned.
    ("tests/c_backend/programs/loops_boolcond.zorv", "nested", BOOLCOND, {"ZORV_C_NO_BOOLCOND_VERSION": COUNTED}),
    ("tests/c_backend/programs/loop_div_zero.zorv", "quotients", BOOLCOND),
    ("tests/c_backend/programs/loop_index_negative.zorv", "total", BOOLCOND),
    ("bench/programs/loop_array.zorv", "kernel", COUNTED + BOOLCOND + IVDEP),
    # The inner loops run bare; without the analysis each keeps its own guard and second
    # version; without the versioned outer loop each is a counted loop of its own.
    (NEST_PROGRAM, "rounds", BOOLCOND + NEST + ("/*zorv:rawloop*/",) + IVDEP,
     {"ZORV_C_NO_NEST_SPEC": ("/*zorv:vloop*/",), "ZORV_C_NO_BOOLCOND_VERSION": COUNTED + IVDEP}),
    (NEST_PROGRAM, "stamps", BOOLCOND + NEST + ("/*zorv:rawloop*/",) + IVDEP,
     {"ZORV_C_NO_NEST_SPEC": ("/*zorv:vloop*/",), "ZORV_C_NO_BOOLCOND_VERSION": COUNTED + IVDEP}),
    ("bench/programs/loop_cells.zorv", "steps", BOOLCOND),
]
EVERY_MARK = set(COUNTED + BOOLCOND + MEMO + IVDEP + NEST)


def cc_text(c_dump, program, name, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZORV_")}
    env.update(extra)
    p = tail.run([c_dump, os.path.join(ROOT, program), "--cc", name, "--mem", "boehm"], env)
    if p.returncode != 0:
        raise RuntimeError(f"c-dump --cc {name} failed ({p.returncode}): {p.stderr.decode('utf-8', 'replace')[:1000]}")
    return p.stdout.decode("utf-8", "replace")


def check_marks(c_dump, program, name, marks, gained=None):
    """`gained`: switch -> the marks that appear with it (a loop that becomes native once the
    loop around it is not)."""
    fails = []
    want = set(marks)
    for switch, taken in [(None, ())] + list(SWITCHES.items()):
        text = cc_text(c_dump, program, name, {switch: "1"} if switch else {})
        present = {m for m in EVERY_MARK if m in text}
        expected = (want - set(taken)) | set((gained or {}).get(switch, ()))
        if present != expected:
            fails.append(f"{name} with {switch or 'every loop on'}: marks {sorted(present)}, expected {sorted(expected)}")
    return fails


def nest(depth):
    return loop_nest(depth, "main : Unit with Stdout\nmain = print (f 2)")


def check_linear(c_dump, zorv, tmp, make, small, large, limit, what):
    """The C text of `make(large)` is at most `limit` times that of `make(small)` (double the
    size), and the larger program prints under boehm and rc what `zorv run` prints."""
    fails, sizes = [], {}
    for n in (small, large):
        src = os.path.join(tmp, f"{make.__name__}{n}.zorv")
        with open(src, "w", encoding="utf-8") as f:
            f.write(make(n))
        sizes[n] = len(cc_text(c_dump, src, "f", {}))
        if n == large:
            fails += tail.check_program(src, c_dump, zorv, tmp, [("boehm", {}), ("rc", {})], True)
    if sizes[large] > limit * sizes[small]:
        fails.append(f"the C text of {what} grows faster than its size: {sizes[small]} bytes at {small}, "
                     f"{sizes[large]} at {large}")
    return fails


def long_body(length):
    """A loop driven by a Bool condition whose body holds `length` updates of one cell; started
    near the end of the immediate range, an update overflows in the middle of the body."""
    lines = ["f : Int -> Int -> Int", "f n start =", "  var k := 0", "  var s := start", "  while k < n && s >= 0"]
    lines += [f"    s := s + {i % 7 + 1}" if i % 2 == 0 else f"    s := s - {i % 5}" for i in range(length)]
    lines += ["    k := k + 1", "  s", "", "main : Unit with Stdout", "main = do",
              "  print (f 10 0)", "  print (f 3 4611686018427387900)", "  print (f 2 (0 - 5))", ""]
    return "\n".join(lines)


# Entries into the fast loops: a counter bumped just before each raw loop, printed at exit.
PROBE_HEAD = (b"#include <stdio.h>\nstatic long zorv_probe_counted, zorv_probe_bool, zorv_probe_nest;\n"
              b"__attribute__((destructor)) static void zorv_probe_report(void)"
              b"{fprintf(stderr,\"probe counted=%ld bool=%ld nest=%ld\\n\",zorv_probe_counted,zorv_probe_bool,"
              b"zorv_probe_nest);}\n")
# loop_second_version.zorv calls each loop function once with values its fast loop takes.
SECOND_VERSION_PROBE = "probe counted=3 bool=2 nest=0"
# loop_nest_ranges.zorv: the bare inner loops run once per turn of the two calls of rounds and
# the two calls of stamps whose checks hold (13, 9, 9 and 5 turns); every one of them is a
# counted loop, and the fast outer loop is entered by those four calls only.
NEST_PROBE = "probe counted=36 bool=4 nest=36"


def probed(unit):
    unit = unit.replace(b"/*zorv:rawloop*/", b"zorv_probe_counted++;/*zorv:rawloop*/")
    unit = unit.replace(b"({ /*zorv:nest*/", b"({ zorv_probe_nest++;/*zorv:nest*/")
    return PROBE_HEAD + unit.replace(b"/*zorv:bvraw*/", b"zorv_probe_bool++;/*zorv:bvraw*/")


def check_probe(c_dump, zorv, tmp, src, want):
    """Built under boehm, rc and lxr with the probe, src prints what `zorv run` prints, exits as
    it does, and the probe reports `want`."""
    interp = tail.run([zorv, "run", src], dict(os.environ))
    expected = interp.stdout.decode("utf-8", "replace")
    fails = []
    for mem in ("boehm", "rc", "lxr"):
        try:
            _, exe = tail.build(c_dump, src, mem, {}, tmp, edit=probed)
        except RuntimeError as e:
            fails.append(f"{mem}: {e}")
            continue
        out, code, err = tail.run_exe(exe)
        probe = [line for line in err.splitlines() if line.startswith("probe ")]
        if out != expected or code != interp.returncode or probe != [want]:
            fails.append(f"{mem}: printed {out!r} (status {code}), {probe}; expected {expected!r} "
                         f"(status {interp.returncode}), [{want!r}]\n{err[:2000]}")
    return fails


def check_second_version(c_dump, zorv, tmp):
    """The loops of loop_second_version.zorv that start with a big integer or aliased arrays
    never enter their fast loop: the second version computes their results."""
    return check_probe(c_dump, zorv, tmp, os.path.join(PROGRAMS, "loop_second_version.zorv"), SECOND_VERSION_PROBE)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    c_dump, zorv, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    programs = [os.path.join(PROGRAMS, n if n.endswith(".zorv") else n + ".zorv") for n in names] or sorted(
        os.path.join(PROGRAMS, f) for f in os.listdir(PROGRAMS)
        if f.startswith("loop") and f.endswith(".zorv")) + [os.path.join(ROOT, NEST_PROGRAM)]
    jobs_n = int(os.environ.get("ZORV_TEST_JOBS", 0)) or tail.workers()
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(jobs_n) as pool:
        jobs = {pool.submit(tail.check_program, p, c_dump, zorv, tmp, CONFIGS, True): os.path.basename(p)
                for p in programs}
        if not names:
            for program, name, marks, *gained in MARKS:
                jobs[pool.submit(check_marks, c_dump, program, name, marks, *gained)] = f"marks of {name}"
            jobs[pool.submit(check_linear, c_dump, zorv, tmp, nest, 6, 12, 3, "a loop nest")] = "a nest 12 deep"
            jobs[pool.submit(check_second_version, c_dump, zorv, tmp)] = "second versions (probe)"
            jobs[pool.submit(check_probe, c_dump, zorv, tmp, os.path.join(ROOT, NEST_PROGRAM),
                             NEST_PROBE)] = "bare nested loops (probe)"
            # Each bail chain holds one statement and jumps to the next one's.
            jobs[pool.submit(check_linear, c_dump, zorv, tmp, long_body, 40, 80, 2.5,
                             "a Bool-condition loop body")] = "a Bool-condition body of 80 statements"
        failed = tail.report((jobs[job], job.result()) for job in concurrent.futures.as_completed(jobs))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
