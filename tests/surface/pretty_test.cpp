// The printer's buffer, isolated rendering, and the printing of literals, types and
// patterns.
#include "surface/pretty.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tree_builders.h"

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;

// The buffer is reached without an object and keeps its text between calls. Resetting it on both
// sides of a test stops leftover text from reaching the next one, even when a test ends early.
class PrettyTest : public ::testing::Test {
 protected:
  void SetUp() override { Pretty::reset(); }
  void TearDown() override { Pretty::reset(); }
};

// pp_ty writes to the buffer and returns nothing useful here, so the text is collected with
// render_isolated. Each call therefore starts from empty text, and table rows cannot run into each
// other.
std::string ty(const SurfaceType& t) {
  return Pretty::render_isolated([&] { Pretty::pp_ty(t); });
}
// Renders a type as it must look where a single atom is needed, with parentheses around
// applications and arrows.
std::string ty_atom(const SurfaceType& t) {
  return Pretty::render_isolated([&] { Pretty::pp_ty_atom(t); });
}
std::string pat(const SurfacePattern& p) {
  return Pretty::render_isolated([&] { Pretty::pp_pat(p); });
}
// The same for patterns: the form a pattern takes as the argument of a constructor.
std::string pat_atom(const SurfacePattern& p) {
  return Pretty::render_isolated([&] { Pretty::pp_pat_atom(p); });
}

// One indent level is two spaces, so indent(2) writes four and indent(0) writes none. nl writes
// just the newline; the indentation has to be asked for separately.
TEST_F(PrettyTest, Primitives) {
  Pretty::out("a");
  Pretty::nl();
  Pretty::indent(2);
  Pretty::out("b");
  Pretty::indent(0);
  EXPECT_EQ(Pretty::buffer(), "a\n    b");
}

// render_isolated hands the inner text back and does not add it to the outer buffer. The innermost
// call returns "deep", the middle one appends it to its own "inner+", and the outer buffer still
// holds "f x = " when "rest" is written.
TEST_F(PrettyTest, RenderIsolatedKeepsTheOuterText) {
  Pretty::out("f x = ");
  std::string inner = Pretty::render_isolated([] {
    Pretty::out("inner");
    // Renderings nest: the middle text survives the innermost one.
    std::string deeper = Pretty::render_isolated([] { Pretty::out("deep"); });
    Pretty::out("+" + deeper);
  });
  EXPECT_EQ(inner, "inner+deep");
  Pretty::out("rest");
  EXPECT_EQ(Pretty::buffer(), "f x = rest");
}

TEST_F(PrettyTest, RenderIsolatedRestoresOnException) {
  Pretty::out("half written ");
  // Boom does not derive from std::exception, so restoring the buffer must not depend on the type
  // thrown.
  struct Boom {};
  EXPECT_THROW(Pretty::render_isolated([] {
                 Pretty::out("discarded");
                 throw Boom{};
               }),
               Boom);
  EXPECT_EQ(Pretty::buffer(), "half written ");
  // The printer's own exception has to leave the same way: it passes through to the caller, and
  // the outer text is again as it was. Printing can then go on, so the final text has both outer
  // parts and no "discarded".
  EXPECT_THROW(Pretty::render_isolated([] {
                 Pretty::out("discarded");
                 throw Pretty::CannotPrint();
               }),
               Pretty::CannotPrint);
  Pretty::out("continues");
  EXPECT_EQ(Pretty::buffer(), "half written continues");
}

// Floats print with enough digits to read back as the same double, which is why 0.1 becomes
// 0.10000000000000001. A whole float keeps ".0", or it would read as an integer. A character holds
// a code point and prints as UTF-8: 0xE9 gives two bytes, 0x1F600 four. The long integer is 2^128,
// so digits must not pass through a machine word.
TEST_F(PrettyTest, Literals) {
  struct Case {
    Literal l;
    std::string text;
  } cases[] = {
      {LInt{Big_int(int64_t(42))}, "42"},
      {LInt{Big_int(int64_t(-7))}, "-7"},
      {LInt{*Big_int::parse("340282366920938463463374607431768211456")},
       "340282366920938463463374607431768211456"},
      {LFloat{2.5}, "2.5"},
      {LFloat{100.0}, "100.0"},
      {LFloat{0.1}, "0.10000000000000001"},
      {LChar{'a'}, "'a'"},
      {LChar{0xE9}, "'\xC3\xA9'"},
      {LChar{0x1F600}, "'\xF0\x9F\x98\x80'"},
      {LString{"hi"}, "\"hi\""},
      {LString{"a\"b\n"}, "\"a\\\"b\\n\""},  // the lexer's escapes
      {LString{""}, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Pretty::lit(c.l), c.text);
  EXPECT_EQ(Pretty::buffer(), "");  // lit returns, it does not write
}

// Parentheses in the output come from where a type stands, not from paren nodes in the tree. Those
// nodes are dropped, and a pair is written again where the meaning needs it: an arrow to the left
// of an arrow, or an application or arrow as an argument. Arrows group to the right and
// applications to the left, so "a -> b -> c" and "Either a b" need none.
TEST_F(PrettyTest, Types) {
  SurfaceType a = tvar("a"), b = tvar("b"), c = tvar("c");
  Constraint eq_a{ln_syn("Eq"), {CAVar{"a"}}};
  // A constraint argument that is itself an application gets parentheses, here "(T b c)".
  Constraint show_tb{ln_syn("Show"), {CAApp{ln_syn("T"), {"b", "c"}, std::nullopt}}};
  SurfaceType qual = mk_type(TQual{{eq_a, show_tb}, tarrow(a, tcon("String"))}, Span::none);
  struct Case {
    SurfaceType t;
    std::string text;
  } cases[] = {
      {mk_type(TWild{}, Span::none), "_"},
      {tcon("Int"), "Int"},
      {tcon("A.B"), "A.B"},
      {a, "a"},
      {tarrow(tparen(tarrow(a, b)), c), "(a -> b) -> c"},
      {tarrow(a, tparen(tarrow(b, c))), "a -> b -> c"},
      {tarrow(a, tarrow(b, c)), "a -> b -> c"},
      {tarrow(tarrow(a, b), c), "(a -> b) -> c"},  // position, not the tree's parens
      {tapp(tcon("Maybe"), tparen(tapp(tcon("List"), a))), "Maybe (List a)"},
      {tapp(tcon("Maybe"), tapp(tcon("List"), a)), "Maybe (List a)"},
      {tapp(tapp(tcon("Either"), a), b), "Either a b"},
      {tapp(tparen(tapp(tcon("Either"), a)), b), "Either a b"},
      {tapp(tcon("F"), tarrow(a, b)), "F (a -> b)"},
      {tparen(tcon("Int")), "Int"},
      {tparen(tparen(tarrow(a, b))), "a -> b"},
      {mk_type(TTuple{{a, tarrow(b, c)}}, Span::none), "(a, b -> c)"},
      {mk_type(TTuple{{}}, Span::none), "()"},
      {mk_type(TKinded{"f", tarrow(tcon("Type"), tcon("Type"))}, Span::none),
       "(f : Type -> Type)"},
      {qual, "Eq a, Show (T b c) => a -> String"},
      {mk_type(TForall{{"a", "b"}, tarrow(a, b)}, Span::none), "forall a b. a -> b"},
      {mk_type(TWith{tapp(tcon("IO"), tcon("Unit")), {tcon("Stdout"), tvar("e")}}, Span::none),
       "IO Unit with Stdout, e"},
      // Constrained, quantified and effect types in argument position stay bare.
      {tapp(tcon("F"), mk_type(TQual{{eq_a}, a}, Span::none)), "F Eq a => a"},
      {tapp(tcon("F"), mk_type(TForall{{"a"}, a}, Span::none)), "F forall a. a"},
      {tarrow(mk_type(TWith{a, {tcon("E")}}, Span::none), b), "a with E -> b"},
  };
  // The expected text doubles as the failure message, to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(ty(c.t), c.text) << c.text;
}

// The three entry points differ in what they wrap. pp_ty leaves both types bare, pp_ty_app wraps
// the arrow but not the application, and pp_ty_atom wraps both. A parenthesised variable is still
// an atom and loses its parentheses.
TEST_F(PrettyTest, TypeLevels) {
  SurfaceType app = tapp(tcon("List"), tvar("a"));
  SurfaceType arrow = tarrow(tvar("a"), tvar("b"));
  EXPECT_EQ(ty_atom(app), "(List a)");
  EXPECT_EQ(ty_atom(arrow), "(a -> b)");
  EXPECT_EQ(ty_atom(tparen(tvar("a"))), "a");
  EXPECT_EQ(Pretty::render_isolated([&] { Pretty::pp_ty_app(app); }), "List a");
  EXPECT_EQ(Pretty::render_isolated([&] { Pretty::pp_ty_app(arrow); }), "(a -> b)");
}

// pp_constraints writes the list with commas and nothing around it; the "=>" seen in the type
// table comes from printing the qualified type. An empty list writes nothing, and a constraint
// without arguments is just its name.
TEST_F(PrettyTest, Constraints) {
  auto text = [](const std::vector<Constraint>& cs) {
    return Pretty::render_isolated([&] { Pretty::pp_constraints(cs); });
  };
  EXPECT_EQ(text({}), "");
  EXPECT_EQ(text({Constraint{ln_syn("Monad"), {CAVar{"m"}}}}), "Monad m");
  EXPECT_EQ(text({Constraint{ln_syn("Eq"), {CAVar{"a"}}},
                  Constraint{ln_syn("Convert"), {CAVar{"a"}, CAApp{ln_syn("T"), {"b"}, {}}}}}),
            "Eq a, Convert a (T b)");
  EXPECT_EQ(text({Constraint{ln_syn("Default"), {}}}), "Default");
}

// "::" is infix with exactly two arguments; with three it prints in front like other constructors.
// Arguments that have arguments of their own are wrapped, even on the right of "::", giving "(Just
// x) :: (x :: xs)". Inside tuples, lists and records the commas already separate, so "Just x"
// stays bare. A negative number is not wrapped as an argument: "Just -3". The empty record shows
// two spaces, one from each brace.
TEST_F(PrettyTest, Patterns) {
  SurfacePattern x = pvar("x");
  SurfacePattern just_x = pcon("Just", {x});
  struct Case {
    SurfacePattern p;
    std::string text;
  } cases[] = {
      {pwild(), "_"},
      {pint(3), "3"},
      {pint(-3), "-3"},
      {mk_pat(PInt{*Big_int::parse("-99999999999999999999999")}, Span::none),
       "-99999999999999999999999"},
      {mk_pat(PFloat{-2.5}, Span::none), "-2.5"},
      {mk_pat(PFloat{1.0}, Span::none), "1.0"},
      {x, "x"},
      {pcon("Nil"), "Nil"},
      {pcon("Unit"), "Unit"},
      {pcon("::", {x, pvar("xs")}), "x :: xs"},
      {pcon("::", {pvar("a"), pvar("b"), pvar("c")}), ":: a b c"},
      {pcon("::", {just_x, pcon("::", {x, pvar("xs")})}), "(Just x) :: (x :: xs)"},
      {pcon("Just", {just_x}), "Just (Just x)"},
      {pcon("Just", {pparen(pparen(just_x))}), "Just (Just x)"},
      {pcon("Just", {pint(-3)}), "Just -3"},
      {pcon("Pair", {pparen(x), pcon("Nil")}), "Pair x Nil"},
      {pcon("Box", {pas("v", x)}), "Box (v@x)"},
      {ptuple({x, just_x, pwild()}), "(x, Just x, _)"},
      {mk_pat(PList{{x, just_x}}, Span::none), "[x, Just x]"},
      {mk_pat(PList{}, Span::none), "[]"},
      {pparen(pparen(x)), "x"},
      {pparen(just_x), "Just x"},
      {mk_pat(PString{"a b"}, Span::none), "\"a b\""},
      {mk_pat(PChar{'q'}, Span::none), "'q'"},
      {mk_pat(PChar{0xE9}, Span::none), "'\xC3\xA9'"},
      {pas("all", just_x), "all@(Just x)"},
      {pas("all", pparen(x)), "all@x"},
      {mk_pat(PAnnot{x, tarrow(tvar("a"), tvar("b"))}, Span::none), "(x : a -> b)"},
      {mk_pat(PRecord{{{"a", x}, {"b", just_x}}}, Span::none), "{ a = x, b = Just x }"},
      {mk_pat(PRecord{}, Span::none), "{  }"},
  };
  for (const auto& c : cases) EXPECT_EQ(pat(c.p), c.text) << c.text;
}

// A pattern gets at most one pair of parentheses, however many paren nodes surround it. Tuples and
// annotations bring their own and get no second pair, while a constructor without arguments needs
// none.
TEST_F(PrettyTest, PatternAtoms) {
  SurfacePattern x = pvar("x");
  EXPECT_EQ(pat_atom(pcon("Just", {x})), "(Just x)");
  EXPECT_EQ(pat_atom(pcon("::", {x, x})), "(x :: x)");
  EXPECT_EQ(pat_atom(pas("v", x)), "(v@x)");
  EXPECT_EQ(pat_atom(pparen(pparen(pas("v", x)))), "(v@x)");
  EXPECT_EQ(pat_atom(pcon("Nil")), "Nil");
  EXPECT_EQ(pat_atom(pparen(x)), "x");
  EXPECT_EQ(pat_atom(ptuple({x, x})), "(x, x)");
  EXPECT_EQ(pat_atom(mk_pat(PAnnot{x, tcon("Int")}, Span::none)), "(x : Int)");
}

// Equal patterns print the same text whatever their spans: the parser names fabricated
// binders after this text.
TEST_F(PrettyTest, SpansDoNotShow) {
  // Both trees have the same shape, but the spans differ in line and columns, and the outer span
  // of the second is marked as fabricated. Neither difference may reach the text.
  SurfacePattern a = pcon("P", {pvar("x", sp(1, 3, 4)), pint(1)}, sp(1, 0, 6));
  SurfacePattern b = pcon("P", {pvar("x", sp(9, 0, 1)), pint(1)}, Span::fabricated_at(sp(9, 0, 9)));
  EXPECT_EQ(pat(a), pat(b));
}

}  // namespace
}  // namespace zorv
