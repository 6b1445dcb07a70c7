#!/usr/bin/env python3
"""check.py ZORV [--explore PROGRAM...]

The switch matrix of `zorv build-c`: every ZORV_C_NO_ switch of the generator set alone,
under the memory strategy where it acts, on a small corpus. For each switch the units of the
corpus are generated once; at least one of them must differ from the unit generated without
the switch (a switch that changes nothing is not tested by the matrix), and every program
whose unit changed is built by gcc and run: it must print and exit as `zorv run` does (the
first line of standard error too when the status is not 0).

--explore PROGRAM...: instead of the check, print for each switch which of the given programs
its unit changes (to choose the corpus).

Besides the matrix, each row of ROWS (a program, a switch, a strategy) is built and run the
same way, whether or not the switch changes its unit.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build_c"))
from check import CHECK_OPT, differs, first_line, workers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
TIMEOUT = 120

# (switch, strategy where it acts). Switches that need reference counting are tried under rc.
SWITCHES = [
    ("ZORV_C_NO_TRMC", "rc"),
    ("ZORV_C_NO_BUILDER_TRMC", "rc"),
    ("ZORV_C_NO_LAZYSPEC", "boehm"),
    ("ZORV_C_NO_NATIVE_LOOPS", "boehm"),
    ("ZORV_C_NO_RAW_LOOPS", "boehm"),
    ("ZORV_C_NO_GUARD_MEMO", "boehm"),
    ("ZORV_C_NO_ARR_IMM_GUARD", "boehm"),
    ("ZORV_C_NO_BOOLCOND_VERSION", "boehm"),
    ("ZORV_C_NO_FIX_LANE", "boehm"),
    ("ZORV_C_NO_LANE_BORROW_ARG", "rc"),
    ("ZORV_C_NO_RC_BOOL_SCRUT_ELIDE", "rc"),
    ("ZORV_C_NO_RC_BOOL_CELL_ELIDE", "rc"),
    ("ZORV_C_NO_MATCH_TREE", "boehm"),
    ("ZORV_C_NO_SUM_UNBOX", "boehm"),
    ("ZORV_C_NO_ENUM_FIELD_UNBOX", "boehm"),
    ("ZORV_C_NO_REUSE_EXT", "rc"),
    ("ZORV_C_NO_REUSE_LETREC_MOVE", "rc"),
    ("ZORV_C_NO_HUSK_CROSS", "rc"),
    ("ZORV_C_NO_CLAIM_ARGSITE", "rc"),
    ("ZORV_C_NO_BORROW", "rc"),
    ("ZORV_C_NO_LAZYCONS", "boehm"),
    ("ZORV_C_NO_DEC_INLINE", "rc"),
    ("ZORV_C_NO_RC_DROP_ELIDE", "rc"),
    ("ZORV_C_NO_WHNF_ELIDE", "boehm"),
    ("ZORV_C_NO_OPERAND_FORCE_ELIDE", "boehm"),
    ("ZORV_C_NO_INT_PARAMS", "rc"),
    ("ZORV_C_NO_RUN_CASE", "boehm"),
    ("ZORV_C_NO_STATE_HANDLERS", "boehm"),
    ("ZORV_C_NO_TAIL_BLOCK", "boehm"),
    ("ZORV_C_NO_TAIL_RESUME", "boehm"),
    ("ZORV_C_NO_DIRECT_CLAUSE", "rc"),
    ("ZORV_C_NO_BOOL_COND", "boehm"),
    ("ZORV_C_NO_NEST_SPEC", "boehm"),
    ("ZORV_C_NO_MIMALLOC", "rc"),
]

# Switches that change the unit of no program: why.
NO_CHANGE = {}

# The corpus, each program for the switches whose text it changes: catch_bracket for TRMC,
# lazy specialisation, the match tree, sum immediates, the reuse switches, lazy cons sites,
# the inline release, drop elision, the force elisions and mimalloc; loops_boolcond for the
# native-loop switches and region cases; loop_guard_memo for the guard memo (a nested
# loop's second version no longer plans its inner loops, so loops_boolcond reaches none);
# word32_hash for fixed-width lanes; reach (with its input) for builder groups, lane
# borrowing, the rc Bool elisions, enumeration fields, Bool conditions, the eager moves of
# a local group and the fields lent by a read-only walk; eff_state_direct for the state
# handlers and the tail-resumptive ones; eff_state_known_clause for the perform sites that call
# the only clause answering them; loop_nest_ranges for the loop-nest analysis (its counted
# loops nested in Bool-condition loops run bare).
CORPUS = ["tests/c_backend/programs/catch_bracket.zorv", "tests/c_backend/programs/loops_boolcond.zorv",
          "tests/c_backend/programs/loop_guard_memo.zorv", "bench/programs/word32_hash.zorv",
          "tests/c_backend/switch_matrix/reach.zorv", "tests/c_backend/programs/eff_state_direct.zorv",
          "tests/c_backend/programs/eff_state_known_clause.zorv",
          "tests/programs/loop_nest_ranges.zorv"]

# Programs run under a switch whatever the matrix finds: functions a handler's clause
# returned, called after that handler returned, whose operations the general handler paths
# answer when the state handlers or the tail-resumptive ones are off.
ROWS = [(rel, switch, mem)
        for rel in ["tests/programs/handler_function_after_return.zorv",
                    "tests/programs/handler_function_after_return_clauses.zorv",
                    "tests/programs/handler_function_after_return_aborts.zorv",
                    "tests/programs/handler_function_after_return_kept.zorv",
                    "tests/programs/resume_awaits_outer_op.zorv",
                    "tests/programs/top_value_handled_twice.zorv"]
        for switch in ["ZORV_C_NO_STATE_HANDLERS", "ZORV_C_NO_TAIL_RESUME"]
        for mem in ["boehm", "rc"]]

# Programs whose unoptimised Core (ZORV_NO_OPT=1) keeps what the optimiser takes away (a clause
# naming its resume's value with a local definition keeps it delayed): built unoptimised with
# each strategy, without a switch and under each general-path one, and through build-js and
# node, each must print its .out.
NOOPT_ROWS = [(rel, switch, mem)
              for rel in ["tests/programs/resume_awaits_outer_op.zorv"]
              for switch in [None, "ZORV_C_NO_STATE_HANDLERS", "ZORV_C_NO_TAIL_RESUME"]
              for mem in ["boehm", "rc"]]
NOOPT_JS = ["tests/programs/resume_awaits_outer_op.zorv"]


def clean_env(mem, switch=None, noopt=False):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZORV_C_") and k not in ("ZORV_NO_FIX64", "ZORV_NO_OPT")}
    env["ZORV_C_MEM"] = mem
    if switch:
        env[switch] = "1"
    if noopt:
        env["ZORV_NO_OPT"] = "1"
    return env


def run(cmd, env=None, stdin=None):
    try:
        p = subprocess.run(cmd, env=env, stdin=stdin, capture_output=True, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def unit(zorv, rel, mem, switch=None, noopt=False):
    st, out, err = run([zorv, "build-c", os.path.join(ROOT, rel)], env=clean_env(mem, switch, noopt))
    return out if st == 0 else b"build-c status %s: %s" % (str(st).encode(), first_line(err))


def stdin_of(rel):
    inp = os.path.join(ROOT, os.path.splitext(rel)[0] + ".in")
    return inp if os.path.exists(inp) else None


def compiled_run(text, mem, switch, work):
    c, exe = os.path.join(work, "prog.c"), os.path.join(work, "prog")
    with open(c, "wb") as f:
        f.write(text)
    libs = {"boehm": ["-lgc"], "rc": [] if switch == "ZORV_C_NO_MIMALLOC" else ["-lmimalloc"], "lxr": []}[mem]
    st, _, err = run(["gcc", "-std=gnu11"] + CHECK_OPT + ["-w", c, "-o", exe] + libs + ["-lgmp", "-lm"])
    if st != 0:
        return None, f"gcc status {st}: {err.decode(errors='replace')[:600]}"
    return exe, None


def expected_out(rel):
    with open(os.path.join(ROOT, os.path.splitext(rel)[0] + ".out"), "rb") as f:
        return 0, f.read(), b""


def js_noopt(zorv, rel, work):
    """The unoptimised build-js of rel run by node, against its .out."""
    js = os.path.join(work, "prog.js")
    st, out, err = run([zorv, "build-js", os.path.join(ROOT, rel)], env=clean_env("boehm", noopt=True))
    if st != 0:
        return f"build-js status {st}: {first_line(err).decode(errors='replace')}"
    with open(js, "wb") as f:
        f.write(out)
    with open(stdin_of(rel) or os.devnull, "rb") as f:
        got = run(["node", js], stdin=f)
    return differs(expected_out(rel), got)


def compare(want, exe, rel):
    inp = stdin_of(rel)
    with open(inp or os.devnull, "rb") as f:
        got = run([exe], stdin=f)
    return differs(want, got)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    zorv = os.path.abspath(args.pop(0))
    explore = bool(args) and args[0] == "--explore"
    corpus = args[1:] if explore else CORPUS
    corpus = [os.path.relpath(os.path.abspath(p), ROOT) if os.path.exists(p) else p for p in corpus]
    jobs = workers()
    failures = []
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        mems = sorted({m for _, m in SWITCHES})
        base_keys = [(rel, m) for m in mems for rel in corpus]
        base = dict(zip(base_keys, pool.map(lambda k: unit(zorv, k[0], k[1]), base_keys)))
        keys = [(rel, s, m) for s, m in SWITCHES for rel in corpus]
        units = dict(zip(keys, pool.map(lambda k: unit(zorv, k[0], k[2], k[1]), keys)))
        changed = {s: [rel for rel in corpus if units[(rel, s, m)] != base[(rel, m)]] for s, m in SWITCHES}
        if explore:
            for s, m in SWITCHES:
                print(f"{s} ({m}): {' '.join(changed[s]) or '-'}")
            return 0
        for s, m in SWITCHES:
            if not changed[s] and s not in NO_CHANGE:
                failures.append(f"{s} ({m}) changes the unit of no program of the corpus")
            elif changed[s] and s in NO_CHANGE:
                failures.append(f"{s} now changes {changed[s][0]}: remove it from NO_CHANGE")
        todo = [(rel, s, m) for s, m in SWITCHES for rel in changed[s]]
        for rel, s, m in ROWS:
            units[(rel, s, m)] = unit(zorv, rel, m, s)
            todo.append((rel, s, m))
        for rel, s, m in NOOPT_ROWS:
            units[(rel, s, m, "noopt")] = unit(zorv, rel, m, s, noopt=True)
            todo.append((rel, s, m, "noopt"))
        wanted = sorted({k[0] for k in todo if len(k) == 3})

        def want(rel):
            with open(stdin_of(rel) or os.devnull, "rb") as f:
                return run([zorv, "run", os.path.join(ROOT, rel)], stdin=f)

        wants = dict(zip(wanted, pool.map(want, wanted)))

        def one(k):
            rel, s, m = k[:3]
            text = units[k]
            if text.startswith(b"build-c status"):
                return k, text.decode(errors="replace")
            exe, failure = compiled_run(text, m, s, tempfile.mkdtemp(dir=tmp))
            return k, failure or compare(expected_out(rel) if len(k) == 4 else wants[rel], exe, rel)

        for k, failure in pool.map(one, todo):
            if failure:
                failures.append(f"{k[1]} ({k[2]}){' unoptimised' if len(k) == 4 else ''} {k[0]}: {failure}")
        for rel, failure in zip(NOOPT_JS, pool.map(lambda r: js_noopt(zorv, r, tempfile.mkdtemp(dir=tmp)), NOOPT_JS)):
            if failure:
                failures.append(f"build-js unoptimised {rel}: {failure}")
    for f in failures:
        print("FAIL " + f)
    print(f"{len(SWITCHES)} switches, {len(corpus)} programs, {len(todo)} changed units run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
