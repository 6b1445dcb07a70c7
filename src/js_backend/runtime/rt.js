
// The runtime object of a generated program: value helpers, the force engine, the step
// budget, effects and handlers, the Mut/Concur/bracket drivers, host System operations, the
// typed printer, runMain and guardCatch. Pending work lives on heap stacks, never on the
// host's call stack.
const RT = (() => {
"use strict";
const G = typeof globalThis !== "undefined" ? globalThis : {};
// The node host. Its stream objects are never touched when `fs` can write by descriptor:
// creating them would put a piped descriptor in non-blocking mode.
const HOSTP = typeof process === "object" && process !== null && "stdout" in process ? process : null;
const req = (m) => {
  try {
    if (typeof require === "function") return require(m);
    if (HOSTP && typeof HOSTP.getBuiltinModule === "function") return HOSTP.getBuiltinModule(m);
  } catch (e) { /* no such module on this host */ }
  return null;
};
const fs = HOSTP ? req("fs") : null;
const NODE = HOSTP !== null;
const EMIT = typeof zorvEmit === "function" ? zorvEmit : null;
const HASBUF = typeof Buffer === "function";
// A whole program under node first runs on the main thread, whose stack is small: the worker
// thread with the large stack costs as much time as a short program takes. The run stays
// there while it does nothing the outside sees: before it reads input, touches the system,
// reads a clock, sleeps or writes more output than the trial buffer holds, and when it runs
// out of stack, it is dropped (its output was only buffered) and the program runs again from
// the start on the worker (`__zorvMoveOn`, set by the launcher on the main thread only).
const moveOn = typeof __zorvMoveOn === "function" ? __zorvMoveOn : null;
let trial = moveOn !== null;
const MOVE = {zorvMoveOn: true};
const TRIAL_OUT = 1 << 20;
function leaveTrial() {
  if (trial) throw MOVE;
}

// ---------------------------------------------------------------- shared values
const TRUE = {$: "True"}, FALSE = {$: "False"};
const LT = {$: "LT"}, EQ = {$: "EQ"}, GT = {$: "GT"};
const unit = {$: "Unit"}, NIL = {$: "Nil"}, NOTHING = {$: "Nothing"};
const STOP = {$: "Reply,Stop"};
const CANCEL = {cancel: true};
const BUDGET = {zorvBudget: true};
const BMAX = 0x3fffffff;
const M64 = (1n << 64n) - 1n;
// A list cell: its tag on the prototype, so that a cell holds its two fields only.
class Cons {
  constructor(h, t) {
    this._0 = h;
    this._1 = t;
  }
}
Cons.prototype.$ = "::";
const cons = (h, t) => new Cons(h, t);
// A list cell built into a cell of the same shape that nothing reaches any more (the
// generator proves it: the matched cell of an owned list, dead on the path).
function re(c, h, t) {
  c._0 = h;
  c._1 = t;
  return c;
}
// The hand-over of an argument: a caller stores the structure a worker walks in `R.h` and
// passes `HO` in its place, so that no argument slot of the call keeps its first cells alive;
// the worker takes it out (`take`) before anything else runs.
const HO = {zorvHandedOver: true};
function take() {
  const v = R.h;
  R.h = null;
  return v;
}
const just = (v) => ({$: "Just", _0: v});
const ok = (v) => ({$: "Ok", _0: v});
const err = (v) => ({$: "Error", _0: v});
const pair = (a, b) => ({$: "Pair", _0: a, _1: b});
const go = (v) => ({$: "Reply,Go", _0: v});
const B = (b) => (b ? TRUE : FALSE);
const SURR = /[\uD800-\uDFFF]/;

function panic(s) {
  const e = new Error(s);
  e.zorvPanic = true;
  throw e;
}
// The text of `panic s`: a library stop "E0100.<key>;slot=value;…" in the words of the
// catalogue, any other message as written; a last ";slot:=value" gives a value that runs to
// the end and may hold ";".
function stopParts(s) {
  const parts = [];
  for (let from = 0; ;) {
    const semi = s.indexOf(";", from), eq = s.indexOf("=", from);
    if (eq > from && (semi < 0 || eq < semi) && s[eq - 1] === ":") {
      parts.push(s.slice(from, eq - 1) + s.slice(eq));
      return parts;
    }
    parts.push(semi < 0 ? s.slice(from) : s.slice(from, semi));
    if (semi < 0) return parts;
    from = semi + 1;
  }
}
function stop(s) {
  const lib = ZORV_E.lib;
  if (lib && typeof s === "string" && s.startsWith("E0100.")) {
    const parts = stopParts(s.slice(6));
    if (Object.prototype.hasOwnProperty.call(lib, parts[0])) {
      const d = {};
      let ok = true;
      for (let i = 1; i < parts.length && ok; i++) {
        const eq = parts[i].indexOf("=");
        if (eq < 0) ok = false;
        else d[parts[i].slice(0, eq)] = parts[i].slice(eq + 1);
      }
      if (ok) return lib[parts[0]](d);
    }
  }
  return ZORV_E.panic(s);
}

// ---------------------------------------------------------------- output
// Standard output goes through one buffer written synchronously by descriptor, so nothing is
// lost when the process ends or crashes; it is flushed at 64 KiB and before anything that
// blocks, reads, exits or reports an error. Without node, text goes to zorvEmit or `out`.
const out = [];
let obuf = [], olen = 0;
let napCell = null;
function nap(ms) {
  try {
    if (napCell === null) napCell = new Int32Array(new SharedArrayBuffer(4));
    Atomics.wait(napCell, 0, 0, ms);
    return true;
  } catch (e) {
    return false;
  }
}
function writeAll(fd, buf) {
  if (!fs) {
    (fd === 2 ? HOSTP.stderr : HOSTP.stdout).write(buf);
    return;
  }
  let off = 0;
  while (off < buf.length) {
    try {
      off += fs.writeSync(fd, buf, off, buf.length - off);
    } catch (e) {
      if (e && e.code === "EAGAIN") { nap(1); continue; }
      return;  // a closed pipe: the output has nowhere to go
    }
  }
}
function flush() {
  if (olen === 0 && obuf.length === 0) return;
  const chunks = obuf;
  obuf = [];
  olen = 0;
  let acc = "";
  for (const c of chunks) {
    if (typeof c === "string") { acc += c; continue; }
    if (acc !== "") { writeAll(1, Buffer.from(acc, "utf8")); acc = ""; }
    writeAll(1, c);
  }
  if (acc !== "") writeAll(1, Buffer.from(acc, "utf8"));
}
function emitText(s) {
  if (EMIT !== null) { EMIT(s); return; }
  if (!NODE) { out.push(s); return; }
  const c = wtf8(s);
  obuf.push(c);
  olen += c.length;
  if (olen >= 65536 && (!trial || olen >= TRIAL_OUT)) { leaveTrial(); flush(); }
}
function writeErr(s) {
  flush();
  writeAll(2, HASBUF ? toBuf(s) : s);
}
function print(s) { emitText(s + "\n"); return unit; }
function putStr(s) { emitText(s); return unit; }

// Standard input is read in chunks up to the next line feed, so an interactive program gets
// each line as soon as it is typed.
let inBuf = null, inEof = false;
function readSome() {
  const chunk = Buffer.allocUnsafe(65536);
  for (;;) {
    try {
      const n = fs.readSync(0, chunk, 0, 65536, null);
      return n === 0 ? null : chunk.subarray(0, n);
    } catch (e) {
      if (e && e.code === "EAGAIN") { nap(2); continue; }
      return null;
    }
  }
}
// A line read ends before its line feed and before one carriage return just ahead of it.
function withoutCr(line) {
  return line.endsWith("\r") ? line.slice(0, -1) : line;
}
function readLine() {
  if (!NODE || !fs) {
    try { G.zorvNeedStdin = true; } catch (e) { /* a frozen global */ }
    panic(ZORV_E.no_stdin);
  }
  leaveTrial();
  flush();
  for (;;) {
    if (inBuf !== null) {
      const i = inBuf.indexOf(10);
      if (i >= 0) {
        const line = inBuf.toString("utf8", 0, i);
        inBuf = i + 1 < inBuf.length ? inBuf.subarray(i + 1) : null;
        return withoutCr(line);
      }
    }
    if (inEof) {
      if (inBuf === null) return "";
      const line = inBuf.toString("utf8");
      inBuf = null;
      return withoutCr(line);
    }
    const c = readSome();
    if (c === null) inEof = true;
    else inBuf = inBuf === null ? c : Buffer.concat([inBuf, c]);
  }
}

// ---------------------------------------------------------------- strings and characters
const chr = (c) => String.fromCodePoint(c);
const cw = (c) => (c > 0xffff ? 2 : 1);
// Code points: UTF-16 units less one for each surrogate pair. A look for a surrogate unit by
// hand costs less than a regular expression's call on the short texts most programs measure.
function slen(s) {
  const len = s.length;
  let i = 0;
  while (i < len && (s.charCodeAt(i) & 0xf800) !== 0xd800) i++;
  if (i === len) return len;
  let n = i;
  for (; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}
function shead(s) {
  if (s === "") panic(ZORV_E.string_head_empty);
  return s.codePointAt(0);
}
function stail(s) {
  if (s === "") panic(ZORV_E.string_tail_empty);
  return s.slice(cw(s.codePointAt(0)));
}
function chrCk(n) {
  if (n < 0 || n > 1114111) panic(ZORV_E.char_invalid_codepoint(n));
  return Number(n);
}
function strToList(s) {
  const cps = [];
  for (let i = 0; i < s.length;) {
    const c = s.codePointAt(i);
    cps.push(c);
    i += cw(c);
  }
  let l = NIL;
  for (let i = cps.length - 1; i >= 0; i--) l = cons(cps[i], l);
  return l;
}
function listToStr(l) {
  const parts = [];
  let cps = [];
  for (let c = force(l); c.$ === "::"; c = force(c._1)) {
    cps.push(force(c._0));
    if (cps.length === 4096) { parts.push(String.fromCodePoint.apply(null, cps)); cps = []; }
  }
  if (cps.length) parts.push(String.fromCodePoint.apply(null, cps));
  return parts.join("");
}
// Each code point in UTF-8, a lone surrogate as its own three bytes, for byte output.
function wtf8(s) {
  if (!HASBUF || !SURR.test(s)) return s;
  const bytes = [];
  for (let i = 0; i < s.length; i++) {
    let c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) { c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00); i++; }
    }
    if (c < 0x80) bytes.push(c);
    else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return Buffer.from(bytes);
}
// Strings order by code point (the order of their UTF-8 bytes). UTF-16 units give the same
// order unless a surrogate meets a unit of U+E000..U+FFFF, so only then the slow path.
function strCompare(a, b) {
  if (a === b) return 0;
  if (!SURR.test(a) && !SURR.test(b)) return a < b ? -1 : 1;
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  if (i > 0) {
    const p = a.charCodeAt(i - 1);
    if (p >= 0xd800 && p <= 0xdbff) i--;  // the first difference may lie inside a pair
  }
  let j = i;
  for (;;) {
    if (i >= a.length) return j >= b.length ? 0 : -1;
    if (j >= b.length) return 1;
    const x = a.codePointAt(i), y = b.codePointAt(j);
    if (x !== y) return x < y ? -1 : 1;
    i += cw(x);
    j += cw(y);
  }
}
const scmp = (a, b) => { const c = strCompare(a, b); return c < 0 ? LT : c === 0 ? EQ : GT; };
const slt = (a, b) => B(strCompare(a, b) < 0);
const sle = (a, b) => B(strCompare(a, b) <= 0);

// ---------------------------------------------------------------- numbers
const cmp = (a, b) => (a < b ? LT : a === b ? EQ : GT);
const DV = new DataView(new ArrayBuffer(8));
const POW5 = [1n];
function pow5(k) {
  while (POW5.length <= k) POW5.push(POW5[POW5.length - 1] * 5n);
  return POW5[k];
}
// The exact decimal digits of a positive finite double and the exponent of the first one.
function exactDigits(ax) {
  DV.setFloat64(0, ax);
  const hi = DV.getUint32(0), lo = DV.getUint32(4);
  const be = (hi >>> 20) & 0x7ff;
  let m = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let e2 = -1074;
  if (be !== 0) { m |= 1n << 52n; e2 = be - 1075; }
  const s = e2 >= 0 ? (m << BigInt(e2)).toString() : (m * pow5(-e2)).toString();
  return [s, e2 >= 0 ? s.length - 1 : s.length - 1 + e2];
}
// The digits s (first digit of exponent e) rounded to p digits, ties to even.
function roundDigits(s, e, p) {
  if (s.length <= p) return [s + "0".repeat(p - s.length), e];
  let kept = s.slice(0, p);
  const r = s.charCodeAt(p);
  let up = r > 53;
  if (r === 53) {
    let rest = false;
    for (let i = p + 1; i < s.length; i++) if (s.charCodeAt(i) !== 48) { rest = true; break; }
    up = rest || (kept.charCodeAt(p - 1) & 1) === 1;
  }
  if (!up) return [kept, e];
  let i = p - 1;
  while (i >= 0 && kept.charCodeAt(i) === 57) i--;
  if (i < 0) return ["1" + "0".repeat(p - 1), e + 1];
  return [kept.slice(0, i) + String.fromCharCode(kept.charCodeAt(i) + 1) + "0".repeat(p - 1 - i), e];
}
const stripZeros = (s) => s.replace(/0+$/, "");
// Six significant digits as C's %g, rounded on the 17-digit expansion: the interpreter's text.
function showDouble(x) {
  if (x !== x) return "nan";
  if (x === Infinity) return "inf";
  if (x === -Infinity) return "-inf";
  if (x === 0) return Object.is(x, -0) ? "-0" : "0";
  const neg = x < 0;
  const [s, e0] = exactDigits(neg ? -x : x);
  const [d17, e17] = roundDigits(s, e0, 17);
  const [m, e] = roundDigits(d17, e17, 6);
  let t;
  if (e < -4 || e >= 6) {
    const k = stripZeros(m);
    t = k[0] + (k.length > 1 ? "." + k.slice(1) : "") + (e < 0 ? "e-" : "e+") + (Math.abs(e) < 10 ? "0" : "") + Math.abs(e);
  } else if (e >= 0) {
    const frac = stripZeros(m.slice(e + 1));
    t = m.slice(0, e + 1) + (frac !== "" ? "." + frac : "");
  } else {
    t = "0." + "0".repeat(-e - 1) + stripZeros(m);
  }
  return neg ? "-" + t : t;
}
function doubleShortest(x) {
  if (x === 0) return "0:0";
  if (!isFinite(x)) return (x < 0 ? "-" : "") + (x !== x ? "nan" : "inf") + ":0";
  const neg = x < 0;
  const [s, e0] = exactDigits(neg ? -x : x);
  let d = null, e = 0;
  for (let p = 1; p <= 17; p++) {
    [d, e] = roundDigits(s, e0, p);
    if (Number(d[0] + "." + d.slice(1) + "e" + e) === (neg ? -x : x)) break;
  }
  return (neg ? "-" : "") + d + ":" + e;
}
// Text to double as the C library's strtod reads a whole literal: underscores removed,
// decimal, hexadecimal, inf and nan forms; undefined when the text is not one.
const BLANK = /^[ \t\n\f\r]+|[ \t\n\f\r]+$/g;
function readDoubleText(s) {
  const t = s.replace(BLANK, "").replace(/_/g, "");
  if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return Number(t);
  let m = /^([+-]?)0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?\d+))?$/.exec(t);
  if (m && (m[2] + (m[3] || "")).length > 0) {
    const f = m[3] || "";
    const mant = BigInt("0x" + (m[2] + f === "" ? "0" : m[2] + f));
    let e2 = BigInt(m[4] || "0") - BigInt(4 * f.length);
    let v;
    if (mant === 0n) v = 0;
    else if (e2 >= 0n) v = e2 > 4000n ? Infinity : Number(mant << e2);
    else v = -e2 > 4000n + BigInt(mant.toString(2).length) ? 0 : ratToDbl(mant, 1n << -e2);
    return m[1] === "-" ? -v : v;
  }
  if ((m = /^([+-]?)(inf|infinity)$/i.exec(t))) return m[1] === "-" ? -Infinity : Infinity;
  if (/^[+-]?nan(\([0-9A-Za-z_]*\))?$/i.test(t)) return NaN;
  return undefined;
}
function parseDouble(s) {
  const d = readDoubleText(s);
  return d === undefined ? 0 : d;
}
function readDouble(s) {
  const d = readDoubleText(s);
  return d !== undefined && isFinite(d) ? just(d) : NOTHING;
}
function readInt(s) {
  const t = s.replace(BLANK, "");
  return /^[+-]?[0-9]+$/.test(t) ? just(norm(BigInt(t))) : NOTHING;
}
// An Int (or Nat) is a Number while it is a safe integer (|x| < 2^53, never -0) and a BigInt
// beyond: one value, one representation, so === and the printer need no case of their own.
// Each operation works on two Numbers and falls back to BigInts when an operand or the
// result leaves the safe range.
const MAXS = 9007199254740991;
const MAXB = 9007199254740991n, MINB = -MAXB;
const norm = (x) => (x > MAXB || x < MINB ? x : Number(x));  // one comparison past 2^53
// A remainder computed on doubles, given back as a 32-bit integer when it is one (and never
// -0): the host then keeps it unboxed. A boxed number stored into a list cell costs the cell
// a 16-byte box, and the first one stored gives every later cell of that shape a box of its own.
const i32 = (r) => (r <= 2147483647 && r >= -2147483648 ? r | 0 : r + 0);
// A safe integer's BigInt read from its two 32-bit halves written into an 8-byte buffer: the
// host's BigInt(x) on a Number is a call into the engine's C++ several times dearer than the
// BigInt addition that follows it (a sum past 2^53 converts one Number at each step).
const BW = new Int32Array(2), BW64 = new BigInt64Array(BW.buffer);
const BHI = new Uint8Array(new Uint16Array([1]).buffer)[0];  // index of the high half
function bigOfNum(x) {
  if (!(x >= -MAXS && x <= MAXS && Math.floor(x) === x)) return BigInt(x);
  const hi = Math.floor(x / 4294967296);
  BW[1 - BHI] = x - hi * 4294967296;
  BW[BHI] = hi;
  return BW64[0];
}
const big = (x) => (typeof x === "bigint" ? x : typeof x === "number" ? bigOfNum(x) : bigOf(x));
// An operand that is no number: a computation where a value was expected is an operation
// that a function called after its handler returned handed on, which the code waiting for
// the function's value cannot bind.
function bigOf(x) {
  if (isNode(x)) throw {zorvResumeAwaited: true};
  return BigInt(x);
}
function add(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    const r = a + b;
    if (r >= -MAXS && r <= MAXS) return r;
  }
  return norm(big(a) + big(b));
}
function sub(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    const r = a - b;
    if (r >= -MAXS && r <= MAXS) return r;
  }
  return norm(big(a) - big(b));
}
function mul(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    const r = a * b;
    if (r >= -MAXS && r <= MAXS) return r + 0;  // never -0
  }
  return norm(big(a) * big(b));
}
const neg = (a) => (typeof a === "number" ? 0 - a : norm(-a));
const inc = (a) => (typeof a === "number" && a < MAXS ? a + 1 : norm(big(a) + 1n));
const dec = (a) => (typeof a === "number" && a > -MAXS ? a - 1 : norm(big(a) - 1n));
// mod (a * b + c) m in one step. A product beyond the safe range with 0 < m <= 2^32 is reduced
// on Numbers: a, b and c are first taken modulo m, then b is split into 16-bit halves so that
// every partial product stays below 2^49 and exact.
function mulAddMod(a, b, c, m) {
  if (typeof a === "number" && typeof b === "number" && typeof c === "number" && typeof m === "number") {
    const p = a * b;
    if (p >= -MAXS && p <= MAXS) {
      const s = p + c;
      if (s >= -MAXS && s <= MAXS && m !== 0) {
        const r = s % m;
        return i32(r < 0 ? r + (m < 0 ? -m : m) : r);
      }
    } else if (m > 0 && m <= 2147483648 && (m & (m - 1)) === 0) {
      // A power of two divides 2^32: the low 32 bits of the product and the sum decide.
      return (Math.imul(a, b) + (c | 0)) & (m - 1);
    } else if (m > 0 && m <= 4294967296) {
      let x = a % m, y = b % m, z = c % m;
      if (x < 0) x += m;
      if (y < 0) y += m;
      if (z < 0) z += m;
      const yh = Math.floor(y / 65536), yl = y - yh * 65536;
      return i32((((x * yh) % m) * 65536 + x * yl + z) % m);
    }
  }
  return emod(add(mul(a, b), c), m);
}
// Euclidean division: the remainder is never negative. Below 2^52 a positive divisor takes the
// floating quotient rounded down, corrected by one either way on its exact remainder (the
// host's % on doubles is a library call).
function ediv(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    if (b > 0 && b < 4503599627370496 && a < 4503599627370496 && a > -4503599627370496) {
      let q = Math.floor(a / b);
      const r = a - q * b;
      if (r < 0) q -= 1;
      else if (r >= b) q += 1;
      return q + 0;
    }
    if (b === 0) panic(ZORV_E.division_by_zero);
    const r = a % b;
    const q = (a - r) / b + 0;
    return r < 0 ? (b > 0 ? q - 1 : q + 1) : q;
  }
  return norm(edivB(big(a), big(b)));
}
function emod(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    if (b > 0 && b < 4503599627370496 && a < 4503599627370496 && a > -4503599627370496) {
      let r = a - Math.floor(a / b) * b;
      if (r < 0) r += b;
      else if (r >= b) r -= b;
      return i32(r);
    }
    if (b === 0) panic(ZORV_E.division_by_zero_mod);
    const r = a % b;
    return i32(r < 0 ? r + (b < 0 ? -b : b) : r);
  }
  return norm(emodB(big(a), big(b)));
}
function edivB(a, b) {
  if (b === 0n) panic(ZORV_E.division_by_zero);
  const q = a / b;
  if (a % b < 0n) return b > 0n ? q - 1n : q + 1n;
  return q;
}
function emodB(a, b) {
  if (b === 0n) panic(ZORV_E.division_by_zero_mod);
  const r = a % b;
  return r < 0n ? r + (b < 0n ? -b : b) : r;
}
function d2i(x, op) {
  if (!isFinite(x)) panic(ZORV_E.double_to_int_non_finite(op, x !== x ? "nan" : x > 0 ? "inf" : "-inf"));
  return x >= -MAXS && x <= MAXS ? x + 0 : BigInt(x);
}
const roundAway = (x) => (x < 0 ? -Math.round(-x) : Math.round(x));
// Shifts of a BigInt by an Int count (the fixed-width operations use them as they are).
function shlB(a, n) {
  if (n <= 0 || a === 0n) return a;
  if (n >= 4611686018427387904n) panic(ZORV_E.shift_amount_too_large(n));
  try {
    return a << big(n);
  } catch (e) {
    return panic(ZORV_E.shift_amount_too_large(n));  // beyond the host's largest integer
  }
}
function shrB(a, n) {
  if (n <= 0) return a;
  if (n > 1073741824) return a < 0n ? -1n : 0n;  // past the host's largest integer
  return a >> big(n);
}
function shl(a, n) {
  if (typeof a === "number" && typeof n === "number" && n < 53) {
    if (n <= 0 || a === 0) return a;
    const r = a * 2 ** n;
    if (r >= -MAXS && r <= MAXS) return r;
  }
  return norm(shlB(big(a), n));
}
function shr(a, n) {
  if (typeof a === "number" && typeof n === "number") {
    if (n <= 0) return a;
    return n >= 53 ? (a < 0 ? -1 : 0) : Math.floor(a / 2 ** n) + 0;
  }
  return norm(shrB(big(a), n));
}
// Bitwise operations: Numbers of 32 bits take the host's operators, others go through BigInts.
const I32 = (x) => typeof x === "number" && (x | 0) === x;
const band = (a, b) => (I32(a) && I32(b) ? a & b : norm(big(a) & big(b)));
const bor = (a, b) => (I32(a) && I32(b) ? a | b : norm(big(a) | big(b)));
const bxor = (a, b) => (I32(a) && I32(b) ? a ^ b : norm(big(a) ^ big(b)));
const bnot = (a) => (I32(a) ? ~a : norm(~big(a)));
// Int to a fixed width of at most 32 bits, a Number.
function wrapS(w, x) {
  if (typeof x !== "number") return Number(BigInt.asIntN(w, x));
  return w === 32 ? x | 0 : (x << (32 - w)) >> (32 - w);
}
function wrapU(w, x) {
  if (typeof x !== "number") return Number(BigInt.asUintN(w, x));
  return w === 32 ? x >>> 0 : (x & ((1 << w) - 1)) >>> 0;
}
const bitLength = (u) => (u === 0n ? 0 : u.toString(2).length);
function popcount(w, x) {
  const s = BigInt.asUintN(w, x).toString(2);
  let n = 0;
  for (let i = 0; i < s.length; i++) if (s.charCodeAt(i) === 49) n++;
  return n;
}
const clz = (w, x) => w - bitLength(BigInt.asUintN(w, x));
function ctz(w, x) {
  const u = BigInt.asUintN(w, x);
  if (u === 0n) return w;
  const s = u.toString(2);
  return s.length - 1 - s.lastIndexOf("1");
}
const intToNat = (x) => (x >= 0 ? just(x) : NOTHING);
// The nearest double to p/q, ties to even, subnormals included: an integer quotient of at
// most 53 bits rounded on its remainder, then scaled exactly.
function ratToDbl(p, q) {
  p = big(p);
  q = big(q);
  if (q === 0n) return p > 0n ? Infinity : p < 0n ? -Infinity : NaN;
  if (p === 0n) return 0;
  const neg = (p < 0n) !== (q < 0n);
  const a = p < 0n ? -p : p, b = q < 0n ? -q : q;
  let d;
  if (a < 9007199254740992n && b < 9007199254740992n) d = Number(a) / Number(b);
  else d = positiveRatio(a, b);
  return neg ? -d : d;
}
function positiveRatio(a, b) {
  const la = bitLength(a), lb = bitLength(b);
  if (la - lb > 1100) return Infinity;
  if (lb - la > 1200) return 0;
  let e = Math.min(53 - (la - lb), 1074);
  let q, r, d;
  for (;;) {
    const n = e >= 0 ? a << BigInt(e) : a;
    d = e >= 0 ? b : b << BigInt(-e);
    q = n / d;
    r = n - q * d;
    if (bitLength(q) <= 53) break;
    e--;
  }
  const c = 2n * r - d;
  if (c > 0n || (c === 0n && (q & 1n) === 1n)) q += 1n;
  return scale2(Number(q), -e);
}
// x * 2^k without intermediate overflow or underflow (x is exact in 54 bits).
function scale2(x, k) {
  while (k > 1000) { x *= 2 ** 1000; k -= 1000; if (x === Infinity) return x; }
  if (k < -1074) { x *= 2 ** -1000; k += 1000; }  // stays exact: x carries at most 54 bits
  return x * 2 ** k;
}
function randNext(seed) {
  const next = (BigInt.asUintN(64, big(seed)) + 0x9E3779B97F4A7C15n) & M64;
  let z = next;
  z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & M64;
  z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & M64;
  z ^= z >> 31n;
  return pair(norm(z), norm(next));
}
const clock = () => { leaveTrial(); return Date.now(); };

// ---------------------------------------------------------------- Unicode
function uMap(runs, c) {
  let lo = 0, hi = runs.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1, r = runs[mid];
    if (c < r[0]) hi = mid - 1;
    else if (c > r[1]) lo = mid + 1;
    else return c + r[2];
  }
  return c;
}
function uMem(iv, c) {
  let lo = 0, hi = iv.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1, r = iv[mid];
    if (c < r[0]) hi = mid - 1;
    else if (c > r[1]) lo = mid + 1;
    else return true;
  }
  return false;
}
const uTable = (id) => (R.U_classes && id >= 0 && id < R.U_classes.length ? R.U_classes[Number(id)] : []);

// ---------------------------------------------------------------- arrays
function arrOfList(l) {
  const a = [];
  for (let c = force(l); c.$ === "::"; c = force(c._1)) a.push(c._0);
  return {A: a};
}
// The elements of a list, each forced, in an array.
function listElems(l) {
  const a = [];
  for (let c = force(l); c.$ === "::"; c = force(c._1)) a.push(force(c._0));
  return a;
}
const arrOfListT = (T, l) => ({A: T.from(listElems(l))});
// Its cells are Cons: 40 bytes a cell where a literal, which holds its tag, takes 48. A long
// list built here (a sorted list of a million Ints) is copied through the young generation,
// which a literal's allocation site would let the collector skip, but its peak is the smaller.
function listOfElems(a) {
  let l = NIL;
  for (let i = a.length - 1; i >= 0; i--) l = new Cons(a[i], l);
  return l;
}
const arrToList = (arr) => listOfElems(arr.A);
// `List.sort` at Int, Nat or Char (numbers, and BigInts beyond the safe range) and at String
// (by code point): the host's sort of an array of the elements, the list built again from it.
// Two equal elements of these types cannot be told apart, so their order does not matter.
// Typed arrays sort by value without a comparison function, 32-bit ones the fastest: a first
// walk counts the elements and finds the narrowest array that holds them, a second fills it.
function sortNums(l) {
  let n = 0, small = true;
  for (let c = force(l); c.$ === "::"; c = force(c._1)) {
    const x = force(c._0);
    if (typeof x !== "number") return listOfElems(listElems(l).sort((x, y) => (x < y ? -1 : x > y ? 1 : 0)));
    if ((x | 0) !== x) small = false;
    n++;
    if (--R.b <= 0) bud();
  }
  const a = small ? new Int32Array(n) : new Float64Array(n);
  let i = 0;
  for (let c = force(l); c.$ === "::"; c = force(c._1)) a[i++] = force(c._0);
  return listOfElems(small && n >= 65536 ? radixSort32(a) : a.sort());
}
// An Int32Array sorted in place by two counting passes over 16-bit digits, the low one first
// (the high digit's sign bit flipped so that negative numbers come first): on a long array a
// third of the host's sort's time.
function radixSort32(a) {
  const n = a.length, b = new Int32Array(n), c = new Int32Array(65536);
  for (let i = 0; i < n; i++) c[a[i] & 0xffff]++;
  for (let i = 0, s = 0; i < 65536; i++) { const t = c[i]; c[i] = s; s += t; }
  for (let i = 0; i < n; i++) { const x = a[i]; b[c[x & 0xffff]++] = x; }
  c.fill(0);
  for (let i = 0; i < n; i++) c[(b[i] >>> 16) ^ 0x8000]++;
  for (let i = 0, s = 0; i < 65536; i++) { const t = c[i]; c[i] = s; s += t; }
  for (let i = 0; i < n; i++) { const x = b[i]; a[c[(x >>> 16) ^ 0x8000]++] = x; }
  return a;
}
const sortStrs = (l) => listOfElems(listElems(l).sort(strCompare));
// The same sorts of the elements a list builder put in an array instead of cells (`NAME$a`,
// the array form of a function that builds its list front to back, when its list is only
// sorted): the array holds forced elements, in the list's order.
function sortNumsArr(e) {
  const n = e.length;
  let small = true;
  for (let i = 0; i < n; i++) {
    const x = e[i];
    if (typeof x !== "number") return listOfElems(e.sort((x, y) => (x < y ? -1 : x > y ? 1 : 0)));
    if ((x | 0) !== x) small = false;
  }
  const a = small ? Int32Array.from(e) : Float64Array.from(e);
  e.length = 0;  // the builder's own array: no one else reads it, and the list is built next
  return listOfElems(small && n >= 65536 ? radixSort32(a) : a.sort());
}
const sortStrsArr = (e) => listOfElems(e.sort(strCompare));
// The elements of a list appended to an array (forced), the array returned.
function pushList(a, l) {
  for (let c = force(l); c.$ === "::"; c = force(c._1)) a.push(force(c._0));
  return a;
}
const arrLookup = (arr, i) => (i >= 0 && i < arr.A.length ? just(arr.A[Number(i)]) : NOTHING);
function mNew(n, init) {
  if (n < 0) panic(ZORV_E.array_index_out_of_bounds(n, 0));
  if (n > 2147483646) panic(ZORV_E.array_size_too_large(n));
  return {A: new Array(Number(n)).fill(init)};
}
function checkIx(a, i) {
  if (!(i >= 0 && i < a.A.length)) panic(ZORV_E.array_index_out_of_bounds(i, a.A.length));
}
function mGet(a, i) { checkIx(a, i); return a.A[Number(i)]; }
function mSet(a, i, v) { checkIx(a, i); a.A[Number(i)] = v; return unit; }
function mSwap(a, i, j) {
  checkIx(a, i);
  checkIx(a, j);
  const x = a.A[Number(i)];
  a.A[Number(i)] = a.A[Number(j)];
  a.A[Number(j)] = x;
  return unit;
}

// ---------------------------------------------------------------- forcing and budget
function bud() {
  if (armed) throw BUDGET;
  R.b = BMAX;
  return unit;
}
let armed = false;
function arm(n) {
  n = Number(n);
  armed = n > 0;
  R.b = armed ? n : BMAX;
  return unit;
}
function busy() {
  if (this.nm !== undefined) panic(ZORV_E.self_read_runtime(this.nm));
  panic(ZORV_E.self_read_runtime_value);
}
function force(v) {
  if (typeof v !== "object" || v === null || v.th === undefined) return v;
  if (v.m) return v.v;
  return forceLive(v);
}
// Thunks under evaluation sit on P as (cell, saved body) pairs; a step {fs, fk} opens a new
// segment of P and saves its continuation with the start of the segment it interrupts on K.
// When a segment reaches a value its cells are memoised and dropped. A failure puts every
// saved body back, so an abandoned computation leaves its cells as they were.
function forceLive(v) {
  const P = [], K = [];
  let base = 0;
  try {
    for (;;) {
      if (--R.b <= 0) bud();
      while (typeof v === "object" && v !== null) {
        if (v.th !== undefined) {
          if (--R.b <= 0) bud();
          if (v.m) { v = v.v; continue; }
          const th = v.th;
          v.th = busy;
          P.push(v, th);
          v = th.call(v);
        } else if (v.fk !== undefined) {
          K.push(v.fk, base);
          base = P.length;
          v = v.fs;
        } else break;
      }
      for (let i = base; i < P.length; i += 2) {
        const c = P[i];
        c.v = v;
        c.m = true;
        c.th = null;
      }
      P.length = base;
      if (K.length === 0) return v;
      base = K.pop();
      v = K.pop()(v);
    }
  } catch (e) {
    for (let i = P.length - 2; i >= 0; i -= 2) if (!P[i].m) P[i].th = P[i + 1];
    throw e;
  }
}
function ap(fn, args) {
  for (let i = 0; i < args.length; i++) fn = fn(args[i]);
  return fn;
}
// A bounce whose function is still a computation (a resumed body that performed an operation
// for an enclosing handler) becomes that computation, bound to the rest of the trampoline.
function tramp(r) {
  while (typeof r === "object" && r !== null && r.bnc !== undefined) {
    if (--R.b <= 0) bud();
    const f = r.bnc, a = r.ba;
    if (typeof f !== "function") {
      const g = answerHere(f);
      if (g === MISS) return handedOn(bind(missed, (h) => tramp(ap(h, a))));
      r = ap(g, a);
      continue;
    }
    r = ap(f, a);
  }
  return r;
}

// ---------------------------------------------------------------- effects
const isNode = (c) => typeof c === "object" && c !== null && (c.io !== undefined || c.op !== undefined || c.rsm !== undefined);
// A computation that bind must see: a node or the cancellation marker.
const isComp = (c) => typeof c === "object" && c !== null && (c.io !== undefined || c.op !== undefined || c.rsm !== undefined || c.cancel === true);
// The same node with another continuation.
function fwd(c, k) {
  if (c.io !== undefined) return c.dz === true ? {io: c.io, k, dz: true} : {io: c.io, k};
  if (c.rsm !== undefined) return {rsm: c.rsm, v: c.v, k};
  return {eff: c.eff, op: c.op, args: c.args, k};
}
function bind(m, g) {
  m = force(m);
  if (!isComp(m)) return g(m);
  if (m.cancel === true) return m;
  const k = m.k;
  return fwd(m, k === undefined ? (w) => bind(w, g) : (w) => bind(k(w), g));
}
// bind(…bind(bind(m, gs[0]), gs[1])…, gs[n-1]) without nesting: the continuations apply in
// turn to pure values, and a node met on the way takes the rest of the list as its
// continuation, so no host stack grows with the list (long chains after a resume).
function binds(m, gs, i = 0) {
  for (; i < gs.length; i++) {
    m = force(m);
    if (isComp(m)) {
      if (m.cancel === true) return m;
      const k = m.k, from = i;
      return fwd(m, k === undefined ? (w) => binds(w, gs, from) : (w) => binds(k(w), gs, from));
    }
    m = gs[i](m);
  }
  return m;
}
const unhandled = (c) => ({zorvPerform: true, eff: c.eff, op: c.op, args: c.args});
function run(c) {
  c = force(c);
  while (isNode(c)) {
    if (--R.b <= 0) bud();
    let r;
    if (c.io !== undefined) r = c.io();
    else if (c.rsm !== undefined) panic(ZORV_E.panic("internal: a captured `resume` escaped its handler (resumed outside any enclosing handle)"));
    else if (c.eff === "Mut") r = doMut(c.op, c.args);
    else throw unhandled(c);
    c = force(c.k === undefined ? r : c.k(r));
  }
  return c;
}
function once(comp) {
  comp = force(comp);
  if (!isNode(comp)) return comp;
  let done = false, cache;
  return {io: () => {
    if (!done) { cache = run(comp); done = true; }
    return cache;
  }};
}
// Pure conditions and bodies go round the loop without nesting binds on the host stack.
function loopWhile(cond, body) {
  const again = () => {
    for (;;) {
      const c = force(cond(unit));
      if (isComp(c)) return bind(c, after);
      if (force(c).$ !== "True") return unit;
      const b = force(body(unit));
      if (isComp(b)) return bind(b, again);
    }
  };
  const after = (r) => {
    if (force(r).$ !== "True") return unit;
    const b = force(body(unit));
    return isComp(b) ? bind(b, again) : again();
  };
  return again();
}
function loopForList(xs, body) {
  const step = (cur) => {
    for (;;) {
      if (--R.b <= 0) bud();
      cur = force(cur);
      if (cur.$ !== "::") return unit;
      const tl = cur._1;
      const b = force(body(force(cur._0)));
      if (isComp(b)) return bind(b, () => step(tl));
      cur = tl;
    }
  };
  return step(xs);
}
const perform = (eff, op, args) => ({eff, op, args});
// The operations of other effects leave the catch with a continuation that goes on under
// it, so that an enclosing handler answers them.
function catchThrow(g) {
  const drive = (start) => {
    try {
      let c = start();
      for (;;) {
        if (--R.b <= 0) bud();
        c = force(c);
        if (!isNode(c)) return ok(c);
        let r;
        if (c.io !== undefined) r = c.io();
        else if (c.rsm !== undefined) panic(ZORV_E.panic("internal: a captured `resume` crossed a `catch` boundary (unsupported by build-js)"));
        else if (c.eff === "Throw" && c.op === "throw") return err(c.args[0]);
        else if (c.eff === "Mut") r = doMut(c.op, c.args);  // references live in place
        else {
          const k = c.k;
          return fwd(c, (v) => drive(() => (k === undefined ? v : k(v))));
        }
        c = c.k === undefined ? r : c.k(r);
      }
    } catch (e) {
      if (e && e.zorvPerform === true && e.eff === "Throw" && e.op === "throw") return err(e.args[0]);
      throw e;
    }
  };
  return drive(() => force(g)(unit));
}

// The handler engine: a fold over the body's computation with a mode (0 inside the delimited
// body, 1 in clause code) and a linked stack of clause continuations waiting for the value.
const ID = (x) => x;
function handle(m, clauses, vc) {
  return handleIn({clauses, vc: vc || null}, m);
}
function handleIn(H, m) {
  return fold(H, m, 0, null, true);
}
// The handlers whose delimited body is running on the host stack, innermost last: body code
// runs under `under`, clause code outside its handler. A function a state-threading clause
// returns may be called after its handler returned, from pure code (`f 0 + 1`); an operation
// its resumed body performs for an enclosing handler is answered there and then by the
// innermost of these with a clause for it, or is reported unhandled when none has one.
// HR, beside HS, holds for each body what its in-place answers left for the fold that runs
// it (null, or {rests, ab, v}: the clause rests that wait for the handler's value, and
// whether a clause ended without resuming, with the handler's value v); STATE marks a state
// loop's entry, whose clauses are never run in place.
const HS = [], HR = [], STATE = {};
function under(H, f, x) {
  const d = HS.length;
  HS.push(H);
  HR.push(null);
  let r;
  try {
    r = f(x);
  } catch (e) {
    if (e !== ABORT || HR[d] === null || HR[d].ab !== true) throw e;
  } finally {
    HS.pop();
  }
  const left = HR.pop();
  return left === null ? r : {hr: left.rests, ab: left.ab, v: left.ab ? left.v : r};
}
// What a fold takes from a body's run that an in-place answer left (under): the rests, in
// front of its own, and the value, the handler's when the clause did not resume.
const ABORT = {};
// A handler whose body is given as a function of nothing, run under the handler.
function handleT(th, clauses, vc) {
  const H = {clauses, vc: vc || null};
  return handleIn(H, under(H, th, unit));
}
// Runs computation c to its value, answering its operations with the handlers running: a
// clause that resumes at once (`ask -> resume 5`) runs outside its handler and gives the
// value to resume with. MISS when an answering clause does something else: the computation
// then travels on as a value from `missed`, the node where the answers stopped, so that a
// fold it reaches answers it.
const MISS = {};
let missed = null;
const missAt = (c) => { missed = c; return leaveWith(MISS); };
// Such a computation, handed on by a function called after its handler returned, may reach
// code that waits for the function's value (`f 0 + 1`), which cannot bind it: turned into a
// number or a text there, it stops the program.
const awaitedStop = () => { throw {zorvResumeAwaited: true}; };
function handedOn(n) {
  if (typeof n === "object" && n !== null) n[Symbol.toPrimitive] = awaitedStop;
  return n;
}
function answerHere(c) {
  return drive(c, answerOp);
}
// Otherwise the clause runs in place too, outside its handler, its actions performed and its
// operations answered in the same way: a resume with a rest leaves the rest to wait for the
// handler's value (HR), and a clause that ends without resuming gives the handler's value,
// the body's run abandoned up to its `under` (ABORT).
function answerOp(c) {
  // The scheduler's operations go on to their driver; a throw no running handler takes is
  // thrown, to the catch on the host stack.
  if (c.rsm !== undefined || c.eff === "Concur") return missAt(c);
  let i = HS.length - 1, cl = null;
  for (; i >= 0 && cl === null; i--) cl = findClause(HS[i].clauses, c);
  if (cl === null) throw unhandled(c);
  const d = i + 1, H = HS[d], cap = {a: H, u: false, kb: ID, ip: true};
  if (HR[d] === STATE || cl.kp === true) return missAt(c);
  const outer = HS.splice(d), held = HR.splice(d);
  let a;
  try {
    a = drive(force(cl.fn)(c.args, resumer(H, cap)), (n) => (n.rsm === undefined ? answerOp(n) : leaveWith(n.rsm === cap ? n : MISS)));
  } finally {
    for (const h of outer) HS.push(h);
    for (const h of held) HR.push(h);
  }
  if (a === MISS || cap.u) return missAt(c);
  if (isComp(a)) {
    if (a.rsm !== cap) return missAt(c);
    cap.u = true;
    if (a.k !== undefined) {
      const left = HR[d] || (HR[d] = {rests: null, ab: false, v: undefined});
      left.rests = {k: a.k, next: left.rests};
    }
    return force(a.v);
  }
  const left = HR[d] || (HR[d] = {rests: null, ab: false, v: undefined});
  left.ab = true;
  left.v = a;
  throw ABORT;
}
// A function that leaves the handler (`top`) may be a clause's, whose tail calls bounce: its
// callers get it wrapped so that they trampoline.
function unb(v) {
  if (typeof v !== "function") return v;
  return (x) => unb(tramp(v(x)));
}
function fold(H, c, mode, st, top) {
  c = force(c);
  for (;;) {
    if (--R.b <= 0) bud();
    if (typeof c === "object" && c !== null) {
      if (c.hr !== undefined) {
        const ks = [];
        for (let r = c.hr; r !== null; r = r.next) ks.push(r.k);
        for (let j = ks.length - 1; j >= 0; j--) st = {k: ks[j], next: st};
        if (c.ab) mode = 1;
        c = force(c.v);
        continue;
      }
      if (c.cancel === true) return c;
      if (c.dz === true) {
        // A block not started yet (dz: its run evaluates its line): it runs here, under
        // this handler while in the body, and what it gives goes on as the body's.
        const r = mode === 0 ? under(H, c.io, undefined) : c.io();
        c = force(c.k === undefined ? r : resumeIn(H, c.k, r, mode));
        continue;
      }
      if (c.io !== undefined) {
        const k = c.k, md = mode, s = st;
        return {io: c.io, k: (r) => fold(H, resumeIn(H, k, r, md), md, s, top)};
      }
      if (c.rsm !== undefined) {
        const cap = c.rsm;
        if (cap.a !== H) {
          const k = c.k, md = mode, s = st;
          return {rsm: cap, v: c.v, k: (r) => fold(H, resumeIn(H, k, r, md), md, s, top)};
        }
        if (cap.u) throw {zorvResumeTwice: true};
        cap.u = true;
        st = {k: c.k, next: st};
        mode = 0;
        c = force(under(H, cap.kb, force(c.v)));
        continue;
      }
      if (c.op !== undefined) {
        const cl = mode === 0 ? findClause(H.clauses, c) : null;
        if (cl === null) {
          const k = c.k, md = mode, s = st;
          return {eff: c.eff, op: c.op, args: c.args, k: (r) => fold(H, resumeIn(H, k, r, md), md, s, top)};
        }
        if (top && st === null && cl.sa !== undefined) return stateRun(H, c);
        const cap = {a: H, u: false, kb: c.k === undefined ? ID : c.k};
        mode = 1;
        c = force(force(cl.fn)(c.args, resumer(H, cap)));
        continue;
      }
    }
    if (mode === 0) {
      mode = 1;
      if (H.vc !== null) { c = force(H.vc(c)); continue; }
    }
    if (st === null) return top ? unb(c) : c;
    const k = st.k;
    st = st.next;
    c = force(k === undefined ? c : k(c));
  }
}
// A forwarded node's continuation applied to the answer: body code (mode 0) runs under H.
function resumeIn(H, k, r, mode) {
  if (k === undefined) return r;
  return mode === 0 ? under(H, k, r) : k(r);
}
// The first operation of a handled body answered by a state-threading clause (`sa`, `ss`: the
// value resumed with and the next state, of the arguments and the state): the handler's value
// is a function of the state, which answers such operations in place, keeping the state, until
// the body stops at anything else, from where the general engine goes on. The function runs
// once, as the clause's would, whose resume can run only once.
function stateRun(H, c0) {
  let used = false;
  return (s0) => {
    if (used) throw {zorvResumeTwice: true};
    used = true;
    return unb(stateLoop(H, c0, s0));
  };
}
function stateLoop(H, c, s) {
  HS.push(H);
  HR.push(STATE);
  try {
    for (;;) {
      if (--R.b <= 0) bud();
      const cl = typeof c === "object" && c !== null && c.op !== undefined && c.cancel !== true ? findClause(H.clauses, c) : null;
      if (cl === null || cl.sa === undefined) break;
      const a = force(cl.sa(c.args, s));
      s = cl.ss(c.args, s);
      c = force(c.k === undefined ? a : c.k(a));
    }
  } finally {
    HS.pop();
    HR.pop();
  }
  const r = !isComp(c) && H.vc === null ? c : resumer(H, {a: H, u: false, kb: () => c}).n(unit);
  return tramp({bnc: r, ba: [s]});
}
// A handled body written in direct style (`run`, a function of the cell {c, s} of the clauses
// and the state, which it leaves there last), under clauses that all thread a state, each of
// its operations answered in place by the clause's sa and ss: the handler's function of the
// state runs it once and applies its value to the last state, as the state loop does.
function stateDirect(run, clauses) {
  const H = {clauses, vc: null};
  let used = false;
  return (s0) => {
    if (used) throw {zorvResumeTwice: true};
    used = true;
    const d = {c: clauses, s: s0};
    HS.push(H);
    HR.push(STATE);
    let r;
    try {
      r = force(run(d));
    } finally {
      HS.pop();
      HR.pop();
    }
    return unb(tramp({bnc: r, ba: [d.s]}));
  };
}
function findClause(cls, c) {
  for (let i = 0; i < cls.length; i++) if (cls[i].eff === c.eff && cls[i].op === c.op) return cls[i];
  return null;
}
// The resume function of one capture: called directly it runs the rest of the body to a
// value; its `q` is the sequenced form that hands a resume node back to the fold.
// Its `n` runs the body like a direct call but gives back, instead of throwing, an operation
// the body performs for an enclosing handler: a clause's function that resumes in its tail
// call (the bounce protocol of clause code) hands it on as its own computation.
function resumer(H, cap) {
  const go = (v, hand) => {
    // The body of an operation answered in place goes on on the host stack below its clause,
    // which only the clause's own sequenced resume reaches.
    if (cap.ip === true) throw {zorvResumeAfterAnswer: true};
    if (cap.u) throw {zorvResumeTwice: true};
    cap.u = true;
    let c = fold(H, under(H, cap.kb, force(v)), 0, null, false);
    while (typeof c === "object" && c !== null && c.io !== undefined) {
      if (--R.b <= 0) bud();
      const x = c.io();
      c = force(c.k === undefined ? x : c.k(x));
    }
    // An operation the body performs for an enclosing handler is answered where the resume
    // runs, by the running handlers, and the body goes on to its value. Where that cannot be
    // done, `n` hands the rest on as a computation, for code that binds it; a resume called
    // for its value (`resume s x * 2`, in a function a clause made) stops there: the code
    // waiting for that value is host code, which cannot wait for a clause that keeps its
    // resume for later.
    if (!isNode(c)) return c;
    const r = answerHere(c);
    if (r !== MISS) return r;
    if (hand) return handedOn(missed);
    throw {zorvResumeAwaited: true};
  };
  const r = (v) => go(v, false);
  r.n = (v) => go(v, true);
  r.q = (v) => ({rsm: cap, v});
  return r;
}

// ---------------------------------------------------------------- Mut
function runMut(th) { return driveMut(force(force(th)(unit))); }
// Runs computation c to its value: actions and references in place, any other node given to
// `other`, whose result is the answer to go on with, or LEAVE to end the run with `left`.
const LEAVE = {};
let left;
const leaveWith = (v) => { left = v; return LEAVE; };
function drive(c, other) {
  for (;;) {
    if (--R.b <= 0) bud();
    c = force(c);
    if (!isNode(c)) return c;
    let r;
    if (c.io !== undefined) r = c.io();
    else if (c.op !== undefined && c.eff === "Mut") r = doMut(c.op, c.args);
    else {
      r = other(c);
      if (r === LEAVE) { const v = left; left = undefined; return v; }
    }
    c = c.k === undefined ? r : c.k(r);
  }
}
const driveMut = (c) => drive(c, mutOther);
function mutOther(c) {
  const k = c.k;
  return leaveWith(fwd(c, (v) => driveMut(k === undefined ? v : k(v))));
}
function doMut(op, a) {
  switch (op) {
    case "newRef": return {ref: a[0]};
    case "readRef": return a[0].ref;
    case "writeRef": a[0].ref = a[1]; return unit;
    case "newArr": return mNew(a[0], a[1]);
    case "getArr": return mGet(a[0], a[1]);
    case "setArr": return mSet(a[0], a[1], a[2]);
    case "swapArr": return mSwap(a[0], a[1], a[2]);
    case "lenArr": return a[0].A.length;
    case "thaw": case "freeze": return {A: a[0].A.slice()};
  }
  throw new Error("zorv: bad Mut op " + op);
}

// ---------------------------------------------------------------- Concur
// One run: a FIFO queue of tasks, the fibres and groups by id. A fibre suspends by handing
// its continuation to a one-shot resumption that enqueues its next run.
const FIB_PENDING = 0, FIB_DONE = 1, FIB_FAILED = 2, FIB_CANCELLED = 3;
function runConcur(th) { return driveConcur(force(th)(unit)); }
function driveConcur(root) {
  const S = {q: [], qi: 0, fibs: [], groups: [], root: null};
  S.root = newFib(S, null);
  return stepInto(S, () => { runFib(S, S.root, root); return pump(S); });
}
function newFib(S, g) {
  const fb = {id: S.fibs.length, st: FIB_PENDING, v: undefined, err: undefined, waiters: [],
              creq: false, res: null, grp: g, owns: null};
  S.fibs.push(fb);
  return fb;
}
const applyK = (k, v) => (k === undefined ? v : k(v));
function runFib(S, fb, c) {
  for (;;) {
    if (--R.b <= 0) bud();
    c = force(c);
    if (typeof c === "object" && c !== null) {
      if (c.cancel === true) return settle(S, fb, FIB_CANCELLED, undefined);
      if (c.io !== undefined) { c = applyK(c.k, c.io()); continue; }
      if (c.op !== undefined) {
        if (c.eff === "Mut") { c = applyK(c.k, doMut(c.op, c.args)); continue; }
        if (c.eff === "Concur") return concurOp(S, fb, c);
        if (c.eff === "Throw" && c.op === "throw") return settle(S, fb, FIB_FAILED, c.args[0]);
      }
      if (c.op !== undefined || c.rsm !== undefined) throw {__concurForeign: c, fb};
    }
    return settle(S, fb, FIB_DONE, c);
  }
}
function suspend(S, fb, k) {
  let used = false;
  const res = (reply) => {
    if (used) return;
    used = true;
    fb.res = null;
    S.q.push(() => runFib(S, fb, applyK(k, fb.creq ? STOP : reply)));
  };
  fb.res = res;
  return res;
}
function settle(S, fb, st, x) {
  if (fb.st !== FIB_PENDING) return;
  fb.st = st;
  if (st === FIB_DONE) {
    fb.v = x;
    for (const w of fb.waiters) S.q.push(() => w(x));
  } else if (st === FIB_FAILED) fb.err = x;
  fb.waiters = [];
  const g = fb.grp;
  if (g === null) return;
  if (fb.id === g.body && st === FIB_DONE) { g.bv = x; g.hasBv = true; }
  g.pend--;
  if (st === FIB_FAILED && !g.hasFail) { g.hasFail = true; g.fail = x; cancelGroup(S, g); }
  if (g.race !== null && st === FIB_DONE && fb.id !== g.body) {
    const w = g.race;
    g.race = null;
    cancelLosers(S, g, fb);
    w(go(x));
  }
  if (g.pend === 0 && !g.done) {
    g.done = true;
    const r = g.hasFail ? err(g.fail) : ok(g.hasBv ? g.bv : unit);
    if (g.caller !== null) { const c = g.caller; g.caller = null; c(r); }
  }
}
function cancelFib(S, fb) {
  if (fb.creq || fb.st !== FIB_PENDING) return;
  fb.creq = true;
  if (fb.owns !== null) cancelGroup(S, fb.owns);
  if (fb.res !== null) fb.res(STOP);
}
// Members newest first, as the interpreter keeps them.
function cancelGroup(S, g) {
  for (let i = g.kids.length - 1; i >= 0; i--) cancelFib(S, S.fibs[g.kids[i]]);
}
function cancelLosers(S, g, w) {
  for (let i = g.kids.length - 1; i >= 0; i--) {
    const id = g.kids[i];
    if (id !== w.id && id !== g.body) cancelFib(S, S.fibs[id]);
  }
}
function handleOf(S, v, key, table) {
  v = force(v);
  const id = v && v.$ === key ? force(v._0) : undefined;
  if ((typeof id !== "number" && typeof id !== "bigint") || !(id >= 0 && id < table.length)) panic(ZORV_E.concur_bad_fiber);
  return table[Number(id)];
}
function concurOp(S, fb, c) {
  const a = c.args, k = c.k;
  switch (c.op) {
    case "spawn":
    case "spawnIn": {
      const g = c.op === "spawnIn" ? handleOf(S, a[0], "Group,MkGroup", S.groups) : null;
      const th = c.op === "spawnIn" ? a[1] : a[0];
      const child = newFib(S, g);
      if (g !== null) { g.kids.push(child.id); g.pend++; }
      S.q.push(() => runFib(S, child, force(th)(unit)));
      S.q.push(() => runFib(S, fb, applyK(k, {$: "Fiber,MkFiber", _0: child.id})));
      return;
    }
    case "__yield":
      suspend(S, fb, k)(fb.creq ? STOP : go(unit));
      return;
    case "__await": {
      const t = handleOf(S, a[0], "Fiber,MkFiber", S.fibs);
      const res = suspend(S, fb, k);
      if (fb.creq) res(STOP);
      else if (t.st === FIB_PENDING) t.waiters.push((v) => res(go(v)));
      else res(t.st === FIB_DONE ? go(t.v) : STOP);
      return;
    }
    case "runGroup": {
      const gid = S.groups.length;
      const body = newFib(S, null);
      const g = {id: gid, kids: [body.id], pend: 1, hasFail: false, fail: undefined, body: body.id,
                 hasBv: false, bv: undefined, caller: null, race: null, done: false};
      S.groups.push(g);
      body.grp = g;
      fb.owns = g;
      const res = suspend(S, fb, k);
      g.caller = (r) => res(go(r));
      if (fb.creq) { cancelGroup(S, g); res(STOP); return; }
      const fn = a[0];
      S.q.push(() => runFib(S, body, force(fn)({$: "Group,MkGroup", _0: gid})));
      return;
    }
    case "firstOf": {
      const g = handleOf(S, a[0], "Group,MkGroup", S.groups);
      const res = suspend(S, fb, k);
      if (fb.creq) { res(STOP); return; }
      for (let i = g.kids.length - 1; i >= 0; i--) {
        const m = S.fibs[g.kids[i]];
        if (m.id !== g.body && m.st === FIB_DONE) { cancelLosers(S, g, m); res(go(m.v)); return; }
      }
      g.race = res;
      return;
    }
  }
  throw {zorvError: true, msg: "concur: unknown op " + c.op};
}
function pump(S) {
  while (S.qi < S.q.length) {
    if (--R.b <= 0) bud();
    const t = S.q[S.qi];
    S.q[S.qi++] = undefined;
    if (S.qi > 4096 && S.qi * 2 > S.q.length) { S.q = S.q.slice(S.qi); S.qi = 0; }
    t();
  }
  const r = S.root;
  if (r.st === FIB_DONE) return r.v;
  if (r.st === FIB_FAILED) return {eff: "Throw", op: "throw", args: [r.err]};
  return panic(ZORV_E.concur_deadlock);
}
// A fibre's foreign operation leaves the run as a node whose continuation resumes that fibre
// and the same queue.
function stepInto(S, step) {
  try {
    return step();
  } catch (e) {
    if (e === null || typeof e !== "object" || e.__concurForeign === undefined) throw e;
    const node = e.__concurForeign, fb = e.fb, k = node.k;
    return fwd(node, (v) => stepInto(S, () => { runFib(S, fb, applyK(k, v)); return pump(S); }));
  }
}

// ---------------------------------------------------------------- brackets
function bracket(acq, rel, use) {
  return bind(force(acq)(unit), (r) => driveBracket(() => force(use)(r), rel, r));
}
function driveBracket(th, rel, r) {
  let c, forward = false;
  try {
    c = th();
    for (;;) {
      if (--R.b <= 0) bud();
      c = force(c);
      if (typeof c === "object" && c !== null && c.cancel !== true) {
        if (c.io !== undefined) { c = applyK(c.k, c.io()); continue; }
        if (c.rsm !== undefined || (c.op !== undefined && !(c.eff === "Throw" && c.op === "throw"))) {
          forward = true;
          break;
        }
      }
      break;
    }
  } catch (e) {
    if (e !== null && typeof e === "object" && e.__concurForeign !== undefined) throw e;
    run(force(rel)(r));
    throw e;
  }
  if (forward) {
    const k = c.k;
    return fwd(c, (v) => driveBracket(() => applyK(k, v), rel, r));
  }
  const rest = c;
  return bind(force(rel)(r), () => rest);
}

// ---------------------------------------------------------------- System operations
const OS = {fs: null, os: null, path: null, cp: null};
function mod(n) {
  if (OS[n] === null) OS[n] = req(n === "cp" ? "child_process" : n);
  return OS[n];
}
const files = new Map();
let fileCounter = 0;
function tagOf(e) {
  switch (e && e.code) {
    case "ENOENT": return "NotFound";
    case "EACCES": case "EPERM": return "PermissionDenied";
    case "EEXIST": return "AlreadyExists";
    case "ENOTDIR": case "EISDIR": return "NotAFile";
  }
  return "IOError";
}
function statOf(p) {
  try { return fs.statSync(p); } catch (e) { return null; }
}
function rmTree(p) {
  let st;
  try { st = fs.lstatSync(p); } catch (e) { if (e.code === "ENOENT") return; throw e; }
  if (!st.isDirectory()) { fs.unlinkSync(p); return; }  // a file or a link: never followed
  for (const n of fs.readdirSync(p)) rmTree(p + "/" + n);
  fs.rmdirSync(p);
}
function mkdirAll(p) {
  if (p === "" || p === "." || p === "/") return;
  try { fs.lstatSync(p); return; } catch (e) { /* missing: make it */ }
  const i = p.replace(/\/+$/, "").lastIndexOf("/");
  if (i > 0) mkdirAll(p.slice(0, i));
  try { fs.mkdirSync(p, {mode: 0o755}); } catch (e) { if (e.code !== "EEXIST") throw e; }
}
function listOf(xs) {
  let l = NIL;
  for (let i = xs.length - 1; i >= 0; i--) l = cons(xs[i], l);
  return l;
}
function strsOf(l) {
  const a = [];
  for (let c = force(l); c.$ === "::"; c = force(c._1)) {
    const s = force(c._0);
    if (typeof s !== "string") break;
    a.push(s);
  }
  return a;
}
function toBuf(s) {
  const w = wtf8(s);
  return typeof w === "string" ? Buffer.from(w, "utf8") : w;
}
function runProcess(cmd, args) {
  flush();
  const r = mod("cp").spawnSync(cmd, args, {stdio: ["inherit", "pipe", "pipe"], maxBuffer: Infinity});
  if (r.error || (r.status === null && !r.signal)) return pair("", pair("could not run: " + cmd, 127));
  const sig = r.signal ? mod("os").constants.signals[r.signal] : undefined;
  const status = r.status !== null ? r.status : sig !== undefined ? 128 + sig : 127;
  return pair(r.stdout.toString("utf8"), pair(r.stderr.toString("utf8"), status));
}
function sleep(ms) {
  leaveTrial();
  flush();
  let n = ms;
  while (n > 0) {
    const chunk = n > 2147483646 ? 2147483646 : Number(n);
    if (!nap(chunk)) break;  // a host that cannot block
    n = sub(n, chunk);
  }
  return unit;
}
// Thrown, so that the releases of the brackets it leaves run first; runMain's guard ends
// the program with the status.
function exitWith(status) {
  throw {zorvExit: true, status: Number(BigInt.asUintN(8, big(status)))};
}
function openFile(p, mode) {
  const id = ++fileCounter;
  let fd;
  if (mode === "r") {
    fd = fs.openSync(p, "r");
    if (fs.fstatSync(fd).isDirectory()) {
      fs.closeSync(fd);
      throw Object.assign(new Error("EISDIR"), {code: "EISDIR"});
    }
  } else fd = fs.openSync(p, mode === "a" ? "a" : "w", 0o644);
  files.set(id, {fd, mode, buf: null, pos: 0});
  return ok(id);
}
function hGetLine(h) {
  const f = files.get(Number(h));
  if (f === undefined || f.mode !== "r") return err("IOError");
  if (f.buf === null) f.buf = fs.readFileSync(f.fd);
  if (f.pos >= f.buf.length) return err("EOF");
  let i = f.buf.indexOf(10, f.pos);
  if (i < 0) i = f.buf.length;
  const line = f.buf.toString("utf8", f.pos, i);
  f.pos = i + 1;
  return ok(line);
}
function hPutStr(h, s) {
  const f = files.get(Number(h));
  if (f === undefined || f.mode === "r") return err("IOError");
  const b = toBuf(s);
  for (let off = 0; off < b.length;) off += fs.writeSync(f.fd, b, off, b.length - off);
  return ok(unit);
}
function hClose(h) {
  const f = files.get(Number(h));
  if (f !== undefined) {
    try { fs.closeSync(f.fd); } catch (e) { /* already gone */ }
    files.delete(Number(h));
  }
  return unit;
}
function writeBytes(p, l) {
  const bytes = [];
  for (let c = force(l); c.$ === "::"; c = force(c._1)) {
    const b = force(c._0);
    if (typeof b !== "number" && typeof b !== "bigint") break;
    if (b < 0 || b > 255) panic(ZORV_E.byte_out_of_range(b));
    bytes.push(Number(b));
  }
  fs.writeFileSync(p, Buffer.from(bytes), {mode: 0o644});
  return ok(unit);
}
function mkTempFile() {
  const dir = mod("os").tmpdir();
  for (let n = 0; ; n++) {
    const p = mod("path").join(dir, "zorv" + HOSTP.pid + "-" + Date.now() + "-" + n + ".tmp");
    try {
      fs.closeSync(fs.openSync(p, "wx", 0o600));
      return ok(p);
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
    }
  }
}
function nodeSys(name, a) {
  switch (name) {
    case "readFile": return ok(fs.readFileSync(a[0], "utf8"));
    case "writeFile": fs.writeFileSync(a[0], toBuf(a[1]), {mode: 0o644}); return ok(unit);
    case "appendFile": fs.appendFileSync(a[0], toBuf(a[1]), {mode: 0o644}); return ok(unit);
    case "readBytes": {
      const b = fs.readFileSync(a[0]);
      let l = NIL;
      for (let i = b.length - 1; i >= 0; i--) l = cons(b[i], l);
      return ok(l);
    }
    case "writeBytes": return writeBytes(a[0], a[1]);
    case "exists": return B(statOf(a[0]) !== null);
    case "isFile": { const s = statOf(a[0]); return B(s !== null && !s.isDirectory()); }
    case "isDir": { const s = statOf(a[0]); return B(s !== null && s.isDirectory()); }
    case "fileSize": return ok(fs.statSync(a[0]).size);
    case "listDir": return ok(listOf(fs.readdirSync(a[0]).sort(strCompare)));
    case "createDir": fs.mkdirSync(a[0], {mode: 0o755}); return ok(unit);
    case "createDirAll": mkdirAll(a[0]); return ok(unit);
    case "removeFile": fs.unlinkSync(a[0]); return ok(unit);
    case "removeDir": fs.rmdirSync(a[0]); return ok(unit);
    case "removeDirAll": rmTree(a[0]); return ok(unit);
    case "rename": fs.renameSync(a[0], a[1]); return ok(unit);
    case "copyFile": fs.writeFileSync(a[1], fs.readFileSync(a[0]), {mode: 0o644}); return ok(unit);
    case "mkTempFile": return mkTempFile();
    case "mkTempDir": return ok(fs.mkdtempSync(mod("path").join(mod("os").tmpdir(), "zorv")));
    case "runProcess": return runProcess(a[0], strsOf(a[1]));
    case "lookupEnv": { const v = HOSTP.env[a[0]]; return v === undefined ? NOTHING : just(v); }
    case "currentDir": try { return HOSTP.cwd(); } catch (e) { return "/"; }
    case "homeDir": return HOSTP.env.HOME === undefined ? NOTHING : just(HOSTP.env.HOME);
    case "sleep": return sleep(a[0]);
    case "exit": return exitWith(a[0]);
    case "pure": return a[0];
    case "openFile":
      // Only these modes: any other would open for writing and truncate the file.
      return a[1] === "r" || a[1] === "w" || a[1] === "a" ? openFile(a[0], a[1]) : err("unsupported:openFile");
    case "hGetLine": return hGetLine(a[0]);
    case "hPutStr": return hPutStr(a[0], a[1]);
    case "hClose": return hClose(a[0]);
  }
  return err("unsupported:" + name);
}
function sys(name, a) {
  leaveTrial();
  if (name === "nowUnixNanos") return norm(BigInt(Date.now()) * 1000000n);
  if (name === "monotonicNanos") {
    if (HOSTP && HOSTP.hrtime && typeof HOSTP.hrtime.bigint === "function") return norm(HOSTP.hrtime.bigint());
    const ms = typeof performance !== "undefined" ? performance.now() : Date.now();
    return norm(BigInt(Math.round(ms)) * 1000000n);
  }
  if (typeof zorvSys === "function") return zorvSys(name, a);
  if (!NODE || !fs) {
    if (name === "runProcess") return pair("", pair("unavailable in the browser (no subprocess)", 127));
    if (name === "exists" || name === "isFile" || name === "isDir") return FALSE;
    return err("unavailable in the browser (no OS filesystem/process)");
  }
  try {
    return nodeSys(name, a);
  } catch (e) {
    // Host failures become tags; panics, the runtime's markers (raised while forcing an
    // argument) and a stack overflow go on.
    if (!(e instanceof Error) || e.zorvPanic || e instanceof RangeError) throw e;
    return err(tagOf(e));
  }
}

// ---------------------------------------------------------------- printer
const showInt = (n) => (n < 0 ? "(" + n + ")" : String(n));
function showChar(c) {
  switch (c) {
    case 10: return "'\\n'";
    case 9: return "'\\t'";
    case 13: return "'\\r'";
    case 92: return "'\\\\'";
    case 39: return "'\\''";
  }
  return "'" + String.fromCodePoint(c) + "'";
}
function showDoubleVal(x) {
  const t = showDouble(x === 0 ? 0 : x);
  return /[.en]/.test(t) ? t : t + ".0";
}
function qstr(s) {
  let o = "\"";
  let from = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 32 && c !== 34 && c !== 92) continue;
    o += s.slice(from, i);
    from = i + 1;
    if (c === 34) o += "\\\"";
    else if (c === 92) o += "\\\\";
    else if (c === 10) o += "\\n";
    else if (c === 9) o += "\\t";
    else if (c === 13) o += "\\r";
    else o += "\\x" + (c < 16 ? "0" : "") + c.toString(16);
  }
  return o + s.slice(from) + "\"";
}
const cdispTable = (key) => (typeof CDISP !== "undefined" && Object.prototype.hasOwnProperty.call(CDISP, key) ? CDISP[key] : key);
// A key without a comma is its own display name; only qualified keys are looked up.
const cdisp = (key) => (key.indexOf(",") < 0 ? key : cdispTable(key));
const dn = (v) => cdisp(v.$);
const listLike = (n) => typeof LISTLIKE !== "undefined" && Object.prototype.hasOwnProperty.call(LISTLIKE, n);
const tyHead = (t) => (t.a && t.a.length === 1 && listLike(t.c) ? "List" : t.c);
const isOpCtor = (n) => n.length > 0 && !/^[_A-Za-z]/.test(n);
function conArgs(v) {
  const a = [];
  for (let i = 0; ; i++) {
    const x = v["_" + i];
    if (x === undefined) return a;
    a.push(x);
  }
}
function substTy(env, t) {
  if (t === undefined || t === null) return t;
  if (t.v !== undefined) return Object.prototype.hasOwnProperty.call(env, t.v) ? env[t.v] : t;
  if (!t.a || t.a.length === 0) return t;
  return {c: t.c, a: t.a.map((x) => substTy(env, x))};
}
function conFieldTypes(tn, targs, cname, n) {
  const infos = typeof CONS !== "undefined" && Object.prototype.hasOwnProperty.call(CONS, cname) ? CONS[cname] : null;
  if (!infos) return null;
  const info = infos.find((i) => i.tn === tn);
  if (!info || info.at.length !== n) return null;
  const targsA = targs || [];
  if (info.tp.length !== targsA.length) return info.at;
  const env = {};
  info.tp.forEach((p, i) => { env[p] = targsA[i]; });
  return info.at.map((x) => substTy(env, x));
}
function paren(s) {
  if (s === "" || s[0] === "[" || s[0] === "(" || s[0] === "\"" || s.indexOf(" ") < 0) return s;
  return "(" + s + ")";
}
const isCon = (v) => typeof v === "object" && v !== null && typeof v.$ === "string";
const isArr = (v) => typeof v === "object" && v !== null && v.A !== undefined;
const isFn = (v) => typeof v === "function";
const isIO = (v) => typeof v === "object" && v !== null && v.io !== undefined;
function leafText(v) {
  if (typeof v === "bigint" || (Number.isInteger(v) && v < 0)) return showInt(v);
  if (typeof v === "string") return qstr(v);
  if (isFn(v)) return "<function>";
  if (isIO(v)) return "<computation>";
  if (typeof v === "object" && v !== null && v.ref !== undefined) return "<ref>";
  return String(v);
}
// [atomic, first character] of the untyped text of v.
function shapeStruct(v) {
  v = force(v);
  if (typeof v === "bigint" || typeof v === "number") return [true, leafText(v)[0]];
  if (typeof v === "string") return [true, "\""];
  if (isFn(v) || isIO(v)) return [true, "<"];
  if (isArr(v)) return [true, "["];
  if (isCon(v)) {
    const d = dn(v);
    if (d === "Unit" || d === "Pair") return [true, "("];
    if (d === "Nil" || d === "::") return [true, "["];
    return [v._0 === undefined && d.indexOf(" ") < 0, d[0]];
  }
  const t = leafText(v);
  return [paren(t) === t, t[0]];
}
const atomStruct = (v) => shapeStruct(v)[0];
const FIXED = new Set(["Int", "Int64", "Nat", "Word8", "Word16", "Word32", "Word64", "Int8", "Int16", "Int32",
  "Double", "Char", "String", "Unit", "$Fn", "List", "Vector", "Array"]);
// The descriptor and value of the left operand when v prints as an infix application.
function infixLeft(t, v) {
  if (!t || t.v !== undefined) return null;
  v = force(v);
  if (!isCon(v)) return null;
  const h = tyHead(t);
  if (FIXED.has(h)) return null;
  const d = dn(v);
  if (h === "Pair" && d === "Pair") return null;
  if (v._0 === undefined || v._1 === undefined || v._2 !== undefined || !isOpCtor(d)) return null;
  const ft = conFieldTypes(t.c, t.a, d, 2);
  return ft ? [ft[0], v._0] : null;
}
function baseShapeTyped(t, v) {
  v = force(v);
  if (!t || t.v !== undefined) return shapeStruct(v);
  switch (tyHead(t)) {
    case "Int": case "Int64": return [true, showInt(v)[0]];
    case "Nat": case "Word8": case "Word16": case "Word32": case "Word64": return [true, String(v)[0]];
    case "Int8": case "Int16": case "Int32": return [true, showFixed(v)[0]];
    case "Double": return [true, showDoubleVal(v)[0]];
    case "Char": return [v !== 32, "'"];
    case "String": return [true, "\""];
    case "Unit": return [true, "("];
    case "$Fn": return [true, "<"];
    case "List": return isCon(v) && (dn(v) === "::" || dn(v) === "Nil") ? [true, "["] : shapeStruct(v);
    case "Vector": case "Array": return [true, "["];
    case "Pair": if (isCon(v) && dn(v) === "Pair") return [true, "("];
  }
  if (isCon(v)) {
    const d = dn(v);
    if (v._0 === undefined && d.indexOf(" ") < 0) return [true, d[0]];
  }
  return shapeStruct(v);
}
function shapeTyped(t, v) {
  let levels = 0;
  for (let l = infixLeft(t, v); l !== null; l = infixLeft(t, v)) {
    [t, v] = l;
    levels++;
  }
  const s = baseShapeTyped(t, v);
  return levels === 0 ? s : [false, s[0] ? s[1] : "("];
}
const atomTyped = (t, v) => shapeTyped(t, v)[0];

// Jobs: [0,text] [1,v] untyped [2,v] untyped argument [3,t,v] typed [4,t,v] typed argument
// [5,t,v] rest of a typed list [6,t,v] rest of a tuple (t null: untyped) [7,v] rest of an
// untyped list.
// Text pieces joined in chunks, so that a long text does not keep millions of small strings.
class Sink {
  constructor() { this.o = []; this.c = []; }
  push(a, b) {
    const o = this.o;
    o.push(a);
    if (b !== undefined) o.push(b);
    if (o.length >= 2048) { this.c.push(o.join("")); this.o = []; }
  }
  text() { this.c.push(this.o.join("")); return this.c.join(""); }
}
function showRender(job) {
  const o = new Sink();
  const js = [job];
  while (js.length > 0) {
    const j = js.pop();
    switch (j[0]) {
      case 0: o.push(j[1]); break;
      case 1: untyped(force(j[1]), o, js); break;
      case 2:
        if (atomStruct(j[1])) js.push([1, j[1]]);
        else { o.push("("); js.push([0, ")"], [1, j[1]]); }
        break;
      case 3: typed(j[1], force(j[2]), o, js); break;
      case 4:
        if (atomTyped(j[1], j[2])) js.push([3, j[1], j[2]]);
        else { o.push("("); js.push([0, ")"], [3, j[1], j[2]]); }
        break;
      case 5: {
        // Elements with a text of their own are written in a loop, without jobs.
        const t = j[1], leaf = leafOf(t);
        let v = force(j[2]);
        if (leaf !== null) {
          while (isCon(v) && dn(v) === "::") {
            o.push(", ", leaf(force(v._0)));
            v = force(v._1);
          }
        }
        if (isCon(v) && dn(v) === "Nil") break;
        if (isCon(v) && dn(v) === "::") { o.push(", "); js.push([5, t, v._1], [3, t, v._0]); }
        else { o.push(" :: "); js.push([1, v]); }
        break;
      }
      case 6: {
        // Right-nested pairs print as one tuple; without a descriptor, by the value alone.
        const tb = j[1], v = force(j[2]);
        o.push(", ");
        const un = !tb || tb.v !== undefined;
        if (un && isCon(v) && dn(v) === "Pair") js.push([6, null, v._1], [1, v._0]);
        else if (un) js.push([1, v]);
        else if (tb && tb.c === "Pair" && tb.a && tb.a.length === 2 && isCon(v) && dn(v) === "Pair")
          js.push([6, tb.a[1], v._1], [3, tb.a[0], v._0]);
        else js.push([3, tb, v]);
        break;
      }
      case 7: {
        const v = force(j[1]);
        if (isCon(v) && dn(v) === "::") { o.push(", "); js.push([7, v._1], [1, v._0]); }
        else if (isCon(v) && dn(v) === "Nil") o.push("]");
        else { o.push(" :: "); js.push([0, "]"], [1, v]); }
        break;
      }
    }
  }
  return o.text();
}
const showFixed = (v) => (v < 0 ? "(" + v + ")" : String(v));
// The printer of a type whose values print alone, or null.
function leafOf(t) {
  if (!t || t.v !== undefined) return null;
  switch (tyHead(t)) {
    case "Int": case "Int64": return showInt;
    case "Nat": case "Word8": case "Word16": case "Word32": case "Word64": return String;
    case "Int8": case "Int16": case "Int32": return showFixed;
    case "Double": return showDoubleVal;
    case "Char": return showChar;
    case "String": return qstr;
  }
  return null;
}
function untyped(v, o, js) {
  if (isArr(v)) {
    o.push("[");
    js.push([0, "]"]);
    for (let i = v.A.length - 1; i >= 0; i--) {
      js.push([1, v.A[i]]);
      if (i > 0) js.push([0, ", "]);
    }
    return;
  }
  if (!isCon(v)) { o.push(leafText(v)); return; }
  const d = dn(v);
  if (d === "Unit") { o.push("()"); return; }
  if (d === "Nil") { o.push("[]"); return; }
  if (d === "::") { o.push("["); js.push([7, v._1], [1, v._0]); return; }
  if (d === "Pair") { o.push("("); js.push([0, ")"], [6, null, v._1], [1, v._0]); return; }
  const a = conArgs(v);
  o.push(d);
  for (let i = a.length - 1; i >= 0; i--) js.push([2, a[i]], [0, " "]);
}
function typed(t, v, o, js) {
  if (!t || t.v !== undefined) { untyped(v, o, js); return; }
  const leaf = leafOf(t);
  if (leaf !== null) { o.push(leaf(v)); return; }
  switch (tyHead(t)) {
    case "Unit": o.push("()"); return;
    case "$Fn": o.push("<function>"); return;
    case "List": {
      const et = t.a && t.a[0];
      if (isCon(v) && dn(v) === "Nil") o.push("[]");
      else if (isCon(v) && dn(v) === "::") { o.push("["); js.push([0, "]"], [5, et, v._1], [3, et, v._0]); }
      else untyped(v, o, js);
      return;
    }
    case "Vector": case "Array": {
      if (!isArr(v)) break;
      const et = t.a && t.a[0];
      o.push("[");
      js.push([0, "]"]);
      for (let i = v.A.length - 1; i >= 0; i--) {
        js.push([3, et, v.A[i]]);
        if (i > 0) js.push([0, ", "]);
      }
      return;
    }
    case "Pair":
      if (isCon(v) && dn(v) === "Pair" && t.a && t.a.length === 2) {
        o.push("(");
        js.push([0, ")"], [6, t.a[1], v._1], [3, t.a[0], v._0]);
        return;
      }
  }
  if (!isCon(v)) { untyped(v, o, js); return; }
  const d = dn(v);
  const a = conArgs(v);
  if (a.length === 0) { o.push(d); return; }
  const ft = conFieldTypes(t.c, t.a, d, a.length);
  if (a.length === 2 && ft && isOpCtor(d)) {
    js.push([4, ft[1], a[1]], [0, " " + d + " "], [4, ft[0], a[0]]);
    return;
  }
  o.push(d);
  for (let i = a.length - 1; i >= 0; i--) js.push(ft ? [4, ft[i], a[i]] : [2, a[i]], [0, " "]);
}
const showStruct = (v) => showRender([1, v]);
const showTyped = (t, v) => showRender([3, t, v]);

// ---------------------------------------------------------------- entry
function outText() { return out.join(""); }
function isOverflow(e) {
  const text = String((e && e.message) || e);
  return (e instanceof RangeError && /call stack/i.test(text)) || /too much recursion|call stack size exceeded/i.test(text);
}
function runMain(v, t) {
  v = force(v);
  const comp = t && t.c === "$Comp";
  let res = v, show = false;
  if (isNode(v)) { res = run(v); show = comp; }
  else if (comp) show = true;
  else if (t) print(showTyped(t, v));
  if (show) {
    const rt = t.a && t.a[0];
    if (rt && rt.c !== "Unit" && rt.c !== "$Fn") {
      res = force(res);
      if (rt.c === "Int") { if (NODE) HOSTP.exitCode = Number(BigInt.asUintN(8, big(res))); }
      else if (rt.c === "String") print(res);
      else print(showTyped(rt, res));
    }
  }
  flush();
  return endTrial(outText());
}
// A program that ends in its trial on the main thread has nothing left to run: the process
// exits at once (its output written, its status set), before the host runs the collector's
// idle tasks, whose scavenge of a full young generation at the end of a long list's run
// touches the other half of that generation (up to 16 MB more at the peak) for nothing.
function endTrial(text) {
  if (trial && fs) HOSTP.exit();
  return text;
}
const BUDGET_MSG = "zorv: internal — un budget par cas a été armé sur un chemin qui n'a pas " +
  "d'autorité de verdict (runMain). Le budget compilé n'appartient qu'au moteur de " +
  "tests, qui le rattrape et replie sur l'interprete. Signalez-le : c'est un defaut " +
  "de cablage, pas une erreur de votre programme.";
function report(msg, status) {
  flush();
  if (NODE && "stderr" in HOSTP) {
    writeErr(msg);
    HOSTP.exitCode = status;
    return endTrial(outText());
  }
  if (typeof console !== "undefined" && console) console.log(msg.trim());
  return outText() + msg;
}
function guardCatch(e) {
  if (trial && (e === MOVE || isOverflow(e))) {
    trial = false;
    obuf = [];
    olen = 0;
    moveOn();
    return "";
  }
  if (e && e.zorvExit === true) {
    flush();
    if (NODE) HOSTP.exitCode = e.status;
    return endTrial(outText());
  }
  if (e && e.zorvBudget === true) return report(BUDGET_MSG + "\n", 70);
  if (isOverflow(e))
    return report((NODE ? ZORV_E.max_depth_compiled_js : ZORV_E.max_depth_compiled_browser) + "\n", 70);
  if (e && e.zorvResumeTwice === true) return report(ZORV_E.resume_twice + "\n", 1);
  if (e && e.zorvResumeAfterAnswer === true) return report(ZORV_E.resume_after_answer + "\n", 1);
  if (e && e.zorvResumeAwaited === true) return report(ZORV_E.kept_resume_awaited + "\n", 1);
  if (e && e.zorvPerform === true) return report(ZORV_E.unhandled_effect(e.eff, e.op) + "\n", 1);
  if (e && e.zorvPanic === true) return report((e.message || "") + "\n", 1);
  flush();
  throw e;
}

const R = {
  b: BMAX, h: null, HO, take, re, unit, NIL, TRUE, FALSE, NOTHING, LT, EQ, GT, Cons, f: force, arm, bud, ap, tramp, isEff: isNode, bind, binds, run, once, loopWhile, loopForList,
  perform, catchThrow, handle, handleT, stateDirect, print, putStr, readLine, getArgs: () => NIL, panic, stop, flush,
  B, cmp, scmp, slt, sle, chr, wtf8, cw, slen, shead, stail, chrCk, strToList, listToStr,
  showDouble, parseDouble, readInt, readDouble, doubleShortest, ediv, emod, mulAddMod, edivB, emodB, d2i, roundAway, shl, shr, shlB, shrB,
  norm, add, sub, mul, neg, inc, dec, band, bor, bxor, bnot, wrapS, wrapU,
  popcount, clz, ctz, intToNat, ratToDbl, randNext, clock,
  uMap, uMem, uTable,
  chrUpper: (c) => uMap(R.U_upper, c), chrLower: (c) => uMap(R.U_lower, c),
  chrIsAlpha: (c) => B(uMem(R.U_classes[0], c)), chrIsDigit: (c) => B(c >= 48 && c <= 57),
  uClassMem: (id, c) => B(uMem(uTable(id), c)),
  uClassId: (n) => (R.U_class_ids && Object.prototype.hasOwnProperty.call(R.U_class_ids, n) ? R.U_class_ids[n] : -1),
  arrOfList, arrOfListT, arrToList, arrLookup, sortNums, sortStrs, sortNumsArr, sortStrsArr, pushList,
  runMut, driveMut, doMut, mNew, mGet, mSet, mSwap, runConcur, driveConcur, concurCancel: CANCEL,
  bracket, driveBracket, sys,
  showInt, showChar, showDoubleVal, qstr, cdisp, tyHead, isOpCtor, conArgs, substTy, conFieldTypes, paren,
  shapeStruct, baseShapeTyped, shapeTyped, infixLeft, atomStruct, atomTyped, showRender, showStruct, showTyped,
  runMain, guardCatch,
};
if (typeof __zorvBudget === "number" && __zorvBudget > 0) arm(__zorvBudget);
return R;
})();
