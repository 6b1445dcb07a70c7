// The printers of expressions, statements and declarations, and the literal escapes.
#include "formatter/pretty_print.h"

#include <gtest/gtest.h>

#include "format_fixture.h"
#include "surface/pretty_equal.h"

namespace zorv {
namespace {

using format_test::one_decl;

// Prints through render_isolated, so the printer's shared buffer is left as it was. A CannotPrint
// raised by pp_decl passes through to the caller.
std::string print_decl(const SurfaceDecl& d) {
  return Pretty::render_isolated([&] { Pretty::pp_decl(0, d); });
}

// Each source declaration prints as the expected text, which reads back equal.
TEST(PrettyPrint, DeclarationsPrintAsExpected) {
  // Pairs of source and exact output. Besides spacing, some rows pin layout choices: `(b -> c)` at
  // the end of an arrow type loses its parentheses, a `where` moves up to the line of the body,
  // and methods of an implementation get a blank line between them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"f   x =  x  +  1", "f x = x + 1"},
      {"f = g   (\\x -> x) (h y)", "f = g (\\x -> x) (h y)"},
      {"f = a `div`   b", "f = a `div` b"},
      {"f = - (- x)", "f = -(-x)"},
      {"f = foldr (+) 0   xs", "f = foldr (+) 0 xs"},
      {"f = (x, [1,2], { a = 1 }, r { a := 2 }, ?h, ?)", "f = (x, [1, 2], { a = 1 }, r { a := 2 }, ?h, ?)"},
      {"f p = p.x", "f p = p.x"},
      {"f = [x * 2 | x <- xs,  x > 0]", "f = [x * 2 | x <- xs, x > 0]"},
      {"f = (`mod` 2)", "f = (`mod` 2)"},
      {"f = (x +)", "f = (x +)"},
      {"f = if a then b   else c", "f = if a then b else c"},
      {"f = g (if a then b else c)", "f = g (if a then b else c)"},
      {"f = let y = 2 in y", "f = let y = 2 in y"},
      {"f = (1 : Int)", "f = (1 : Int)"},
      {"f = do\n  x <- g\n  pure   x", "f = do\n  x <- g\n  pure x"},
      {"f x = case x of\n  0 -> case y of\n    A -> 1\n  _ -> 2", "f x = case x of\n  0 -> case y of\n    A -> 1\n  _ -> 2"},
      {"f = y\n  where\n    y = 1\n    g z = z", "f = y where\n  y = 1\n  g z = z"},
      {"f : (a -> b) -> a -> (b -> c)", "f : (a -> b) -> a -> b -> c"},
      {"f : Maybe (List a) -> (Int)", "f : Maybe (List a) -> Int"},
      {"f (x :: xs) (Just (Just y)) = x", "f (x :: xs) (Just (Just y)) = x"},
      {"data T a = A a | B deriving (Eq, Show)", "data T a = A a | B deriving (Eq, Show)"},
      {"record P = { x : Int, y : Int } deriving (Eq)", "record P = { x : Int, y : Int } deriving (Eq)"},
      {"type Pair a = (a, a)", "type Pair a = (a, a)"},
      {"infixl 6 <+>, `plus`", "infixl 6 <+>, `plus`"},
      {"import Data.List as L exposing (map, filter)", "import Data.List as L exposing (map, filter)"},
      {"module A.B", "module A.B"},
      {"interface Eq a => Ord a where\n  cmp : a -> a -> Int", "interface Eq a => Ord a where\n  cmp : a -> a -> Int"},
      {"implementation Show Int where\n  show x = x\n  show2 x = x",
       "implementation Show Int where\n  show x = x\n\n  show2 x = x"},
      {"effect Console where\n  say : String -> Unit", "effect Console where\n  say : String -> Unit"},
      {"pub f x = x", "pub f x = x"},
      {"s = \"a\\tb\\\\ \\\"q\\\"\"", "s = \"a\\tb\\\\ \\\"q\\\"\""},
      {"c = '\\''", "c = '\\''"},
  };
  for (const auto& [source, expected] : cases) {
    const SurfaceDecl d = one_decl(source);
    std::string got;
    // Turned into text so that a declaration that cannot be printed fails its own comparison and
    // the remaining cases still run.
    try {
      got = print_decl(d);
    } catch (const Pretty::CannotPrint&) {
      got = "<cannot print>";
    }
    EXPECT_EQ(got, expected) << source;
    // Output identical to the source needs no second reading, and a wrong output has already
    // failed above; the placeholder text would not even parse as a declaration.
    if (got == expected && got != source) {
      // What the printer wrote means what the source meant.
      format_test::read(got);
      EXPECT_TRUE(Pretty::eq_decl(one_decl(got), d)) << source;
    }
  }
}

// Ranges, guards, string interpolation, notations and handlers must raise rather than print
// something approximate. The texts are read directly, not through the fixture, so a reading that
// is not clean would not fail the test.
TEST(PrettyPrint, FormsNotPrintedRaise) {
  for (const char* source : {"f = [1 .. 5]", "f x\n  | x > 0 = 1\n  | otherwise = 0", "f = \"a \\{x} b\"",
                             "notation x <> y => y", "f = handle g with\n  op x k -> x"}) {
    Format_source::Read r = Format_source::read(format_test::syntax(), "t.zorv", source);
    // Stops the test here, because decls[0] below must not be reached with an empty list.
    ASSERT_FALSE(r.parsed.program.decls.empty()) << source;
    EXPECT_THROW(print_decl(r.parsed.program.decls[0]), Pretty::CannotPrint) << source;
  }
}

// The buffer is shared state, hence the reset at both ends. "half " is pending when the isolated
// rendering throws; the later "written" must land right after it, so whatever pp_decl wrote before
// raising is dropped and the outer text is restored.
TEST(PrettyPrint, IsolatedRenderingSurvivesCannotPrint) {
  Pretty::reset();
  Pretty::out("half ");
  const SurfaceDecl range = one_decl("f = [1 .. 5]");
  EXPECT_THROW(Pretty::render_isolated([&] { Pretty::pp_decl(0, range); }), Pretty::CannotPrint);
  Pretty::out("written");
  EXPECT_EQ(Pretty::buffer(), "half written");
  Pretty::reset();
}

// `pub f : Int` and `f = 1` share the key f although one is wrapped in `pub`, so pp_decls puts
// them on adjacent lines, while g starts after a blank line.
TEST(PrettyPrint, GroupsLookThroughPub) {
  const SurfaceDecl sig = one_decl("pub f : Int");
  const SurfaceDecl eq = one_decl("f = 1");
  const SurfaceDecl other = one_decl("g = 1");
  const SurfaceDecl data = one_decl("data T = A");
  EXPECT_TRUE(Pretty::same_group(sig, eq));
  EXPECT_FALSE(Pretty::same_group(eq, other));
  EXPECT_FALSE(Pretty::same_group(data, data));  // no key: never one group
  const std::string text = Pretty::render_isolated([&] { Pretty::pp_decls(0, {sig, eq, other}); });
  EXPECT_EQ(text, "pub f : Int\nf = 1\n\ng = 1");
}

TEST(PrettyPrint, LiteralEscapes) {
  using namespace Surface;
  EXPECT_EQ(Pretty::lit(LString{"a\tb\n\"\\"}), "\"a\\tb\\n\\\"\\\\\"");
  // The explicit length 3 keeps the leading NUL, which would otherwise end the string at once. NUL
  // is written as an escape, while the byte 0x1b goes out raw.
  EXPECT_EQ(Pretty::lit(LString{std::string("\0x\x1b", 3)}), std::string("\"\\0x\x1b\""));
  EXPECT_EQ(Pretty::lit(LChar{'\''}), "'\\''");
  // Each kind of literal escapes its own delimiter: a double quote stays bare between single
  // quotes.
  EXPECT_EQ(Pretty::lit(LChar{'"'}), "'\"'");
  // A code point above ASCII is written as its UTF-8 bytes, here two of them.
  EXPECT_EQ(Pretty::lit(LChar{0x3bb}), "'\xce\xbb'");
  // Too large for 64 bits, so the digits must come from Big_int itself.
  EXPECT_EQ(Pretty::lit(LInt{*Big_int::parse("-123456789012345678901234567890")}), "-123456789012345678901234567890");
}

}  // namespace
}  // namespace zorv
