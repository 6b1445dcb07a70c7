#!/usr/bin/env python3
"""check.py C-DUMP [--regen] [ROW...]

`c-dump PROGRAM --cc NAME` for each row of ROWS, with the row's memory strategy and
environment: the text must equal the row's golden (expected/ROW.c, rewritten by --regen or ZORV_REGEN=1),
hold each of the row's fragments and none of the fragments it lacks, so that a golden
rewritten by mistake cannot lose what the row is there for. A row whose definition is a
function compiled as a loop reads it in the whole unit (`--unit`): its fragments are regular
expressions, and it has no golden.
"""
import re
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from check import report  # noqa: E402
PROGRAM = os.path.join(HERE, "cases.zorv")
NEST = os.path.join(HERE, "nest.zorv")
EVALUATED = os.path.join(HERE, "evaluated.zorv")
SORT = os.path.join(HERE, "sort.zorv")


class Row:
    def __init__(self, name, definition, mem, has=(), lacks=(), env=None, program=PROGRAM, unit=False):
        self.name, self.definition, self.mem, self.program, self.unit = name, definition, mem, program, unit
        self.has, self.lacks, self.env = list(has), list(lacks), dict(env or {})


ROWS = [
    # A nested list pattern takes the decision tree.
    Row("nested_tree", "second", "boehm", has=["/*zorv:dtree*/"], lacks=["goto"]),
    # Without the tree, under the collector: the goto chain, which ends in the stop.
    Row("nested_chain", "second", "boehm", has=["goto", "zorv_nonexhaustive();_L"], lacks=["/*zorv:dtree*/"],
        env={"ZORV_C_NO_MATCH_TREE": "1"}),
    # A Bool case on an Int comparison: one if/else on the unboxed test, no scrutinee local.
    Row("bool_on_comparison", "small", "boehm", has=["if("], lacks=["MK_BOOL", "/*zorv:dtree*/", "goto"]),
    # Zero and empty-string patterns never take the tree.
    Row("zero_pattern", "depth", "boehm", has=["goto"], lacks=["/*zorv:dtree*/"]),
    Row("empty_string_pattern", "initial", "boehm", has=["goto"], lacks=["/*zorv:dtree*/"]),
    # A counted loop nested in a Bool-condition loop, prehoisted: the outer loop's entry checks
    # the start of j and the range of j within the array, and the inner loop is the bare one.
    Row("nest_prehoisted", "rounds", "boehm",
        has=["/*zorv:nest*/_g&=(", ">=0L);zorv_iv ", "_g&=zorv_iv_in(", "({ /*zorv:nest*/int64_t "],
        lacks=["/*zorv:vloop*/"], program=NEST),
    # Without the analysis, the inner loop keeps its own guard and second version.
    Row("nest_unproved", "rounds", "boehm", has=["/*zorv:vloop*/", "/*zorv:rawloop*/"], lacks=["/*zorv:nest*/"],
        env={"ZORV_C_NO_NEST_SPEC": "1"}, program=NEST),
    # Every call passes q and d evaluated, and the Int field c of a list is never suspended:
    # none of them is forced (the list itself, whose tails may be, still is).
    # The list is forced once, and its cons arm, the last constructor left after [], reads no tag.
    Row("evaluated_params", "safe", "boehm", has=["zorv_force("], lacks=["zorv_force_field(", "TAGOF("], program=EVALUATED),
    # x arrives suspended through relay's lazy parameter: it is forced where pick uses it; the
    # count k, evaluated at every call, is not.
    Row("suspended_param", "pick", "boehm", has=["zorv_force_field(o_x"], lacks=["zorv_force_field(o_k"],
        program=EVALUATED),
    # Under rc the scrutinee `split xs [] []` takes over xs, which no arm names: split gets
    # the list itself, not a new reference beside the one msort would release after.
    Row("rc_scrutinee_moves", "msort", "rc", has=["o_split"], lacks=["zorv_inc(o_xs"], program=SORT),
    # merge's arms pass one list on whole: each takes the cells apart all the same and passes
    # on a rebuilt cell, which retakes the one it came in, so a turn touches no count.
    Row("rc_merge_rebuilds", "merge", "rc", unit=True, program=SORT,
        has=[r"static zorv o_merge\w*\(zorv _hk,[^\n]*/\*zorv:dmatch\*/[^\n]*/\*zorv:dmatch\*/[^\n]*continue;"]),
]


def dump(c_dump, row):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZORV_")}
    env.update(row.env)
    what = ["--unit"] if row.unit else ["--cc", row.definition]
    r = subprocess.run([c_dump, row.program] + what + ["--mem", row.mem], capture_output=True, env=env,
                       timeout=120)
    if r.returncode != 0:
        return None, f"c-dump failed ({r.returncode}): {r.stderr.decode('utf-8', 'replace')}"
    return r.stdout.decode("utf-8", "replace"), None


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    c_dump, regen = args[0], "--regen" in args[1:] or os.environ.get("ZORV_REGEN") == "1"
    names = [a for a in args[1:] if a != "--regen"]
    rows = [r for r in ROWS if not names or r.name in names]
    results = []
    for row in rows:
        text, error = dump(c_dump, row)
        golden = os.path.join(HERE, "expected", row.name + ".c")
        fails = [error] if error else []
        if text is not None and row.unit:
            fails += [f"lacks {s!r}" for s in row.has if not re.search(s, text)]
            fails += [f"holds {s!r}" for s in row.lacks if re.search(s, text)]
        elif text is not None:
            if regen:
                with open(golden, "w", encoding="utf-8") as f:
                    f.write(text)
            with open(golden, encoding="utf-8") as f:
                if f.read() != text:
                    fails.append(f"differs from {golden}:\n{text[:3000]}")
            fails += [f"lacks {s!r}" for s in row.has if s not in text]
            fails += [f"holds {s!r}" for s in row.lacks if s in text]
        results.append((row.name, fails))
    sys.exit(1 if report(results) else 0)

if __name__ == "__main__":
    main()
