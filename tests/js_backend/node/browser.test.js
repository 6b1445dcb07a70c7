// A browser host: a fresh context without `process`, `require` or `Buffer`, with or without
// the host hooks zorvEmit and zorvSys.
const vm = require("vm");
const frame = require("fs").readFileSync(process.env.ZPRELUDE, "utf8") + require("fs").readFileSync(process.env.ZRT, "utf8");
function browser(globals, body) {
  const ctx = vm.createContext(Object.assign({}, globals));
  return [vm.runInContext(frame + "\n" + body, ctx), ctx];
}
{
  const [r] = browser({}, `
    const a = RT.runMain(RT.putStr("ab"), null);
    [RT.print("line"), RT.runMain({$: "Just", _0: 3n}, {c: "Maybe", a: [{c: "Int", a: []}]}), RT.wtf8("\\uD800") === "\\uD800"]`);
  eq("out keeps the text without a node stream", [r[1], r[2]], ["abline\nJust 3\n", true]);
}
{
  const emitted = [];
  const [r] = browser({zorvEmit: (s) => emitted.push(s)}, `
    RT.putStr("a"); RT.print("b");
    RT.runMain({io: () => "text"}, {c: "$Comp", a: [{c: "String", a: []}]})`);
  eq("zorvEmit streams and out stays empty", [emitted, r], [["a", "b\n", "text\n"], ""]);
}
{
  const [r, ctx] = browser({}, `
    const caught = (() => { try { RT.readLine(); return "read"; } catch (e) { return RT.guardCatch(e); } })();
    [caught, RT.sys("readFile", ["/etc/passwd"]), RT.sys("exists", ["/"]).$, RT.sys("runProcess", ["ls", {$: "Nil"}]),
     /^[0-9]+$/.test(String(RT.sys("monotonicNanos", []))), RT.sys("sleep", [5]).$]`);
  eq("readLine asks the host for input", [r[0], ctx.zorvNeedStdin], [ZORV_E.no_stdin + "\n", true]);
  eq("no file system", [r[1], r[2], r[3], r[4], r[5]],
     [{$: "Error", _0: "unavailable in the browser (no OS filesystem/process)"}, "False",
      {$: "Pair", _0: "", _1: {$: "Pair", _0: "unavailable in the browser (no subprocess)", _1: 127}}, true, "Error"]);
}
{
  const calls = [];
  const [r] = browser({zorvSys: (name, args) => { calls.push(name); return {$: "Ok", _0: args[0]}; }}, `RT.sys("readFile", ["p"])`);
  eq("zorvSys answers", [r, calls], [{$: "Ok", _0: "p"}, ["readFile"]]);
}
{
  const [r] = browser({console: {log: () => {}}}, `
    RT.print("before");
    const deep = (n) => n === 0 ? 0 : 1 + deep(n - 1);
    [(() => { try { return deep(1e7); } catch (e) { return RT.guardCatch(e); } })(),
     (() => { try { RT.ediv(1n, 0n); } catch (e) { return RT.guardCatch(e); } })()]`);
  eq("errors come back in the text", r, ["before\n" + ZORV_E.max_depth_compiled_browser + "\n", "before\n" + ZORV_E.division_by_zero + "\n"]);
}
