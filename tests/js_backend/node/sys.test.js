// System operations on the node host, inside the scratch directory named by ZT.
const E = ZORV_E;
const nfs = require("fs");
const dir = process.env.ZT;
const p = (n) => dir + "/" + n;
const sys = (name, ...args) => RT.sys(name, args);
const Ok = (v) => ({$: "Ok", _0: v});
const Err = (t) => ({$: "Error", _0: t});
const U = RT.unit;

eq("write, append, read", [sys("writeFile", p("a.txt"), "x\u00e9"), sys("appendFile", p("a.txt"), "\ny"), sys("readFile", p("a.txt"))],
   [Ok(U), Ok(U), Ok("x\u00e9\ny")]);
eq("a lone surrogate is written as its own bytes", [sys("writeFile", p("s.txt"), "\uD800"), [...nfs.readFileSync(p("s.txt"))]], [Ok(U), [0xed, 0xa0, 0x80]]);
eq("errors become tags", [sys("readFile", p("missing")), sys("readFile", dir), sys("createDir", dir), sys("removeDir", p("a.txt")), sys("fileSize", p("missing"))],
   [Err("NotFound"), Err("NotAFile"), Err("AlreadyExists"), Err("NotAFile"), Err("NotFound")]);
eq("predicates", [sys("exists", p("a.txt")).$, sys("isFile", p("a.txt")).$, sys("isDir", p("a.txt")).$, sys("isDir", dir).$, sys("exists", p("missing")).$],
   ["True", "True", "False", "True", "False"]);
eq("fileSize", sys("fileSize", p("a.txt")), Ok(5));

// Bytes: a round trip, and a value out of range that writes nothing.
nfs.writeFileSync(p("bin"), Buffer.from([0, 255, 10]));
const bytes = sys("readBytes", p("bin"));
eq("readBytes", fromList(bytes._0), [0, 255, 10]);
eq("writeBytes round trip", [sys("writeBytes", p("bin2"), bytes._0), [...nfs.readFileSync(p("bin2"))]], [Ok(U), [0, 255, 10]]);
eq("writeBytes 256 panics", thrown(() => sys("writeBytes", p("bin"), list(1, thunk(() => 256)))), E.byte_out_of_range(256));
eq("and leaves the file untouched", [...nfs.readFileSync(p("bin"))], [0, 255, 10]);
eq("a marker raised while forcing an argument goes on", thrown(() => sys("runProcess", "true", thunk(() => { throw {zorvBudget: true}; }))), "zorvBudget");

// Directories.
eq("createDirAll, also over an existing path", [sys("createDirAll", p("d/e/f")), sys("createDirAll", p("d/e")), sys("createDirAll", p("a.txt")), sys("isDir", p("d/e/f")).$],
   [Ok(U), Ok(U), Ok(U), "True"]);
for (const n of ["b", "a", "\u{10000}", "\uE000"]) nfs.writeFileSync(p("d/" + n), "");
eq("listDir sorted by code point", fromList(sys("listDir", p("d"))._0), ["a", "b", "e", "\uE000", "\u{10000}"]);
// removeDirAll unlinks a link to an outside directory and keeps what it points to.
nfs.mkdirSync(p("outside"));
nfs.writeFileSync(p("outside/keep"), "k");
nfs.symlinkSync(p("outside"), p("d/e/link"));
eq("removeDirAll", [sys("removeDirAll", p("d")), nfs.existsSync(p("d")), nfs.readFileSync(p("outside/keep"), "utf8")], [Ok(U), false, "k"]);
eq("removeDirAll of a missing path", sys("removeDirAll", p("d")), Ok(U));
eq("rename and copy", [sys("rename", p("a.txt"), p("b.txt")), sys("copyFile", p("b.txt"), p("c.txt")), sys("readFile", p("c.txt")), sys("removeFile", p("b.txt")), sys("exists", p("b.txt")).$],
   [Ok(U), Ok(U), Ok("x\u00e9\ny"), Ok(U), "False"]);

// Handles.
nfs.writeFileSync(p("keep.txt"), "one\ntwo");
eq("openFile with another mode keeps the file", [sys("openFile", p("keep.txt"), "x"), nfs.readFileSync(p("keep.txt"), "utf8")], [Err("unsupported:openFile"), "one\ntwo"]);
const h = sys("openFile", p("keep.txt"), "r")._0;
eq("first handle", h, 1);
eq("hGetLine", [sys("hGetLine", h), sys("hGetLine", h), sys("hGetLine", h), sys("hPutStr", h, "no")], [Ok("one"), Ok("two"), Err("EOF"), Err("IOError")]);
eq("hClose forgets", [sys("hClose", h), sys("hGetLine", h)], [U, Err("IOError")]);
const w = sys("openFile", p("w.txt"), "w")._0;
eq("write handle", [sys("hPutStr", w, "hi "), sys("hPutStr", w, "there"), sys("hClose", w), nfs.readFileSync(p("w.txt"), "utf8")], [Ok(U), Ok(U), U, "hi there"]);
const ap = sys("openFile", p("w.txt"), "a")._0;
eq("append handle", [sys("hPutStr", ap, "!"), sys("hClose", ap), nfs.readFileSync(p("w.txt"), "utf8")], [Ok(U), U, "hi there!"]);
eq("open a directory for reading", sys("openFile", dir, "r"), Err("NotAFile"));

// Processes, environment, temporary names, clocks.
eq("runProcess", sys("runProcess", "sh", list("-c", "printf out; printf err >&2; exit 3")), {$: "Pair", _0: "out", _1: {$: "Pair", _0: "err", _1: 3}});
eq("runProcess passes arguments without a shell", sys("runProcess", "printf", list("%s|", "a b", "$HOME"))._0, "a b|$HOME|");
eq("killed by a signal", sys("runProcess", "sh", list("-c", "kill -9 $$"))._1._1, 137);
eq("could not run", sys("runProcess", "/no/such/program", list()), {$: "Pair", _0: "", _1: {$: "Pair", _0: "could not run: /no/such/program", _1: 127}});
const big = sys("runProcess", "head", list("-c", "3000000", "/dev/zero"));
eq("output beyond a megabyte", big._0.length, 3000000);
eq("lookupEnv", [sys("lookupEnv", "ZT"), sys("lookupEnv", "ZORV_SURELY_UNSET").$], [{$: "Just", _0: dir}, "Nothing"]);
eq("currentDir", sys("currentDir"), process.cwd());
const tf = sys("mkTempFile")._0, td = sys("mkTempDir")._0;
eq("temporary names", [/\/zorv[^/]*\.tmp$/.test(tf), nfs.statSync(tf).size, /\/zorv[^/]*$/.test(td), nfs.statSync(td).isDirectory()], [true, 0, true, true]);
nfs.unlinkSync(tf);
nfs.rmdirSync(td);
const t0 = sys("monotonicNanos");
sys("sleep", 30n);
eq("sleep blocks", sys("monotonicNanos") - t0 >= 30000000n, true);
eq("clocks are BigInts", [typeof sys("nowUnixNanos"), sys("nowUnixNanos") % 1000000n], ["bigint", 0n]);
eq("pure and unknown", [sys("pure", 5n), sys("frobnicate")], [5n, Err("unsupported:frobnicate")]);
