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

  ["slen counts a supplementary character once", () => RT.slen("a\u{1F600}b"), 3n],
  ["shead and stail of a supplementary character", () => [RT.shead("\u{1F600}x"), RT.stail("\u{1F600}x")], [0x1f600, "x"]],
  ["shead of empty", () => thrown(() => RT.shead("")), E.string_head_empty],
  ["stail of empty", () => thrown(() => RT.stail("")), E.string_tail_empty],
  ["chrCk bounds", () => [RT.chrCk(1114111n), thrown(() => RT.chrCk(1114112n)), thrown(() => RT.chrCk(-1n))],
    [1114111, E.char_invalid_codepoint(1114112n), E.char_invalid_codepoint(-1n)]],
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
    ['{"$":"Just","_0":"42n"}', '{"$":"Just","_0":"7n"}', '{"$":"Just","_0":"-12n"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}']],
  ["readDouble", () => [" 1.5 ", "1_000.25", ".5", "1e3", "0x1.8p1", "inf", "nan", "1e", "", "1e400"].map((s) => show(RT.readDouble(s))),
    ['{"$":"Just","_0":1.5}', '{"$":"Just","_0":1000.25}', '{"$":"Just","_0":0.5}', '{"$":"Just","_0":1000}', '{"$":"Just","_0":3}',
     '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}', '{"$":"Nothing"}']],
  ["parseDouble", () => ["2.5", "inf", "junk"].map(RT.parseDouble), [2.5, Infinity, 0]],

  ["ediv/emod Euclidean", () => [RT.ediv(-7n, 2n), RT.emod(-7n, 2n), RT.ediv(-7n, -2n), RT.emod(-7n, -2n), RT.ediv(7n, -2n), RT.emod(7n, -2n)],
    [-4n, 1n, 4n, 1n, -3n, 1n]],
  ["division by zero", () => [thrown(() => RT.ediv(1n, 0n)), thrown(() => RT.emod(1n, 0n))], [E.division_by_zero, E.division_by_zero_mod]],
  ["d2i", () => [RT.d2i(1e20, "floor"), thrown(() => RT.d2i(NaN, "round")), thrown(() => RT.d2i(-Infinity, "ceiling"))],
    [100000000000000000000n, E.double_to_int_non_finite("round", "nan"), E.double_to_int_non_finite("ceiling", "-inf")]],
  ["roundAway", () => [2.5, -2.5, 0.49999999999999994, -0.5].map(RT.roundAway), [3, -3, 0, -1]],
  ["shl", () => [RT.shl(3n, 2n), RT.shl(3n, -1n), RT.shl(0n, 1n << 70n), thrown(() => RT.shl(1n, 1n << 62n)), thrown(() => RT.shl(1n, 1n << 40n))],
    [12n, 3n, 0n, E.shift_amount_too_large(1n << 62n), E.shift_amount_too_large(1n << 40n)]],
  ["shr", () => [RT.shr(-9n, 1n), RT.shr(9n, 0n), RT.shr(-1n, 1n << 70n), RT.shr(5n, 1n << 70n)], [-5n, 9n, -1n, 0n]],
  ["bit counts", () => [RT.popcount(8, -1n), RT.clz(8, 0n), RT.ctz(8, 0n), RT.clz(32, 1n), RT.ctz(64, 1n << 63n), RT.popcount(64, -1n)],
    [8n, 8n, 8n, 31n, 63n, 64n]],
  ["intToNat", () => [RT.intToNat(3n).$, RT.intToNat(-1n).$], ["Just", "Nothing"]],
  ["ratToDbl edges", () => [RT.ratToDbl(1n, 3n), RT.ratToDbl(-1n, 3n), RT.ratToDbl(0n, 5n), RT.ratToDbl(1n, 0n), RT.ratToDbl(1n, 10n ** 400n), RT.ratToDbl(10n ** 400n, 1n)],
    [1 / 3, -1 / 3, 0, Infinity, 0, Infinity]],
  // SplitMix64 from seed 0: the well-known first output.
  ["randNext", () => { const p = RT.randNext(0n); return [p._0, p._1]; }, [0xE220A8397B1DCDAFn, 0x9E3779B97F4A7C15n]],
  ["randNext reduces the seed", () => show(RT.randNext(-1n)) === show(RT.randNext((1n << 64n) - 1n)), true],
  ["cmp", () => [RT.cmp(1n, 2n).$, RT.cmp(2, 2).$, RT.cmp(3, 2).$], ["LT", "EQ", "GT"]],

  ["arrays", () => {
    const a = RT.arrOfList(list(1n, 2n, 3n));
    return [RT.arrLookup(a, 2n)._0, RT.arrLookup(a, 3n).$, RT.arrLookup(a, -1n).$, fromList(RT.arrToList(a)),
            Array.from(RT.arrOfListT(Float64Array, list(thunk(() => 1.5), 2)).A)];
  }, [3n, "Nothing", "Nothing", [1n, 2n, 3n], [1.5, 2]]],
  ["mutable array checks", () => {
    const a = RT.mNew(2n, 0n);
    RT.mSet(a, 1n, 5n);
    RT.mSwap(a, 0n, 1n);
    return [a.A, thrown(() => RT.mGet(a, 2n)), thrown(() => RT.mSwap(a, 0n, -1n)), thrown(() => RT.mNew(-1n, 0n)), thrown(() => RT.mNew(2147483647n, 0n))];
  }, [[5n, 0n], E.array_index_out_of_bounds(2n, 2), E.array_index_out_of_bounds(-1n, 2), E.array_index_out_of_bounds(-1n, 0), E.array_size_too_large(2147483647n)]],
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
               RT.chrIsDigit(48).$, RT.uClassMem(1n, 50).$, RT.uClassMem(7n, 50).$, RT.uClassId("Nd"), RT.uClassId("Zz")],
   [66, 0x392, 49, 97, "True", "False", "True", "True", "False", 1n, -1n]);
