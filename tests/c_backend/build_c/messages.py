#!/usr/bin/env python3
"""messages.py ZORV

The run-time error messages of compiled programs. Each row of ROWS is a small program that
stops on one run-time error; it is run by `zorv run` and built by `zorv build-c` + gcc, once
in English under boehm and once in French (ZORV_LANG=fr when running and when generating)
under rc. Both must exit with the same status and print the same standard output, and the
compiled program's first line of standard error must be the interpreter's error line (the
first of its lines that names an error code; its warnings and source excerpts come before
and after).

The keys are not listed by hand alone: every E0100 entry of the catalogue must have a row or
a reason in NOT_COMPARED, every "E0100.<key>" stop of the library must have a row, and so
must every message of the compiled program's table (its ZORV_EF_ defines and library stops).
"""
import concurrent.futures
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import CHECK_OPT, ROOT, first_line, run  # noqa: E402


def printed(expr, effects="Stdout"):
    return f"main : Unit with {effects}\nmain = print ({expr})\n"


def in_region(statements, k="0"):
    """A program whose `get` runs the statements in a mutable region and reads index k."""
    body = "".join(f"  {s}\n" for s in statements)
    return f"main : Unit with Stdout\nmain = print (get {k})\n\nget : Int -> Int\nget k =\n  var s := 0\n{body}"


CONCUR = "import System.Concur\n\n"

ROWS = {
    "division_by_zero": printed("div 7 (length [] : Int)"),
    "division_by_zero_mod": printed("mod 7 (length [] : Int)"),
    "double_to_int_non_finite": printed("floor (0.0 / 0.0)"),
    "array_index_out_of_bounds": in_region(["arr <- newArr 3 0", "getArr arr k"], "5"),
    "array_index_out_of_bounds_big": in_region(["arr <- newArr 3 0", "getArr arr k"], "(shiftL 1 70)"),
    "array_size_too_large": in_region(["arr <- newArr (shiftL 1 40) 0", "getArr arr k"]),
    "string_head_empty": printed('String.head ""'),
    "string_tail_empty": printed('String.tail ""'),
    "char_invalid_codepoint": printed("chr (-1)"),
    "shift_amount_too_large": printed("shiftL 3 5000000000"),
    "integer_too_large": "main : Unit with Stdout\nmain = do\n  x = shiftL 1 2147483648\n  print (x * x > 0)\n",
    "byte_out_of_range": 'main : Unit with Stdout, FileWrite\nmain = do\n  r <- writeBytes "/dev/null" [1, 256]\n'
                         '  printLine "written"\n',
    "self_read_runtime": "main : Unit with Stdout\nmain = do\n  n = length [1, 2]\n"
                         "  x = if n > 0 then x + 1 else 0\n  print x\n",
    "resume_twice": "effect Ask where\n  ask : Int\n\ntwice : Unit -> Int with Ask\ntwice _ = do\n  a <- ask\n"
                    "  b <- ask\n  a + b\n\nmain : Unit with Stdout\nmain = do\n  printLine \"before\"\n"
                    "  t = handle twice () with\n    ask -> resume (resume 1)\n  printLine (show t)\n",
    "concur_deadlock": CONCUR + "child : Unit -> Int with Concur, Throw Int\nchild _ = do\n  yield\n  throw 1\n\n"
                       "root : Unit -> Int with Concur, Throw Int\nroot _ = do\n  c <- spawn child\n  await c\n\n"
                       "main : Unit with Stdout\nmain = do\n  r <- catch (\\_ -> runConcur root)\n  print r\n",
    "concur_bad_fiber": CONCUR + "child : Unit -> Int with Concur\nchild _ = 0\n\n"
                        "leak : Unit -> Fiber Int with Concur\nleak _ = spawn child\n\n"
                        "awaitIt : Fiber Int -> Unit -> Int with Concur\nawaitIt f _ = await f\n\n"
                        "main : Unit with Stdout\nmain = print (runConcur (awaitIt (runConcur leak)))\n",
    "panic": 'main : Unit with Stdout\nmain = do\n  printLine "before"\n  printLine (panic "stopped: 100% sure")\n',
    # No guard holds: the values that fell through, shown as `show` writes them.
    "guard_no_match_args": "pick : Int -> Double -> Bool -> String -> List (Maybe Int) -> Int\npick n d b s ms\n"
                           "  | n > 0 = 1\n  | b = 2\n\n"
                           "main : Unit with Stdout\nmain = print (pick (0 - length [1]) 2.5 False \"a;b=\\\"c\\\"\" "
                           "[Just (-1), Nothing])\n",
    "guard_no_match_case": "size : Int -> Int\nsize n = case n * 2 of\n  m | m > 10 -> 1\n    | m > 4 -> 2\n\n"
                           "main : Unit with Stdout\nmain = print (size (length [1]))\n",
    # A function without a name: no checked program leaves one whose guards can fail (the
    # stops name definitions, local definitions and methods), so the program names the stop.
    "guard_no_match_fn": printed('panic "E0100.guard_no_match_fn;values:=Just (-1), \\"a;b\\"" : Int'),
    # The library's own stops.
    "negative_exponent": printed("2 ^ (0 - length [1])"),
    "list_head_empty": printed("List.head ([] : List Int)"),
    "list_tail_empty": printed("List.tail ([] : List Int)"),
    "list_last_empty": printed("List.last ([] : List Int)"),
    "list_minimum_empty": printed("List.minimum ([] : List Int)"),
    "list_maximum_empty": printed("List.maximum ([] : List Int)"),
    "index_out_of_range": printed("index [1, 2, 3] 5"),
    "fraction_zero_denominator": printed("makeRat 1 (length [] : Int)"),
    "range_step_zero": "main : Unit with Stdout\nmain = do\n  a = length [1]\n  print [a, a .. 5]\n",
    # The checker refuses an array literal where the library's fallback would run, so the
    # program names the stop itself, as the library does.
    "array_from_list_value": printed('panic "E0100.array_from_list_value" : Int'),
}

# E0100 entries that no row compares, and why.
NOT_COMPARED = {
    "non_exhaustive_case": "the checker refuses a match that does not cover every value",
    "unhandled_effect": "the checker refuses a main whose effects are not all handled",
    "self_read_runtime_value": "a nameless by-need cell needing itself: no checked source program builds one",
    "guard_no_match": "a hole: its message is written into the program where the hole is",
    "foreign_unavailable": "a hole, as guard_no_match",
    "undefined_declaration": "a hole, as guard_no_match",
    "max_depth_compiled_c": "the compiled program's own depth stop (check.py runs it); `zorv run` has its depth limit",
    "prim_type_error": "a primitive given values of the wrong kind: not in a checked program",
    "apply_non_function": "not in a checked program",
    "unbound_variable": "not in a checked program",
    "unresolved_dict_hole": "not in a checked program",
    "dict_hole_escaped_resolution": "not in a checked program",
    "untyped_line_in_pure_block": "not in a checked program",
    "no_stdin": "`zorv run` reads an empty line at the end of its input, as the compiled program does",
    "exit_in_test": "the test runner's",
    "engine_failure": "the test runner's",
    "engine_failure_verdict": "the test runner's",
    "max_depth": "the interpreter's run limits",
    "max_depth_native": "the interpreter's run limits",
    "budget_steps": "the interpreter's run limits",
    "budget_time": "the interpreter's run limits",
    "heap_limit": "the interpreter's run limits",
    "interrupted": "the REPL's Ctrl-C, which stops the interpreter",
    "resume_after_answer": "a compiled program's: `zorv run` resumes there",
    "kept_resume_awaited": "a compiled program's: `zorv run` suspends the code that waits there",
    "max_depth_compiled_js": "the JavaScript program's",
    "max_depth_compiled_browser": "the JavaScript program's",
}
# Pieces of the interpreter's limit messages, not messages of their own.
PIECES = re.compile(r"^(limit_|depth_)")
# Names of the compiled program's table that are not catalogue keys: the key they word.
TABLE_NAMES = {"panic_pre": "panic"}

CONFIGS = [("en", "boehm", ["-lgc"]), ("fr", "rc", ["-lmimalloc"])]
ERROR_LINE = re.compile(rb"^[^\s\[]+\[E\d{4}\]: ")


def catalogue_keys():
    with open(os.path.join(ROOT, "data/errors/en.toml"), encoding="utf-8") as f:
        keys = set(re.findall(r"^\[E0100\.([a-z_0-9]+)\.full\]", f.read(), re.M))
    return {k for k in keys if not PIECES.match(k)}


def library_keys():
    keys = set()
    for top, _, files in os.walk(os.path.join(ROOT, "lib")):
        for name in files:
            if name.endswith(".zorv"):
                with open(os.path.join(top, name), encoding="utf-8") as f:
                    keys |= set(re.findall(r'"E0100\.([a-z_0-9]+)', f.read()))
    return keys


def table_keys(unit):
    defines = set(re.findall(rb"^#define ZORV_EF_(\w+) ", unit, re.M))
    stops = re.search(rb"^#define ZORV_LIB_STOPS (.*)$", unit, re.M)
    keys = {d.decode() for d in defines}
    keys |= {k.decode() for k in re.findall(rb'\{"(\w+)",', stops.group(1))} if stops else set()
    return {TABLE_NAMES.get(k, k) for k in keys}


def error_line(stderr):
    return next((line for line in stderr.split(b"\n") if ERROR_LINE.match(line)), b"")


def compare(zorv, key, lang, mem, libs, work):
    """(None or what differs, the unit's bytes)."""
    src = os.path.join(work, "prog.zorv")
    with open(src, "w", encoding="utf-8") as f:
        f.write(ROWS[key])
    env = dict(os.environ, ZORV_LANG=lang, ZORV_C_MEM=mem, HOME=work)
    want = run([zorv, "run", src], env=env, cwd=work)
    st, unit, err = run([zorv, "build-c", src], env=env, cwd=work)
    if st != 0:
        return f"build-c status {st}: {first_line(err).decode(errors='replace')}", b""
    c, exe = os.path.join(work, "prog.c"), os.path.join(work, "prog")
    with open(c, "wb") as f:
        f.write(unit)
    st, _, err = run(["gcc"] + CHECK_OPT + ["-w", c, "-o", exe, "-lgmp", "-lm"] + libs)
    if st != 0:
        return f"gcc status {st}: {err.decode(errors='replace')[:600]}", unit
    got = run([exe], env=env, cwd=work)
    if want[0] == 0 or not error_line(want[2]):
        return f"`zorv run` does not stop on an error: status {want[0]}, {first_line(want[2])!r}", unit
    if (got[0], got[1]) != (want[0], want[1]):
        return f"status or output: run {want[0]} {want[1][:200]!r}, compiled {got[0]} {got[1][:200]!r}", unit
    if first_line(got[2]) != error_line(want[2]):
        return f"run {error_line(want[2])!r}, compiled {first_line(got[2])!r}", unit
    return None, unit


def main():
    zorv = os.path.abspath(sys.argv[1])
    failures = []
    for key in sorted(catalogue_keys() - ROWS.keys() - NOT_COMPARED.keys()):
        failures.append((key, "an E0100 entry with neither a row nor a reason"))
    for key in sorted(library_keys() - ROWS.keys()):
        failures.append((key, "a stop of the library without a row"))
    units = []
    with tempfile.TemporaryDirectory() as tmp:
        def one(task):
            key, (lang, mem, libs) = task
            failure, unit = compare(zorv, key, lang, mem, libs, tempfile.mkdtemp(dir=tmp))
            return key, lang, failure, unit

        tasks = [(key, config) for key in sorted(ROWS) for config in CONFIGS]
        jobs = int(os.environ.get("ZORV_TEST_JOBS", os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for key, lang, failure, unit in pool.map(one, tasks):
                if failure:
                    failures.append((f"{key} ({lang})", failure))
                units.append(unit)
    table = set().union(*(table_keys(u) for u in units if u))
    for key in sorted(table - ROWS.keys() - NOT_COMPARED.keys()):
        failures.append((key, "a message of the compiled program's table without a row"))
    for what, failure in failures:
        print(f"FAIL {what}: {failure}")
    print(f"{len(tasks)} runs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
