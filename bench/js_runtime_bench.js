// Speed of the JavaScript runtime object (src/js_backend/runtime/rt.js) under node: time per
// item of each workload at sizes ten times apart, and the ratio of the larger size's time per
// item to the smaller's (flat means about 1). The whole run uses a host stack of 256 KiB, a
// fraction of node's default, so a workload that recursed on the host stack would fail here.
// Workloads that keep a million cells alive spend much of their time in the collector, whose
// cost depends on the machine's load: judge the ratios over a few runs.
//   node bench/js_runtime_bench.js
"use strict";
const path = require("path");
const fs = require("fs");
const STACK_KB = 256;
if (!process.execArgv.some((a) => a.startsWith("--stack-size"))) {
  const r = require("child_process").spawnSync(process.execPath, ["--stack-size=" + STACK_KB, "--expose-gc", __filename], {stdio: "inherit"});
  process.exit(r.status === null ? 1 : r.status);
}

const text = fs.readFileSync(path.join(__dirname, "..", "src", "js_backend", "runtime", "rt.js"), "utf8");
// Error texts are never printed here: any key gives a function that names it.
const RT = new Function("ZORV_E", "CONS", "CDISP", "LISTLIKE", text + "\nreturn RT;")(
  new Proxy({}, {get: (t, k) => (...a) => "error: " + String(k) + " " + a.join(" ")}),
  {S: [{tn: "N", tp: [], at: [{c: "N", a: []}]}]}, {}, {});

// The best of five timed runs after one warm-up; `setup` (untimed) gives the run, and the
// heap is collected before each, so that no run pays for the garbage of the one before.
function time(setup) {
  setup()();
  let best = Infinity;
  for (let i = 0; i < 5; i++) {
    const fn = setup();
    global.gc();
    const t0 = process.hrtime.bigint();
    fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t0));
  }
  return best;
}
// make(n) gives the setup of a run over n items.
function row(name, sizes, make) {
  const per = sizes.map((n) => time(make(n)) / n);
  const cells = sizes.map((n, i) => `${n.toExponential(0)}: ${per[i].toFixed(1)} ns`).join("   ");
  const ratio = (per[per.length - 1] / per[0]).toFixed(2);
  console.log(`${name.padEnd(34)} ${cells}   ratio ${ratio}`);
}

const thunk = (th) => ({th, m: false, v: undefined});
const cons = (h, t) => ({$: "::", _0: h, _1: t});

console.log(`js runtime bench (node ${process.version}, stack ${STACK_KB} KiB): time per item`);
row("RT.f on values", [1e6, 1e7], (n) => {
  const xs = [1n, "s", 2.5, {$: "Just", _0: 1n}];
  const memo = {th: null, m: true, v: 3n};
  return () => () => { let s = 0; for (let i = 0; i < n; i++) { if (RT.f(xs[i & 3]) !== undefined) s++; if (RT.f(memo) === 3n) s++; } return s; };
});
row("forcing a chain of step thunks", [1e5, 1e6], (n) => () => {
  const cells = new Array(n + 1);
  cells[n] = thunk(() => 0);
  for (let i = n - 1; i >= 0; i--) { const next = i + 1; cells[i] = thunk(() => ({fs: cells[next], fk: (v) => v + 1})); }
  return () => { if (RT.f(cells[0]) !== n) throw new Error("wrong chain value"); };
});
row("RT.tramp bounces", [1e6, 1e7], (n) => () => () => {
  let even, odd;
  even = (k) => (k === 0 ? true : {bnc: odd, ba: [k - 1]});
  odd = (k) => (k === 0 ? false : {bnc: even, ba: [k - 1]});
  RT.tramp(even(n));
});
row("RT.run of input-output nodes", [1e5, 1e6], (n) => () => () => {
  let count = 0;
  const go = (k) => (k === 0 ? count : RT.bind({io: () => { count++; return k; }}, (x) => go(x - 1)));
  if (RT.run(go(n)) !== n) throw new Error("wrong run value");
});
row("RT.handle of operations", [1e5, 1e6], (n) => () => () => {
  const go = (k) => (k === 0 ? 0 : RT.bind(RT.perform("St", "get", []), (x) => go(k - 1)));
  RT.handle(go(n), [{eff: "St", op: "get", fn: (a, r) => r.q(1)}], null);
});
row("showTyped of a list of Int", [1e4, 1e5, 1e6], (n) => {
  let l = {$: "Nil"};
  for (let i = n - 1; i >= 0; i--) l = cons(BigInt(i), l);
  return () => () => RT.showTyped({c: "List", a: [{c: "Int", a: []}]}, l);
});
row("showTyped of a unary number", [1e4, 1e5], (n) => {
  let v = {$: "Z"};
  for (let i = 0; i < n; i++) v = {$: "S", _0: v};
  return () => () => RT.showTyped({c: "N", a: []}, v);
});
