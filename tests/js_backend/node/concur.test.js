// The Mut and Concur drivers and brackets.
const E = ZORV_E;
const C = (op, ...args) => RT.perform("Concur", op, args);
const clause = (eff, op, fn) => ({eff, op, fn});
const STOP = {$: "Reply,Stop"};
const go = (v) => ({$: "Reply,Go", _0: v});

{
  const prog = () => seq(P("Mut", "newRef", 1n), (r) =>
    seq(RT.runConcur(() => seq(C("spawn", () => P("Mut", "writeRef", r, 5n)), () => C("__yield"))), () => P("Mut", "readRef", r)));
  eq("Mut inside a fibre of a run nested in a region", RT.runMut(prog), 5n);
  const arr = () => seq(P("Mut", "newArr", 3, 0), (a) => seq(P("Mut", "setArr", a, 2, 9), () =>
    seq(P("Mut", "swapArr", a, 0, 2), () => seq(P("Mut", "freeze", a), (f) => seq(P("Mut", "lenArr", a), (n) => [f.A, n])))));
  eq("array operations", RT.runMut(arr), [[9, 0, 0], 3]);
  eq("a region forwards foreign operations", RT.handle(RT.runMut(() => seq(P("Ask", "ask"), (x) => x + 1n)), [clause("Ask", "ask", (a, k) => k.q(1n))], null), 2n);
}

{
  const log = [];
  const say = (s) => io(() => { log.push(s); return RT.unit; });
  eq("plain value", RT.runConcur(() => 3n), 3n);
  // The child starts before the parent continues; yields alternate strictly.
  RT.run(RT.runConcur(() => seq(C("spawn", () => seq(say("c1"), () => seq(C("__yield"), () => say("c2")))), () =>
    seq(say("m1"), () => seq(C("__yield"), () => say("m2"))))));
  eq("scheduling order", log, ["c1", "m1", "c2", "m2"]);
  // Awaiting a fibre that failed (before the await) replies Stop; a finished one replies Go.
  const failed = RT.runConcur(() => seq(C("spawn", () => P("Throw", "throw", "boom")), (h) =>
    seq(C("__yield"), () => C("__await", h))));
  eq("await of a failed fibre", failed, STOP);
  const finished = RT.runConcur(() => seq(C("spawn", () => 4n), (h) => seq(C("__yield"), () => C("__await", h))));
  eq("await of a finished fibre", finished, go(4n));
  eq("await of a pending fibre", RT.runConcur(() => seq(C("spawn", () => seq(C("__yield"), () => 8n)), (h) => C("__await", h))), go(8n));
  eq("a made-up fibre", thrown(() => RT.runConcur(() => C("__await", {$: "Fiber,MkFiber", _0: 9n}))), E.concur_bad_fiber);
  eq("main throws: a Throw node for an enclosing catch", RT.catchThrow(() => RT.runConcur(() => P("Throw", "throw", "m"))), {$: "Error", _0: "m"});
  // Awaiting a child that fails later, outside any group: nobody wakes the main fibre.
  eq("deadlock", thrown(() => RT.runConcur(() => seq(C("spawn", () => seq(C("__yield"), () => P("Throw", "throw", "x"))), (h) => C("__await", h)))),
     E.concur_deadlock);
}

{
  // A failing child cancels its siblings; the group answers Error with the first failure.
  const log = [];
  const waiter = () => seq(C("__yield"), (r) => (r.$ === "Reply,Stop" ? (log.push("stopped"), RT.concurCancel) : waiter()));
  const failing = () => seq(C("__yield"), () => P("Throw", "throw", "bad"));
  const body = (g) => seq(C("spawnIn", g, waiter), () => seq(C("spawnIn", g, failing), () => "body"));
  eq("failing child", RT.runConcur(() => C("runGroup", body)), go({$: "Error", _0: "bad"}));
  eq("sibling got Stop", log, ["stopped"]);
  const fine = (g) => seq(C("spawnIn", g, () => 1n), () => "body");
  eq("group success", RT.runConcur(() => C("runGroup", fine)), go({$: "Ok", _0: "body"}));
  eq("cancelled body gives unit", RT.runConcur(() => C("runGroup", () => RT.concurCancel)), go({$: "Ok", _0: RT.unit}));
  // firstOf: the most recently spawned finished member wins, the others are cancelled.
  const race = (g) => seq(C("spawnIn", g, () => "a"), () => seq(C("spawnIn", g, () => "b"), () =>
    seq(C("spawnIn", g, waiter), () => seq(C("__yield"), () => C("firstOf", g)))));
  eq("firstOf", RT.runConcur(() => C("runGroup", race)), go({$: "Ok", _0: go("b")}));
  const late = (g) => seq(C("spawnIn", g, () => seq(C("__yield"), () => "slow")), () => C("firstOf", g));
  eq("firstOf waits", RT.runConcur(() => C("runGroup", late)), go({$: "Ok", _0: go("slow")}));
}

{
  // A foreign operation of a fibre is handled outside and resumed: the same run goes on,
  // and a later await still finds the other fibre.
  const prog = RT.runConcur(() => seq(C("spawn", () => seq(P("Ask", "ask"), (x) => x * 2n)), (h1) =>
    seq(C("spawn", () => 7n), (h2) => seq(C("__await", h1), (r1) => seq(C("__await", h2), (r2) => [r1, r2])))));
  eq("foreign operation handled outside", RT.handle(prog, [clause("Ask", "ask", (a, k) => k.q(21n))], null), [go(42n), go(7n)]);
}

{
  // Brackets release exactly once on every exit.
  let log = [];
  const acq = () => io(() => { log.push("acq"); return "R"; });
  const rel = (r) => io(() => { log.push("rel " + r); return RT.unit; });
  const cases = [
    ["value", () => RT.run(RT.bracket(acq, rel, (r) => io(() => r + "!"))), "R!"],
    ["panic in use", () => thrown(() => RT.run(RT.bracket(acq, rel, () => io(() => RT.panic("p"))))), "p"],
    ["throw in use", () => RT.catchThrow(() => RT.bracket(acq, rel, () => P("Throw", "throw", "t"))), {$: "Error", _0: "t"}],
    ["cancelled use", () => RT.runConcur(() => C("runGroup", () => RT.bracket(acq, rel, () => RT.concurCancel))), go({$: "Ok", _0: RT.unit})],
    ["operation handled outside", () => RT.run(RT.handle(RT.bracket(acq, rel, () => seq(P("Ask", "ask"), (x) => x)), [clause("Ask", "ask", (a, k) => k.q("v"))], null)), "v"],
  ];
  for (const [name, fn, want] of cases) {
    log = [];
    eq("bracket: " + name, [fn(), log], [want, ["acq", "rel R"]]);
  }
  log = [];
  eq("panic in acquire runs no release", [thrown(() => RT.run(RT.bracket(() => io(() => RT.panic("a")), rel, () => 1n))), log], ["a", []]);
  log = [];
  eq("panic in release replaces the use's", thrown(() => RT.run(RT.bracket(acq, () => io(() => RT.panic("r")), () => io(() => RT.panic("u"))))), "r");
}
