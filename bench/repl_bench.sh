#!/bin/sh
# bench/repl_bench.sh [BUILD_DIR]: the REPL's latency per input.
#  - A piped session of N declarations (N = 0, 50, 100, 200), warmed up with 10 inputs, then
#    100 inputs of `1 + 2`: the median time from sending a line to the next prompt, read
#    through the pipes as a user would see it. The growth with N should be at most linear
#    (flat is the aim).
#  - The ratio of that median to the in-process floor: the same line compiled after the same
#    declarations with compile_evaluated_line and run with Eval::eval (bench/repl_latency_bench,
#    target at most 1.2), the whole-text path; and the line handled as a session input in
#    process (Repl::handle_input), whose growth from 0 to 200 declarations should be at most 1.2.
#  - The OCaml toplevel (`ocaml`, Debian ocaml-nox) on the same 100 arithmetic lines: the time
#    per input of both, from the whole run less an empty run (target: zorv at most 5x).
#  - Repl_color::colorize of an 80-byte line, run on every key press (target: at most 2 ms).
#  - Repl::complete after 200 declarations, run on every Tab (target: at most 5 ms); `:type`
#    of a name with two versions against `1 + 2` in the same session (target: at most 2.5x).
#  - `:search map` in a session started in a project of 200 files, over lib/ and the project,
#    against `zorv search map` in the same tree (target: at most 1.3x); `:trace fact 10` after
#    `:load` of a file against `zorv trace "fact 10" --in` that file (target: at most 1.2x).
#    The session's figure is the median time from sending the command to the next prompt;
#    the command line's is its whole run, best of 5.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
# Absolute: the sessions below run in other folders (a project, a scratch folder).
build=$(cd "$build" 2>/dev/null && pwd) || { echo "repl_bench.sh: no build folder ${1:-$here/build}" >&2; exit 2; }
zorv="$build/bin/zorv"
inproc="$build/bench/repl_latency_bench"
[ -x "$zorv" ] || { echo "repl_bench.sh: $zorv not built" >&2; exit 2; }
[ -x "$inproc" ] || { echo "repl_bench.sh: $inproc not built (cmake --build build --target repl_latency_bench)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

"$inproc" 0 50 100 200 > "$work/inproc.txt"

python3 - "$zorv" "$work" <<'PY'
import os, statistics, subprocess, sys, time
zorv, work = sys.argv[1], sys.argv[2]
floor = {}
inputs = {}
declares = {}
colorize = None
complete = type_us = eval_us = None
for line in open(os.path.join(work, "inproc.txt")):
    parts = line.split()
    if parts[0] == "line": floor[int(parts[1])] = float(parts[2])
    elif parts[0] == "input": inputs[int(parts[1])] = float(parts[2])
    elif parts[0] == "declare": declares[int(parts[1])] = float(parts[2])
    elif parts[0] == "colorize": colorize = float(parts[1])
    elif parts[0] == "complete": complete = float(parts[1])
    elif parts[0] == "type": type_us, eval_us = float(parts[1]), float(parts[2])

PROMPT = b"zorv> "

def session(n, setup=(), line="1 + 2", cwd=None, times=100):
    p = subprocess.Popen([zorv, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, bufsize=0, cwd=cwd)
    buf = b""
    def until_prompt():
        nonlocal buf
        while not buf.endswith(PROMPT):
            chunk = p.stdout.read1(65536) if hasattr(p.stdout, "read1") else os.read(p.stdout.fileno(), 65536)
            if not chunk: raise SystemExit("the session ended early")
            buf += chunk
        out, buf = buf, b""
        return out
    def send(text):
        t0 = time.perf_counter()
        p.stdin.write(text.encode() + b"\n")
        until_prompt()
        return time.perf_counter() - t0
    until_prompt()
    for i in range(n): send(f"f{i} x = x * {i + 1} + 1")
    for s in setup: send(s)
    for _ in range(min(10, times)): send(line)
    measured = [send(line) for _ in range(times)]
    p.stdin.close(); p.wait()
    return statistics.median(measured) * 1e6

print("REPL latency of `1 + 2` (median of 100 inputs, after 10 warm-up inputs)")
print(f"{'declarations':>12}  {'piped session':>14}  {'in-process floor':>16}  {'ratio':>6}  {'in-process input':>16}")
first = None
for n in (0, 50, 100, 200):
    us = session(n)
    first = first or us
    ratio = us / floor[n] if floor.get(n) else float("nan")
    print(f"{n:>12}  {us / 1000:>11.2f} ms  {floor.get(n, float('nan')) / 1000:>13.2f} ms  {ratio:>6.2f}"
          f"  {inputs.get(n, float('nan')) / 1000:>13.2f} ms")
print("(growth: the latency at 200 declarations over that at 0: %.2f)" % (us / first))
if inputs.get(0) and inputs.get(200):
    print("(in-process input, Repl::handle_input: at 200 declarations over 0: %.2f, target <= 1.2)" % (inputs[200] / inputs[0]))
if 0 in declares and 200 in declares:
    print("(in-process declaring input: %.0f us at 0 declarations, %.0f us at 200: %.2f, target <= 1.2)"
          % (declares[0], declares[200], declares[200] / declares[0]))

def whole(cmd, text):
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        subprocess.run(cmd, input=text.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best

lines = [f"{i} + {i + 1} * 2" for i in range(100)]
z = (whole([zorv, "repl"], "\n".join(lines) + "\n") - whole([zorv, "repl"], "")) / 100
if subprocess.run(["sh", "-c", "command -v ocaml"], stdout=subprocess.DEVNULL).returncode == 0:
    o = (whole(["ocaml", "-noprompt"], "".join(l + ";;\n" for l in lines)) - whole(["ocaml", "-noprompt"], "")) / 100
    print(f"100 arithmetic lines, per input: zorv {z * 1000:.2f} ms, OCaml toplevel {o * 1000:.2f} ms, ratio {z / o:.2f} (target <= 5)")
else:
    print(f"100 arithmetic lines, per input: zorv {z * 1000:.2f} ms (ocaml not found: apt-get install ocaml-nox)")
print(f"Repl_color::colorize of an 80-byte line: {colorize / 1000:.3f} ms (target <= 2 ms)")
print(f"Repl::complete after 200 declarations: {complete / 1000:.3f} ms (target <= 5 ms)")
print(f":type of a name with two versions: {type_us / 1000:.2f} ms, 1 + 2: {eval_us / 1000:.2f} ms, ratio {type_us / eval_us:.2f} (target <= 2.5)")

def best_run(cmd, cwd, runs=5):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best * 1e6

proj = os.path.join(work, "proj")
os.makedirs(os.path.join(proj, "src"), exist_ok=True)
with open(os.path.join(proj, "zorv.toml"), "w") as f: f.write('[package]\nname = "proj"\nversion = "0.1.0"\n')
for i in range(200):
    with open(os.path.join(proj, "src", f"M{i}.zorv"), "w") as f:
        f.write(f"pub mapper{i} : (a -> b) -> List a -> List b\nmapper{i} g xs = map g xs\n\n"
                f"pub total{i} : List Int -> Int\ntotal{i} xs = foldl (+) {i} xs\n")
repl_search = session(0, line=":search map", cwd=proj, times=20)
cli_search = best_run([zorv, "search", "map"], proj)
print(f":search map over lib/ and 200 files: session {repl_search / 1000:.2f} ms, zorv search {cli_search / 1000:.2f} ms, ratio {repl_search / cli_search:.2f} (target <= 1.3)")

with open(os.path.join(work, "fact.zorv"), "w") as f:
    f.write("fact : Int -> Int\nfact 0 = 1\nfact n = n * fact (n - 1)\n")
repl_trace = session(0, setup=[":load fact.zorv"], line=":trace fact 10", cwd=work, times=20)
cli_trace = best_run([zorv, "trace", "fact 10", "--in", "fact.zorv"], work)
print(f":trace fact 10: session {repl_trace / 1000:.2f} ms, zorv trace {cli_trace / 1000:.2f} ms, ratio {repl_trace / cli_trace:.2f} (target <= 1.2)")
PY
