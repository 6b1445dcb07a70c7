// The typed and untyped printer, against the interpreter's texts.
const ty = (c, ...a) => ({c, a});
const Int = ty("Int"), Dbl = ty("Double"), Chr = ty("Char"), Str = ty("String");
const con = (k, ...fs) => { const o = {$: k}; fs.forEach((f, i) => { o["_" + i] = f; }); return o; };
const pr = (a, b) => con("Pair", a, b);
const E_ = con("E");

// [name, descriptor, value, typed text, untyped text or undefined]
const cases = [
  ["negative list elements", ty("List", Int), list(-1n, 2n), "[(-1), 2]", "[(-1), 2]"],
  ["nested pairs flatten", ty("Pair", Int, ty("Pair", Int, Int)), pr(1n, pr(2n, 3n)), "(1, 2, 3)", "(1, 2, 3)"],
  ["a variable second component still flattens", ty("Pair", Int, {v: "b"}), pr(1n, pr(2n, 3n)), "(1, 2, 3)", undefined],
  ["left-nested pairs do not", ty("Pair", ty("Pair", Int, Int), Int), pr(pr(1n, 2n), 3n), "((1, 2), 3)", undefined],
  ["infix right operand", ty("T"), con(":+", 1n, con(":+", 2n, E_)), "1 :+ (2 :+ E)", ":+ 1 (:+ 2 E)"],
  ["infix left operand is infix", ty("U"), con(":*", con(":*", E_, 1n), 2n), "(E :* 1) :* 2", ":* (:* E 1) 2"],
  ["space character argument", ty("Maybe", Chr), con("Just", 32), "Just (' ')", undefined],
  ["list argument", ty("Maybe", ty("List", Int)), con("Just", list(1n, 2n)), "Just [1, 2]", undefined],
  ["tuple argument", ty("Maybe", ty("Pair", Int, Int)), con("Just", pr(1n, 2n)), "Just (1, 2)", undefined],
  ["nested constructor argument", ty("Maybe", ty("Maybe", Int)), con("Just", con("Just", 5n)), "Just (Just 5)", "Just (Just 5)"],
  ["negative Int argument", ty("Maybe", Int), con("Just", -3n), "Just (-3)", "Just (-3)"],
  ["negative Double argument", ty("Maybe", Dbl), con("Just", -1.5), "Just -1.5", undefined],
  ["doubles", ty("List", Dbl), list(2, -0, 1e20, 0.1, NaN, Infinity), "[2.0, 0.0, 1e+20, 0.1, nan, inf]", undefined],
  ["characters", ty("List", Chr), list(97, 39, 10, 9, 92, 0x1F600), "['a', '\\'', '\\n', '\\t', '\\\\', '\u{1F600}']", undefined],
  ["string escapes", Str, "a\"b\tc\x01\x7f'\u00e9", "\"a\\\"b\\tc\\x01\x7f'\u00e9\"", "\"a\\\"b\\tc\\x01\x7f'\u00e9\""],
  ["unit and nothing", ty("Pair", ty("Unit"), ty("Maybe", Int)), pr(RT.unit, con("Nothing")), "((), Nothing)", "((), Nothing)"],
  ["empty list", ty("List", Int), list(), "[]", "[]"],
  ["function", ty("$Fn"), (x) => x, "<function>", "<function>"],
  ["fixed widths", ty("Pair", ty("Int8"), ty("Pair", ty("Word8"), ty("Pair", ty("Int64"), ty("Word64")))),
    pr(-3, pr(255, pr(-5n, 18446744073709551615n))), "((-3), 255, (-5), 18446744073709551615)", undefined],
  ["array", ty("Array", Int), {A: [1n, -2n]}, "[1, (-2)]", "[1, (-2)]"],
  ["type parameters substituted", ty("Box", Chr, ty("List", Int)), con("Box", 120, list(1n)), "Box 'x' [1]", undefined],
  ["list-like user type", ty("Stack", Int), con("Stack,::", 1n, con("Stack,::", 2n, con("Stack,Nil"))), "[1, 2]", "[1, 2]"],
  ["qualified key shows its display name", ty("Reply", Int), con("Reply,Go", 5n), "Go 5", "Go 5"],
  ["list with a foreign tail", ty("List", Int), con("::", 1n, 5n), "[1 :: 5]", "[1 :: 5]"],
  ["type variable prints untyped", {v: "a"}, con("Just", 7n), "Just 7", "Just 7"],
  ["cells inside are forced", ty("List", Int), list(thunk(() => 1n), thunk(() => 2n)), "[1, 2]", "[1, 2]"],
];
for (const [name, t, v, typedText, untypedText] of cases) {
  eq("typed: " + name, RT.showTyped(t, v), typedText);
  if (untypedText !== undefined) eq("untyped: " + name, RT.showStruct(v), untypedText);
}

// Long lists and deep values print without growing the host stack.
{
  let l = {$: "Nil"};
  for (let i = 29999; i >= 0; i--) l = con("::", BigInt(i), l);
  const s = RT.showTyped(ty("List", Int), l);
  eq("30,000 elements", [s.length, s.slice(0, 10), s.slice(-10)], [198890, "[0, 1, 2, ", "98, 29999]"]);
  let n = con("Z");
  for (let i = 0; i < 30000; i++) n = con("S", n);
  const t = RT.showTyped(ty("N"), n);
  eq("30,000 deep", [t.length, t.slice(0, 9), t.indexOf("Z"), t.slice(-3)], [119999, "S (S (S (", 89999, ")))"]);
}

eq("helpers", [RT.paren("a b"), RT.paren("[a b]"), RT.paren("ab"), RT.isOpCtor("::"), RT.isOpCtor("_x"), RT.tyHead(ty("Stack", Int)), RT.cdisp("Reply,Go")],
   ["(a b)", "[a b]", "ab", true, false, "List", "Go"]);
