#!/usr/bin/env python3
"""check.py C_DUMP ZORV [ROW...]

Whole programs compiled by the C generator and run for real: each row of ROWS is a small
program with a pure `main` and what `zorv run` prints for it. For every row (all of them when
none is named), side by side:
  - `zorv run` must print exactly that text and exit with the row's status (so the table
    follows the interpreter);
  - `c-dump FILE --unit --pure` writes the program's C unit under the Boehm strategy (main prints
    the value with the typed printer), which must hold each of the row's C fragments and none
    of its absent ones (so the row goes through the path it is there for);
  - gcc -O1 -foptimize-sibling-calls (GNU C, -lgmp -lgc -lm) builds it, and the program must
    print the same text and exit with the same status (its standard error matching the row's
    pattern, when given);
  - the units written with ZORV_C_NO_LAZYCONS, ZORV_C_NO_SUM_UNBOX and both pass gcc
    -fsyntax-only.

Adding a row: append Row(name, program, expected, fragments) below. `expected` is what
`zorv run` prints, newline included; `fragments` are regular expressions the unit must match,
`absent` those it must not. A row may set `env` (extra environment variables for every
command), `status` and `stderr` (a regular expression both programs' standard error match).
Programs whose reachable code needs what the generator cannot compile yet stop c-dump with
its message, which is shown.
"""
import concurrent.futures
import importlib.util
import os
import re
import subprocess
import sys
import tempfile

# The build-c tests' module, loaded under its own name (this one is `check` to its importers).
_spec = importlib.util.spec_from_file_location(
    "build_c_check", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build_c", "check.py"))
_build_c = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_build_c)


class Row:
    def __init__(self, name, program, expected, fragments=(), env=None, absent=(), status=0, stderr=None):
        self.name, self.program, self.expected = name, program, expected
        self.fragments, self.env = list(fragments), dict(env or {})
        self.absent, self.status, self.stderr = list(absent), status, stderr


# The switches under which every unit must still pass gcc -fsyntax-only.
SYNTAX_VARIANTS = [{"ZORV_C_NO_LAZYCONS": "1"}, {"ZORV_C_NO_SUM_UNBOX": "1"},
                   {"ZORV_C_NO_LAZYCONS": "1", "ZORV_C_NO_SUM_UNBOX": "1"}]


def params(prefix, n):
    return " ".join(f"{prefix}{i}" for i in range(n))


def arrows(n, result="Int"):
    return " -> ".join(["Int"] * n + [result])


ROWS = [
    # The last Int that is an immediate, the first that is not, and a sum that crosses over.
    Row("big_literals",
        "main : List Int\n"
        "main = [4611686018427387903, 4611686018427387904, 4611686018427387903 + 1]\n",
        "[4611686018427387903, 4611686018427387904, 4611686018427387904]\n",
        [r"MK_INT\(4611686018427387903\)", r'zorv_big_lit\("4611686018427387904"\)'],
        env={"ZORV_NO_OPT": "1"}),
    # Parameters every call passes a word-sized Int (narrowed by the comparisons that lead to
    # the call) are declared immediates; one whose calls climb past the last immediate, and one
    # of a function passed as a value, are not.
    Row("int_params_in_word",
        "nfib : Int -> Int\n"
        "nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1\n\n"
        "upFrom : Int -> Int -> Int\n"
        "upFrom n k = if k == 0 then n else upFrom (n + 1) (k - 1)\n\n"
        "below : Int -> Int\n"
        "below n = if n >= (0 - 4611686018427387903) then below (n - 1) else n\n\n"
        "inc : Int -> Int\n"
        "inc n = n + 1\n\n"
        "twice : (Int -> Int) -> Int -> Int\n"
        "twice f x = f (f x)\n\n"
        "main : List Int\n"
        "main = [nfib 15, upFrom 4611686018427387900 10, 0 - below (0 - 4611686018427387900), twice inc 4611686018427387903]\n",
        "[1973, 4611686018427387910, 4611686018427387904, 4611686018427387905]\n",
        [r"static zorv o_nfib\w*\(zorv (o_n\w*)\)\{ ZORV_ASSUME_INT\(\1\);",
         # nfib's `x + y + 1` is one fused sum, the literal inside.
         r"zorv_add_lit\(o_x\w*,o_nfib\w*\([^;]*\),MK_INT\(1\)\)",
         r"static zorv o_upFrom\w*\(zorv o_n\w*,zorv (o_k\w*)\)\{ ZORV_ASSUME_INT\(\1\);return",
         r"static zorv o_below\w*\(zorv (o_n\w*)\)\{ ZORV_ASSUME_INT\(\1\);"],
        absent=[r"ZORV_ASSUME_INT\(o_n\w*\);ZORV_ASSUME_INT\(o_k", r"static zorv o_inc\w*\(zorv o_n\w*\)\{ ZORV_ASSUME_INT"]),
    # Counters: a parameter that starts small and moves by a literal per call, through a
    # second function that passes it on, is an immediate too, its steps checked additions;
    # one that starts near the last immediate, and one that doubles, stay general Ints. No
    # thunk and no lazy cell: the forces are the identity.
    Row("int_params_counters",
        "walk : Int -> List Int -> Int\n"
        "walk d xs = case xs of\n  [] -> d\n  _ :: rest -> hop (d + 1) rest\n\n"
        "hop : Int -> List Int -> Int\n"
        "hop e xs = walk (e - 2) (List.drop 0 xs) + 1\n\n"
        "climb : Int -> List Int -> Int\n"
        "climb n xs = case xs of\n  [] -> n\n  _ :: rest -> climb (n + 1) rest\n\n"
        "dbl : Int -> List Int -> Int\n"
        "dbl d xs = case xs of\n  [] -> d\n  _ :: rest -> dbl (d * 2) rest\n\n"
        "main : List Int\n"
        "main = [walk 0 [1, 2, 3, 4, 5], climb 4611686018427387900 [1 .. 10], dbl 1 [1 .. 70]]\n",
        "[0, 4611686018427387910, 1180591620717411303424]\n",
        [r"static zorv o_walk\w*\(zorv (o_d\w*),zorv o_xs\w*\)\{ ZORV_ASSUME_INT\(\1\);",
         r"static zorv o_hop\w*\(zorv (o_e\w*),zorv o_xs\w*\)\{ ZORV_ASSUME_INT\(\1\);",
         r"zorv_counter_add\(o_d\w*,MK_INT\(1\)\)", r"zorv_counter_sub\(o_e\w*,MK_INT\(2\)\)",
         re.escape("zorv zorv_force(zorv v){\n  return v;\n}")],
        absent=[r"static zorv o_climb\w*\(zorv o_n\w*,zorv o_xs\w*\)\{ ZORV_ASSUME_INT",
                r"static zorv o_dbl\w*\(zorv o_d\w*,zorv o_xs\w*\)\{ ZORV_ASSUME_INT"]),
    # The literal's length is its byte count: a shorter one would cut the text.
    Row("multibyte_string",
        'main : String\nmain = "\u00e9\u2202"\n',
        '"\u00e9\u2202"\n',
        [re.escape(r'zorv_str_n("\303\251\342\210\202",5)')], absent=[r"U_upper"]),
    # A delayed call with nothing to capture: a thunk of no capture over a "void" function.
    Row("thunk_without_capture",
        "sumTo : Int -> Int\n"
        "sumTo n = if n == 0 then 0 else n + sumTo (n - 1)\n\n"
        "pick : Int -> Lazy Int -> Int -> Int\n"
        "pick k x y = if k == 0 then y else if k == 1 then x else pick (k - 2) x y\n\n"
        "main : List Int\n"
        "main = [pick 3 (sumTo 100) 7, pick 4 (sumTo 100) 7]\n",
        "[5050, 7]\n",
        [r"ZORV_NEW_THUNK\(3\);CELL\(_t\d+\)->f\[0\]=0;CELL\(_t\d+\)->f\[1\]=\(zorv\)&o__lam\d+;"
         r"CELL\(_t\d+\)->f\[2\]=0;",
         r"static zorv o__lam\d+\(void\)\{ return o_sumTo\w*\(MK_INT\(100\)\); \}",
         re.escape("CELL(v)->tag>=ZORV_LAZY_BASE, 0)) return zorv_lforce_borrowed(v);")],
        env={"ZORV_NO_OPT": "1"}),
    # A two-parameter function given one argument (a closure), and three (a direct call whose
    # result is applied to the third). Every closure has two parameters: the runtime's
    # application is written for that arity alone.
    Row("partial_and_over_application",
        "add : Int -> Int -> Int\n"
        "add x y = if x == 0 then y else 1 + add (x - 1) y\n\n"
        "scale : Int -> Int -> (Int -> Int)\n"
        "scale a b = if a > b then (\\x -> x * a) else (\\x -> x * b)\n\n"
        "applyAll : List (Int -> Int) -> Int -> List Int\n"
        "applyAll fs x = case fs of\n"
        "  [] -> [scale 4 2 x, scale 2 3 x]\n"
        "  f :: rest -> f x :: applyAll rest x\n\n"
        "main : List Int\n"
        "main = applyAll [add 10, add 20] 5\n",
        "[15, 25, 20, 15]\n",
        [r"zorv_apply\(zorv_mkclos\(\(void\*\)&o_add\w*,2\),MK_INT\(10\)\)",
         r"zorv_apply\(o_scale\w*\(MK_INT\(4\),MK_INT\(2\)\),",
         re.escape("return ((zorv_fn2)code)(a0, arg);")],
        env={"ZORV_NO_OPT": "1"}, absent=[r"\(\(zorv_fn[13-8]\)code\)\((a\d, )*arg\)"]),
    # Twelve captures: past the runtime's eight, they travel in one environment cell.
    Row("lambda_over_twelve_captures",
        f"adder : {arrows(12, '(Int -> Int)')}\n"
        f"adder {params('a', 12)} = if a0 > 0 then (\\x -> {' + '.join(params('a', 12).split())} + x) "
        "else (\\x -> x)\n\n"
        "main : Int\n"
        "main = adder 1 2 3 4 5 6 7 8 9 10 11 12 100\n",
        "178\n",
        [r"static zorv o__lam\d+\(zorv _env,zorv o_x\w*\)", re.escape("zorv_alloc(TAG_ARR,13);CELL(_e)->f[0]=12;")],
        env={"ZORV_NO_OPT": "1"}),
    # Ten parameters, used as a value: a closure over the adapter that gathers the arguments.
    Row("ten_parameters_through_a_fold",
        f"add10 : {arrows(10)}\n"
        f"add10 {params('p', 10)} = {' + '.join(params('p', 10).split())}\n\n"
        f"fold : ({arrows(10)}) -> Int -> List ({arrows(10)}) -> Int\n"
        "fold g acc fs = case fs of\n"
        "  [] -> acc\n"
        "  f :: rest -> fold g (f acc 1 2 3 4 5 6 7 8 9 + g 0 0 0 0 0 0 0 0 0 1) rest\n\n"
        "main : Int\n"
        "main = fold add10 0 [add10, add10, add10]\n",
        "138\n",
        [r"CELL\(_acc\)->f\[0\]", r"o_add10\w*\(zorv_inc\(CELL\(_n\)->f\[1\]\)"],
        env={"ZORV_NO_OPT": "1"}),
    # A single-Int constructor: a sum immediate when the payload fits, a cell when it does not.
    Row("sum_immediates",
        "main : List (Maybe Int)\n"
        "main = [Just 3, Just 4611686018427387903, Nothing]\n",
        "[Just 3, Just 4611686018427387903, Nothing]\n",
        [re.escape("MK_SUM_PAY(CTAG_Just,GET_INT(")]),
    # An enumeration first field folded into the tag.
    Row("packed_constructor",
        "data Color = Red | Green | Blue\n"
        "data Shape = Circle Color Int | Box Int Int\n\n"
        "main : List Shape\n"
        "main = [Circle Green 4, Box 2 3, Circle Blue 5]\n",
        "[Circle Green 4, Box 2 3, Circle Blue 5]\n",
        [re.escape("zorv_alloc(CTAG_Shape_2cCircle_25Color_2cGreen,1);")]),
    # A delayed constructor field: a lazy cons site stepped by the lazy band.
    Row("lazy_cons_site",
        "data Stream = More Int (Lazy Stream)\n\n"
        "from : Int -> Stream\n"
        "from n = More n (from (n + 1))\n\n"
        "firstOf : Int -> Stream -> List Int\n"
        "firstOf k s = if k == 0 then [] else case s of\n"
        "  More x rest -> x :: firstOf (k - 1) rest\n\n"
        "main : List Int\n"
        "main = firstOf 5 (from 3)\n",
        "[3, 4, 5, 6, 7]\n",
        [re.escape("static zorv o__lzstep1(zorv _c)"),
         re.escape("CELL(v)->tag>=ZORV_LAZY_BASE, 0)) return zorv_lforce_borrowed(v);")],
        env={"ZORV_NO_OPT": "1"}),
    # The typed printer through the descriptors: an operator constructor between its operands,
    # a Char field and a list of Int (a negative element in parentheses) at their declared
    # types, a type parameter substituted by the entry's argument.
    Row("typed_printer_user_type",
        "data Shape = Circle Int | Tagged Char (List Int) | Int :+: Int\n"
        "data Box a = Box a (List a)\n\n"
        "main : (List Shape, Box Char)\n"
        "main = ([Circle 3, Tagged 'q' [1, -2], 4 :+: 5], Box 'a' ['b', 'c'])\n",
        "([Circle 3, Tagged 'q' [1, (-2)], 4 :+: 5], Box 'a' ['b', 'c'])\n",
        [r"const ConEnt ZORV_CONS\[\] = \{", r'static const char\* const ci_\d+_0_tp\[\] = \{ "a" \};',
         r"ob_typed\(&_b,&tyd_\d+,_r\)"],
        absent=[r"_hk", r"\w_clos\("]),
    # Two types with a constructor of the same name: one ConEnt, two ConInfos, each value printed
    # at its own type's fields.
    Row("shared_constructor_name",
        "data A = Mk Int | NoA\n"
        "data B = Mk Char Double | NoB\n\n"
        "first : A\nfirst = Mk 7\n\n"
        "second : B\nsecond = Mk 'c' 2.5\n\n"
        "main : (A, B)\n"
        "main = (first, second)\n",
        "(Mk 7, Mk 'c' 2.5)\n",
        [r'\{ "Mk", ci_\d+_infos, 2 \}']),
    # The character primitives read the Unicode tables, written only for a program that uses them.
    Row("unicode_tables",
        "chars : List Char\n"
        "chars = ['a', 'z', '\u00e9', '\u00df', '\u01c5', '1', '\u03a9', '\u03c9', '\u0434']\n\n"
        "main : List (Char, Bool, Bool, Bool)\n"
        "main = map (\\c -> (Char.toUpper c, Char.inClass \"Lu\" c, Char.inClass \"Lt\" c, Char.inClass \"Nope\" c)) chars\n",
        "[('A', False, False, False), ('Z', False, False, False), ('\u00c9', False, False, False), "
        "('\u00df', False, False, False), ('\u01c4', False, True, False), ('1', False, False, False), "
        "('\u03a9', True, False, False), ('\u03a9', False, False, False), ('\u0414', False, False, False)]\n",
        [r"static const int U_upper\[\] = \{", r"static const int U_class_0\[\] = \{",
         r"static const char\* const U_cid_name\[\] = \{"]),
    # A memoised value that reads itself stops with the self-read message naming it (status 1)
    # instead of recursing without end; a value is declared with (void).
    Row("memoised_self_read",
        "loop : Int\nloop = loop + 1\n\n"
        "main : Int\nmain = loop\n",
        "",
        [r"static zorv o_loop\w*\(void\);", r"if\(_busy==2\) zorv_self_read\(\"loop\"\)"],
        env={"ZORV_NO_OPT": "1"}, status=1, stderr=r"loop"),
    # Double lanes: workers taking and returning raw doubles, a let chain held in C doubles,
    # decimal literals folded to the nearest double, NaN and the infinities, comparisons and
    # rounding on raw operands.
    Row("double_lanes",
        "norm : Double -> Double -> Double\n"
        "norm x y = let a = x * x in let b = y * y in sqrt (a + 1.0 * b)\n\n"
        "tenth : Double -> Double\n"
        "tenth x = x * 0.1\n\n"
        "ratio : Double -> Double -> Double\n"
        "ratio x y = x / y\n\n"
        "flags : Double -> Double -> List Bool\n"
        "flags x y = [x < y, x == y, x >= y, ratio x y /= ratio x y]\n\n"
        "rounded : Double -> List Int\n"
        "rounded x = [floor x + 10, ceiling x + 10, round x + 10, truncate x + 10]\n\n"
        "main : (List Double, List Bool, List Int)\n"
        "main = ([norm 3.0 4.0, tenth 3.0, ratio 1.0 0.0, ratio (0.0 - 1.0) 0.0, ratio 0.0 0.0, 0.1 + 0.2],\n"
        "        flags 0.0 0.0 ++ flags 1.0 2.0, rounded 2.5 ++ rounded (0.0 - 2.5))\n",
        "([5.0, 0.3, inf, -inf, nan, 0.3], [False, True, True, True, True, False, False, False], "
        "[12, 13, 13, 12, 7, 8, 7, 8])\n",
        [r"static double wo_norm\w*\(double o_x\w*,double o_y\w*\)",
         r"sqrt\(\(\(o_x\w* \* o_x\w*\) \+ \(0x1p\+0 \* \(o_y\w* \* o_y\w*\)\)\)\)",
         re.escape("* 0x1.999999999999ap-4)"),
         r"MK_BOOL\(o_x\w* == o_y\w*\)"]),
    # A Double comparison inside a Bool condition (the branches of an if as the condition of
    # another) tests its raw operands.
    Row("double_condition",
        "pick : Bool -> Double -> Double -> Int\n"
        "pick b x y = if (if b then x == y else x /= y) then 1 else 2\n\n"
        "main : List Int\n"
        "main = [pick True 1.0 1.0, pick False 1.0 2.0, pick True 3.0 2.0, pick False 2.0 2.0, pick True (0.0 / 0.0) 1.0]\n",
        "[1, 1, 2, 2, 2]\n",
        [r"\?\(o_x\w* == o_y\w*\):\(o_x\w* != o_y\w*\)\)\)"]),
    # Fixed-width lanes: Word8 255 + 1, Int32 overflow, shifts by 63 and by 64, a Bool case
    # inside a Word32 chain, a case over another type in a Word8 chain.
    Row("fixed_width_lanes",
        "import Data.Int\nimport Data.Word\n\n"
        "data Dir = North | East | South\n\n"
        "addW8 : Word8 -> Word8 -> Word8\n"
        "addW8 a b = a + b\n\n"
        "mulI32 : Int32 -> Int32 -> Int32\n"
        "mulI32 a b = let c = a * b in c + 1\n\n"
        "shl : Word64 -> Int -> Word64\n"
        "shl x n = shiftL x n\n\n"
        "pick : Bool -> Word32 -> Word32 -> Word32\n"
        "pick c a b = let s = a + b in if c then s * 2 else s - 1\n\n"
        "turn : Dir -> Word8 -> Word8\n"
        "turn d a = let s = a + 1 in case d of\n"
        "  North -> s\n"
        "  _ -> s - 2\n\n"
        "main : (List Word8, List Int32, List Word64, List Word32)\n"
        "main = ([addW8 255 1, addW8 200 100, turn North 7, turn South 7],\n"
        "        [mulI32 2147483647 3, mulI32 65536 65536],\n"
        "        [shl 1 63, shl 1 64, shl 3 0],\n"
        "        [pick True 4000000000 500000000, pick False 1 1, pick False 0 0])\n",
        "([0, 44, 8, 6], [2147483646, 1], [9223372036854775808, 0, 3], [410065408, 1, 4294967295])\n",
        [r"static uint64_t wo_pick\w*\(zorv o_c\w*,uint64_t o_a\w*,uint64_t o_b\w*\)",
         r"uint64_t o_s\w*=zorv_fix_canon\(\(o_a\w* \+ o_b\w*\),32,0\)",
         r"if\(_t\d+_c==S_True\)\{_t\d+=zorv_fix_canon\(\(o_s\w* \* "]),
    # Division by zero of a fixed-width kind stops with the run-time error, status 1.
    Row("int8_division_by_zero",
        "import Data.Int\n\n"
        "divI8 : Int8 -> Int8 -> Int8\n"
        "divI8 a b = div a b\n\n"
        "main : Int8\n"
        "main = divI8 5 0\n",
        "",
        [r"zorv_fix_div_p\("],
        status=1, stderr="division by zero"),
]

def run(cmd, env, timeout=300, **kw):
    return subprocess.run(cmd, capture_output=True, env=env, timeout=timeout, **kw)


def unit_of(c_dump, src, env):
    return run([c_dump, src, "--unit", "--pure"], env)


def check_row(row, c_dump, zorv, tmp):
    """The list of failures of one row."""
    env = dict(os.environ, **row.env)
    env.pop("ZORV_C_MEM", None)
    src = os.path.join(tmp, row.name + ".zorv")
    with open(src, "w", encoding="utf-8") as f:
        f.write(row.program)
    fails = []
    interp = run([zorv, "run", src], env)
    got = interp.stdout.decode("utf-8", "replace")
    if interp.returncode != row.status or got != row.expected:
        fails.append(f"zorv run (status {interp.returncode}) printed {got!r}, the row says {row.expected!r}"
                     f" and status {row.status}\n{interp.stderr.decode('utf-8', 'replace')}")
    if row.stderr and not re.search(row.stderr, interp.stderr.decode("utf-8", "replace")):
        fails.append(f"zorv run's standard error does not match {row.stderr!r}")
    unit = unit_of(c_dump, src, env)
    if unit.returncode != 0:
        return fails + [f"c-dump failed ({unit.returncode}): {unit.stderr.decode('utf-8', 'replace')}"]
    text = unit.stdout.decode("utf-8", "replace")
    fails += [f"the unit does not match {frag!r}" for frag in row.fragments if not re.search(frag, text)]
    fails += [f"the unit matches {frag!r}" for frag in row.absent if re.search(frag, text)]
    c_file, exe = os.path.join(tmp, row.name + ".c"), os.path.join(tmp, row.name)
    with open(c_file, "wb") as f:
        f.write(unit.stdout)
    gcc = run(["gcc", "-std=gnu11"] + _build_c.CHECK_OPT + ["-w", c_file, "-o", exe, "-lgmp", "-lgc", "-lm"], env)
    if gcc.returncode != 0:
        return fails + [f"gcc failed: {gcc.stderr.decode('utf-8', 'replace')[:3000]}"]
    prog = run([exe], env, timeout=60)
    out, err = prog.stdout.decode("utf-8", "replace"), prog.stderr.decode("utf-8", "replace")
    if prog.returncode != row.status or out != row.expected:
        fails.append(f"the C program (status {prog.returncode}) printed {out!r}, expected {row.expected!r}"
                     f" and status {row.status}\n{err[:2000]}")
    if row.stderr and not re.search(row.stderr, err):
        fails.append(f"the C program's standard error {err[:2000]!r} does not match {row.stderr!r}")
    for variant in SYNTAX_VARIANTS:
        v_unit = unit_of(c_dump, src, dict(env, **variant))
        if v_unit.returncode != 0:
            fails.append(f"c-dump under {variant} failed ({v_unit.returncode}): "
                         f"{v_unit.stderr.decode('utf-8', 'replace')}")
            continue
        v_file = os.path.join(tmp, row.name + "_" + "_".join(sorted(variant)) + ".c")
        with open(v_file, "wb") as f:
            f.write(v_unit.stdout)
        syn = run(["gcc", "-std=gnu11", "-fsyntax-only", "-w", v_file], env)
        if syn.returncode != 0:
            fails.append(f"gcc -fsyntax-only under {variant} failed: {syn.stderr.decode('utf-8', 'replace')[:2000]}")
    return fails


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    c_dump, zorv, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = [r for r in ROWS if not names or r.name in names]
    if names and len(rows) != len(names):
        sys.exit("unknown row among: " + " ".join(names))
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(_build_c.workers()) as pool:
        results = list(pool.map(lambda r: (r, check_row(r, c_dump, zorv, tmp)), rows))
    sys.exit(1 if report((row.name, fails) for row, fails in results) else 0)


def report(results):
    """Prints one line per (name, failures) and answers the number that failed."""
    failed = 0
    for name, fails in results:
        if fails:
            failed += 1
            print(f"FAIL {name}:\n  " + "\n  ".join(fails))
        else:
            print(f"ok   {name}")
    return failed


if __name__ == "__main__":
    main()
