#!/bin/sh
# bench/repl_bench.sh [BUILD_DIR]: the REPL's latency per input.
#  - A piped session of N declarations (N = 0, 50, 100, 200), warmed up with 10 inputs, then
#    100 inputs of `1 + 2`: the median time from sending a line to the next prompt, read
#    through the pipes as a user would see it. The growth with N should be at most linear
#    (flat is the aim).
#  - The ratio of that median to the in-process floor: the same line compiled after the same
#    declarations with compile_evaluated_line and run with Eval::eval (bench/repl_latency_bench,
#    target at most 1.2).
#  - The OCaml toplevel (`ocaml`, Debian ocaml-nox) on the same 100 arithmetic lines: the time
#    per input of both, from the whole run less an empty run (target: zorv at most 5x).
#  - Repl_color::colorize of an 80-byte line, run on every key press (target: at most 2 ms).
#  - Repl::complete after 200 declarations, run on every Tab (target: at most 5 ms); `:type`
#    of a name with two versions against `1 + 2` in the same session (target: at most 2.5x).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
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
colorize = None
complete = type_us = eval_us = None
for line in open(os.path.join(work, "inproc.txt")):
    parts = line.split()
    if parts[0] == "line": floor[int(parts[1])] = float(parts[2])
    elif parts[0] == "colorize": colorize = float(parts[1])
    elif parts[0] == "complete": complete = float(parts[1])
    elif parts[0] == "type": type_us, eval_us = float(parts[1]), float(parts[2])

PROMPT = b"zorv> "

def session(n):
    p = subprocess.Popen([zorv, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, bufsize=0)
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
    for _ in range(10): send("1 + 2")
    times = [send("1 + 2") for _ in range(100)]
    p.stdin.close(); p.wait()
    return statistics.median(times) * 1e6

print("REPL latency of `1 + 2` (median of 100 inputs, after 10 warm-up inputs)")
print(f"{'declarations':>12}  {'piped session':>14}  {'in-process floor':>16}  {'ratio':>6}")
first = None
for n in (0, 50, 100, 200):
    us = session(n)
    first = first or us
    ratio = us / floor[n] if floor.get(n) else float("nan")
    print(f"{n:>12}  {us / 1000:>11.2f} ms  {floor.get(n, float('nan')) / 1000:>13.2f} ms  {ratio:>6.2f}")
print("(growth: the latency at 200 declarations over that at 0: %.2f)" % (us / first))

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
PY
