// Helpers of the node test bodies: comparisons that report every failure, and builders of
// computations in the generated code's conventions.
const failures = [];
const show = (x) =>
  typeof x === "bigint" ? x + "n" : typeof x === "function" ? "<fn>" :
  JSON.stringify(x, (k, v) => (typeof v === "bigint" ? v + "n" : typeof v === "function" ? "<fn>" : v));
function eq(name, got, want) {
  if (show(got) !== show(want)) failures.push(name + ": got " + show(got) + ", want " + show(want));
}
// The message (or marker key) of what fn throws, or "no exception".
function thrown(fn) {
  try {
    fn();
    return "no exception";
  } catch (e) {
    if (e && e.zorvPanic) return e.message;
    if (e && typeof e === "object") return Object.keys(e).filter((k) => k.startsWith("zorv") || k === "__concurForeign")[0] || String(e);
    return String(e);
  }
}
function done() {
  for (const f of failures) console.log("FAIL " + f);
  if (failures.length) process.exitCode = 1;
  else console.log("all passed");
}
const P = (eff, op, ...args) => RT.perform(eff, op, args);
const seq = (m, g) => RT.bind(m, g);
const io = (fn) => ({io: fn});
const list = (...xs) => xs.reduceRight((t, h) => ({$: "::", _0: h, _1: t}), {$: "Nil"});
const fromList = (l) => { const a = []; for (l = RT.f(l); l.$ === "::"; l = RT.f(l._1)) a.push(RT.f(l._0)); return a; };
const thunk = (fn, nm) => (nm === undefined ? {th: fn, m: false, v: undefined} : {th: fn, m: false, v: undefined, nm});
