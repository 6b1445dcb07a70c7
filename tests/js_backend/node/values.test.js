// Pure helpers: strings, numbers, Unicode lookups, arrays.
const E = ZORV_E;

// [name, expression, expected value]
const cases = [
  ["showDouble carry to exponent form", () => RT.showDouble(999999.5), "1e+06"],
  ["showDouble half to even", () => RT.showDouble(100000.5), "100000"],
  ["showDouble 12345650000", () => RT.showDouble(12345650000), "1.23456e+10"],
  ["showDouble negative zero", () => RT.showDouble(-0), "-0"],
  ["showDouble small", () => RT.showDouble(0.0001), "0.0001"],
  ["showDouble smaller", () => RT.showDouble(0.00001), "1e-05"],
  ["showDouble subnormal", () => RT.showDouble(5e-324), "4.94066e-324"],
  ["showDouble non-finite", () => [RT.showDouble(NaN), RT.showDouble(-Infinity)], ["nan", "-inf"]],
  ["showDoubleVal", () => [2.0, -0, 1e20, 0.1, -1.5, NaN].map(RT.showDoubleVal), ["2.0", "0.0", "1e+20", "0.1", "-1.5", "nan"]],
  ["doubleShortest", () => [0, 0.1, 123.456, 1e21, 5e-324].map(RT.doubleShortest), ["0:0", "1:-1", "123456:2", "1:21", "5:-324"]],

  ["slen counts a supplementary character once", () => RT.slen("a\u{1F600}b"), 3],
  ["shead and stail of a supplementary character", () => [RT.shead("\u{1F600}x"), RT.stail("\u{1F600}x")], [0x1f600, "x"]],
  ["shead of empty", () => thrown(() => RT.shead("")), E.string_head_empty],
  ["stail of empty", () => thrown(() => RT.stail("")), E.string_tail_empty],
  ["chrCk bounds", () => [RT.chrCk(1114111), thrown(() => RT.chrCk(1114112)), thrown(() => RT.chrCk(-1)), thrown(() => RT.chrCk(1n << 64n))],
    [1114111, E.char_invalid_codepoint(1114112), E.char_invalid_codepoint(-1), E.char_invalid_codepoint(1n << 64n)]],
  ["strToList / listToStr", () => [fromList(RT.strToList("a\u{10000}")), RT.listToStr(list(104, thunk(() => 0x10000), 105))],
    [[97, 0x10000], "h\u{10000}i"]],
  ["wtf8 keeps a string without surrogates", () => { const s = "caf\u00e9"; return RT.wtf8(s) === s; }, true],
  ["wtf8 of a pair and a lone surrogate", () => [...RT.wtf8("\u{1F600}\uD800")], [0xf0, 0x9f, 0x98, 0x80, 0xed, 0xa0, 0x80]],

  // Code-point order: U+E000..U+FFFF sort below characters past U+FFFF.
  ["scmp private use vs supplementary", () => [RT.scmp("\uE000", "\u{10000}").$, RT.scmp("\u{10000}", "\uFFFF").$], ["LT", "GT"]],
  ["slt/sle code-point order", () => [RT.slt("a\uFFFD", "a\u{1F600}").$, RT.sle("a\u{1F600}", "a\uFFFD").$], ["True", "False"]],
  ["scmp equal, prefix, plain", () => [RT.scmp("ab", "ab").$, RT.scmp("a", "ab").$, RT.scmp("b", "ab").$], ["EQ", "LT", "GT"]],
  ["scmp inside a pair", () => RT.scmp("x\u{10000}", "x\u{10001}").$, "LT"],
  ["scmp lone surrogate below U+E000", () => RT.scmp("\uD800", "\uE000").$, "LT"],

  ["readInt", () => ["  42 ", "+7", "-0012", "4 2", "0x10", "", "-"].map((s) => show(RT.readInt(s))),
    ['{"$":"Just","_0":42}', '{"$":"Just","_0":7}', '{"$":"Just","_0":-12}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}']],
  ["readDouble", () => [" 1.5 ", "1_000.25", ".5", "1e3", "0x1.8p1", "inf", "nan", "1e", "", "1e400"].map((s) => show(RT.readDouble(s))),
    ['{"$":"Just","_0":1.5}', '{"$":"Just","_0":1000.25}', '{"$":"Just","_0":0.5}', '{"$":"Just","_0":1000}', '{"$":"Just","_0":3}',
     '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}']],
  ["parseDouble", () => ["2.5", "inf", "junk"].map(RT.parseDouble), [2.5, Infinity, 0]],

  ["ediv/emod Euclidean", () => [RT.ediv(-7, 2), RT.emod(-7, 2), RT.ediv(-7, -2), RT.emod(-7, -2), RT.ediv(7, -2), RT.emod(7, -2)],
    [-4, 1, 4, 1, -3, 1]],
  ["ediv/emod of BigInts", () => [RT.edivB(-7n, 2n), RT.emodB(-7n, -2n), RT.ediv(-(1n << 70n), 3), RT.emod(-(1n << 70n), 3), RT.ediv(1n << 60n, 1n << 58n)],
    [-4n, 1n, -393530540239137101142n, 2, 4]],
  ["division by zero", () => [thrown(() => RT.ediv(1, 0)), thrown(() => RT.emod(1, 0)), thrown(() => RT.ediv(1n << 60n, 0)), thrown(() => RT.edivB(1n, 0n))],
    [E.division_by_zero, E.division_by_zero_mod, E.division_by_zero, E.division_by_zero]],
  // Ints are Numbers while safe (|x| <= 2^53 - 1) and BigInts beyond, never -0.
  ["Int arithmetic across 2^53", () => [RT.add(9007199254740991, 1), RT.add(9007199254740992n, -1), RT.sub(-9007199254740991, 1),
      RT.mul(94906266, 94906266), RT.mul(0, -5), RT.neg(0), RT.neg(-9007199254740991), RT.neg(-9007199254740992n),
      RT.inc(9007199254740991), RT.dec(-9007199254740991), RT.dec(9007199254740992n), RT.ediv(0, -5), RT.emod(-6, 3),
      RT.ediv(-9007199254740991, -1), RT.norm(5n), RT.norm(1n << 53n)].map((x) => (Object.is(x, -0) ? "-0" : x)),
    [9007199254740992n, 9007199254740991, -9007199254740992n, 9007199326062756n, 0, 0, 9007199254740991, 9007199254740992n,
     9007199254740992n, -9007199254740992n, 9007199254740991, 0, 0, 9007199254740991, 5, 9007199254740992n]],
  // Past 2^53 a Number operand becomes a BigInt through its two 32-bit halves: both signs,
  // each side of the 2^31, 2^32 and 2^53 boundaries, against the host's own conversion.
  ["Int operands converted exactly past 2^53", () => {
    const vs = [0, -0, 1, -1, 2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1, -(2 ** 32) + 1,
                -(2 ** 32), -(2 ** 32) - 1, 2 ** 52 + 1, -(2 ** 52) - 1, 9007199254740991, -9007199254740991, 123456789012345, -987654321098765];
    const K = 1n << 60n;
    return vs.flatMap((v) => [RT.add(K, v) === K + BigInt(v), RT.sub(v, K) === BigInt(v) - K, RT.mul(v, K) === RT.norm(BigInt(v) * K),
                              RT.mul(v, 2 ** 40) === RT.norm(BigInt(v) * (1n << 40n))]).filter((ok) => !ok).length;
  }, 0],
  ["Int bit operations", () => [RT.band(7, 12), RT.band((1n << 40n) + 5n, (1n << 40n) + 3n), RT.bor(2 ** 40, 1), RT.bxor(9007199254740993n, 9007199254740992n),
      RT.bnot(5), RT.bnot(2 ** 40), RT.bnot(-(1n << 63n)), RT.wrapS(8, 200), RT.wrapU(32, -1), RT.wrapS(32, 2 ** 40 + 7), RT.wrapU(8, (1n << 64n) + 3n), RT.wrapS(16, 40000)],
    [4, 1099511627777, 1099511627777, 1, -6, -1099511627777, 9223372036854775807n, -56, 4294967295, 7, 3, -25536]],

  ["d2i", () => [RT.d2i(1e20, "floor"), RT.d2i(-0, "round"), RT.d2i(-42, "floor"), thrown(() => RT.d2i(NaN, "round")), thrown(() => RT.d2i(-Infinity, "ceiling"))],
    [100000000000000000000n, 0, -42, E.double_to_int_non_finite("round", "nan"), E.double_to_int_non_finite("ceiling", "-inf")]],
  ["roundAway", () => [2.5, -2.5, 0.49999999999999994, -0.5].map(RT.roundAway), [3, -3, 0, -1]],
  ["shl", () => [RT.shl(3, 2), RT.shl(3, -1), RT.shl(0, 1n << 70n), thrown(() => RT.shl(1, 1n << 62n)), thrown(() => RT.shl(1, 2 ** 40)),
      RT.shl(1, 53), RT.shl(-1, 60), RT.shl(3, 62), RT.shl(1n << 60n, -3), RT.shlB(3n, 2)],
    [12, 3, 0, E.shift_amount_too_large(1n << 62n), E.shift_amount_too_large(2 ** 40), 9007199254740992n, -1152921504606846976n,
     13835058055282163712n, 1152921504606846976n, 12n]],
  ["shr", () => [RT.shr(-9, 1), RT.shr(9, 0), RT.shr(-1, 1n << 70n), RT.shr(5, 1n << 70n), RT.shr(-5, 53), RT.shr(1n << 70n, 68), RT.shr(-(1n << 70n), 80), RT.shrB(-9n, 1)],
    [-5, 9, -1, 0, -1, 4, -1, -5n]],
  ["bit counts", () => [RT.popcount(8, -1n), RT.clz(8, 0n), RT.ctz(8, 0n), RT.clz(32, 1n), RT.ctz(64, 1n << 63n), RT.popcount(64, -1n)],
    [8, 8, 8, 31, 63, 64]],
  ["intToNat", () => [RT.intToNat(3).$, RT.intToNat(-1).$, RT.intToNat(1n << 60n).$], ["Just", "Nothing", "Just"]],
  ["ratToDbl edges", () => [RT.ratToDbl(1, 3), RT.ratToDbl(1n, 3n), RT.ratToDbl(-1n, 3n), RT.ratToDbl(0n, 5n), RT.ratToDbl(1n, 0n), RT.ratToDbl(1n, 10n ** 400n), RT.ratToDbl(10n ** 400n, 1n)],
    [1 / 3, 1 / 3, -1 / 3, 0, Infinity, 0, Infinity]],
  // SplitMix64 from seed 0: the well-known first output.
  ["randNext", () => { const p = RT.randNext(0n); return [p._0, p._1]; }, [0xE220A8397B1DCDAFn, 0x9E3779B97F4A7C15n]],
  ["randNext reduces the seed", () => show(RT.randNext(-1)) === show(RT.randNext((1n << 64n) - 1n)), true],
  ["randNext of a small seed gives canonical Ints", () => { const p = RT.randNext(5); return [typeof p._1, p._1 === RT.norm(5n + 0x9E3779B97F4A7C15n)]; }, ["bigint", true]],
  ["cmp", () => [RT.cmp(1, 2).$, RT.cmp(2, 2).$, RT.cmp(3, 2).$, RT.cmp(9007199254740991, 9007199254740992n).$, RT.cmp(-(1n << 70n), -5).$], ["LT", "EQ", "GT", "LT", "LT"]],

  ["arrays", () => {
    const a = RT.arrOfList(list(1, 2, 3));
    return [RT.arrLookup(a, 2)._0, RT.arrLookup(a, 3).$, RT.arrLookup(a, -1).$, RT.arrLookup(a, 1n << 60n).$, fromList(RT.arrToList(a)),
            Array.from(RT.arrOfListT(Float64Array, list(thunk(() => 1.5), 2)).A)];
  }, [3, "Nothing", "Nothing", "Nothing", [1, 2, 3], [1.5, 2]]],
  ["mutable array checks", () => {
    const a = RT.mNew(2, 0);
    RT.mSet(a, 1, 5);
    RT.mSwap(a, 0, 1);
    return [a.A, thrown(() => RT.mGet(a, 2)), thrown(() => RT.mSwap(a, 0, -1)), thrown(() => RT.mNew(-1, 0)), thrown(() => RT.mNew(2147483647, 0))];
  }, [[5, 0], E.array_index_out_of_bounds(2, 2), E.array_index_out_of_bounds(-1, 2), E.array_index_out_of_bounds(-1, 0), E.array_size_too_large(2147483647)]],
];
for (const [name, fn, want] of cases) {
  let got;
  try { got = fn(); } catch (e) { got = "exception: " + (e && e.message); }
  eq(name, got, want);
}

// Unicode lookups over small tables of the generator's shape.
RT.U_upper = [[97, 122, -32], [0x3b1, 0x3c9, -32]];
RT.U_lower = [[65, 90, 32]];
RT.U_classes = [[[65, 90], [97, 122]], [[48, 57]]];
RT.U_class_ids = {L: 0, Nd: 1};
eq("unicode", [RT.chrUpper(98), RT.chrUpper(0x3b2), RT.chrUpper(49), RT.chrLower(65), RT.chrIsAlpha(122).$, RT.chrIsAlpha(123).$,
               RT.chrIsDigit(48).$, RT.uClassMem(1, 50).$, RT.uClassMem(7, 50).$, RT.uClassId("Nd"), RT.uClassId("Zz")],
   [66, 0x392, 49, 97, "True", "False", "True", "True", "False", 1, -1]);
