// Computations: bind, run, once, loops, catch and the handler engine.
const E = ZORV_E;

{
  const log = [];
  const c = seq(io(() => { log.push("a"); return 1n; }), (x) => seq(io(() => { log.push("b"); return x + 1n; }), (y) => y * 10n));
  eq("building performs nothing", log, []);
  eq("run performs in order", [RT.run(c), log], [20n, ["a", "b"]]);
  eq("isEff", [RT.isEff(c), RT.isEff(P("E", "op")), RT.isEff({rsm: {}, v: 1}), RT.isEff(5n), RT.isEff(RT.concurCancel)], [true, true, true, false, false]);
  let called = false;
  eq("bind of the cancellation marker", RT.bind(RT.concurCancel, () => { called = true; }) === RT.concurCancel && !called, true);
  eq("run handles Mut at the top", RT.run(seq(P("Mut", "newRef", 1n), (r) => seq(P("Mut", "writeRef", r, 7n), () => P("Mut", "readRef", r)))), 7n);
  eq("unhandled operation at the top", thrown(() => RT.run(P("Ask", "ask"))), "zorvPerform");
  eq("resume node at the top", thrown(() => RT.run({rsm: {}, v: 1})).startsWith("error[E0100]: internal: a captured `resume` escaped"), true);
}

{
  let n = 0;
  const once = RT.once(io(() => ++n));
  eq("once performs its effect once", [RT.run(seq(once, (a) => seq(once, (b) => [a, b]))), n], [[1, 1], 1]);
  eq("once of a value", RT.once(5n), 5n);
}

{
  // A counter loop of 100,000 turns through a reference, and a list walk with pure and effectful bodies.
  const r = {ref: 0};
  const c = RT.loopWhile(() => io(() => RT.B(r.ref < 100000)), () => io(() => { r.ref++; return RT.unit; }));
  eq("loopWhile", [RT.run(c).$, r.ref], ["Unit", 100000]);
  const pureTurns = {ref: 0};
  const w = RT.loopWhile(() => (pureTurns.ref < 3 ? RT.B(true) : io(() => RT.B(false))), () => { pureTurns.ref++; return RT.unit; });
  eq("loopWhile with pure turns", [RT.run(w).$, pureTurns.ref], ["Unit", 3]);
  const big = [];
  for (let i = 0; i < 100000; i++) big.push(BigInt(i));
  let sum = 0n;
  eq("loopForList pure body", [RT.run(RT.loopForList(list(...big), (x) => { sum += x; return RT.unit; })).$, sum], ["Unit", 4999950000n]);
  const seen = [];
  RT.run(RT.loopForList(list(1n, thunk(() => 2n)), (x) => io(() => seen.push(x))));
  eq("loopForList effectful body", seen, [1n, 2n]);
}

{
  eq("catch returns Ok", RT.catchThrow(() => seq(io(() => 1n), (x) => x + 1n)), {$: "Ok", _0: 2n});
  const log = [];
  eq("catch drops the rest after a throw",
     RT.catchThrow(() => seq(P("Throw", "throw", "bad"), () => { log.push("after"); return 1n; })), {$: "Error", _0: "bad"});
  eq("nothing ran after the throw", log, []);
  eq("a throw raised as an exception", RT.catchThrow(() => { throw {zorvPerform: true, eff: "Throw", op: "throw", args: ["x"]}; }), {$: "Error", _0: "x"});
  // Another effect's operation leaves the catch, which goes on under an enclosing handler.
  eq("other operations reach no handler when run alone", thrown(() => RT.run(RT.catchThrow(() => P("Ask", "ask")))), "zorvPerform");
  eq("other operations reach the enclosing handler",
     RT.handle(RT.catchThrow(() => seq(P("Ask", "ask"), (x) => x + 1n)),
               [{eff: "Ask", op: "ask", fn: (a, k) => k(41n)}], null),
     {$: "Ok", _0: 42n});
  eq("panics are not caught", thrown(() => RT.catchThrow(() => RT.panic("p"))), "p");
}

// Handlers. clause(eff, op, fn): fn(args, resume).
const clause = (eff, op, fn) => ({eff, op, fn});
{
  const body = seq(P("St", "get"), (x) => seq(P("St", "get"), (y) => x + y));
  eq("sequenced resume", RT.handle(body, [clause("St", "get", (a, k) => k.q(10n))], null), 20n);
  eq("first-class resume", RT.handle(body, [clause("St", "get", (a, k) => k(10n))], null), 20n);
  // Clause code after resume runs once the body and the value clause are done, innermost first.
  eq("clause continuations and value clause",
     RT.handle(body, [clause("St", "get", (a, k) => seq(k.q(10n), (r) => r + 1n))], (v) => v * 2n), 42n);
  eq("an abortive clause", RT.handle(body, [clause("St", "get", () => "stop")], (v) => "never"), "stop");
  eq("arguments reach the clause", RT.handle(P("Log", "say", "a", "b"), [clause("Log", "say", (a, k) => a.join("+"))], null), "a+b");
  eq("resume twice, first-class", thrown(() => RT.handle(P("E", "op"), [clause("E", "op", (a, k) => { k(1n); return k(2n); })], null)), "zorvResumeTwice");
  eq("resume twice, sequenced", thrown(() => RT.handle(P("E", "op"), [clause("E", "op", (a, k) => seq(k.q(1n), () => k.q(2n)))], null)), "zorvResumeTwice");
  // Input and output inside a handled body come out as nodes and run at the top.
  const log = [];
  const withIo = seq(io(() => log.push("io")), () => seq(P("St", "get"), (x) => x));
  eq("io inside a handled body", [RT.run(RT.handle(withIo, [clause("St", "get", (a, k) => k.q(3n))], null)), log], [3n, ["io"]]);
  // An inner handler forwards what it does not handle; the outer one resumes it.
  const inner = RT.handle(seq(P("Ask", "ask"), (x) => seq(P("St", "get"), (y) => x * y)), [clause("St", "get", (a, k) => k.q(5n))], null);
  eq("forwarded to the outer handler", RT.handle(inner, [clause("Ask", "ask", (a, k) => k.q(7n))], null), 35n);
  // The first-class resume of an inner handler meets an operation only the outer one handles:
  // the outer handler, running, answers it there, and the clause goes on with the value.
  const inner2 = () => RT.handle(seq(P("St", "get"), (y) => seq(P("Ask", "ask"), (x) => x + y)), [clause("St", "get", (a, k) => k(1n) * 10n)], null);
  eq("answered past a first-class resume", RT.handleT(inner2, [clause("Ask", "ask", (a, k) => k.q(2n))], null), 30n);
  eq("unhandled past a first-class resume", thrown(inner2), "zorvPerform");
  // Deep handlers: 100,000 operations in one body.
  let n = 0;
  const many = RT.loopWhile(() => io(() => RT.B(n < 100000)), () => seq(P("Tick", "tick"), () => { n++; return RT.unit; }));
  let ticks = 0;
  eq("many operations", [RT.run(RT.handle(many, [clause("Tick", "tick", (a, k) => { ticks++; return k.q(RT.unit); })], null)).$, ticks], ["Unit", 100000]);
}
