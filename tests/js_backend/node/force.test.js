// The force engine, trampolines and the step budget.
const E = ZORV_E;

// A chain of 100,000 cells, each forcing the next through a step: constant host stack.
{
  const N = 100000;
  const cells = [];
  for (let i = 0; i <= N; i++) {
    const j = i;
    cells.push(thunk(j === N ? () => 0n : () => ({fs: cells[j + 1], fk: (v) => v + 1n})));
  }
  eq("step chain", RT.f(cells[0]), BigInt(N));
  eq("every cell memoised", cells.every((c) => c.m === true && c.th === null), true);
  eq("memoised read", [RT.f(cells[5]), RT.f(cells[N])], [BigInt(N - 5), 0n]);
}

// Nested steps inside one cell, and a step continuation that returns another step.
{
  const a = thunk(() => 2n), b = thunk(() => 3n);
  const c = thunk(() => ({fs: a, fk: (x) => ({fs: b, fk: (y) => x * y})}));
  eq("step continuing with a step", RT.f(c), 6n);
  eq("non-thunk values pass through", [RT.f(5n), RT.f("s"), RT.f(null), RT.f(undefined), RT.f(RT.unit).$], [5n, "s", null, undefined, "Unit"]);
}

// Reading a cell during its own computation panics with its name; the cell is restored.
{
  let first = true;
  const c = thunk(function () {
    if (first) { first = false; return RT.f(c); }
    return 5n;
  }, "x");
  eq("self read names the binding", thrown(() => RT.f(c)), E.self_read_runtime("x"));
  eq("restored cell recomputes", RT.f(c), 5n);
  const d = thunk(() => ({fs: d, fk: (v) => v}));
  eq("self read through a step, unnamed", thrown(() => RT.f(d)), E.self_read_runtime_value);
  eq("still live after the failure", d.m === false && typeof d.th === "function", true);
  // A failure deep in a chain leaves every pending cell as it was.
  let boom = true;
  const leaf = thunk(() => { if (boom) RT.panic("late"); return 1n; });
  const mid = thunk(() => ({fs: leaf, fk: (v) => v + 1n}));
  const top = thunk(() => ({fs: mid, fk: (v) => v + 1n}));
  eq("failure propagates", thrown(() => RT.f(top)), "late");
  boom = false;
  eq("retry after failure", RT.f(top), 3n);
}

// Mutual tail calls through bounces: 10^6 bounces in constant stack.
{
  let evenK, oddK;
  evenK = (n) => (n === 0 ? RT.B(true) : {bnc: oddK, ba: [n - 1]});
  oddK = (n) => (n === 0 ? RT.B(false) : {bnc: evenK, ba: [n - 1]});
  eq("tramp", RT.tramp(evenK(1000001)).$, "False");
  const add3 = (a) => (b) => (c) => a + b + c;
  eq("ap curries", RT.ap(add3, [1, 2, 3]), 6);
}

// The budget: unarmed it only resets; armed it throws its marker.
{
  RT.b = 1;
  RT.bud();
  eq("unarmed bud resets", RT.b, 0x3fffffff);
  RT.arm(1000);
  const loop = (n) => ({bnc: loop, ba: [n + 1]});
  eq("armed budget stops a divergent loop", thrown(() => RT.tramp(loop(0))), "zorvBudget");
  RT.arm(0);
  eq("disarmed", RT.b, 0x3fffffff);
}
