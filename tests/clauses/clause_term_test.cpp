// The term layer: printing, substitution (capture included), alpha-equivalence, heads.
#include <gtest/gtest.h>

#include <cmath>

#include "clause_fixtures.h"
#include "clauses/clause_meet.h"
#include "clauses/clause_term.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace clause_fixtures;
using Clause_term::pp;

// Covers the operations on terms that the rest of the clause checks build on: printing,
// substitution, equality up to bound names, and comparison of heads. Most tests compare printed
// text, which hides renamings, so the capture tests use alpha equality and the sharing tests
// compare nodes. Equality and clash both answer cautiously: false means only that nothing was
// established. Names that typing should have resolved raise an internal error instead of being
// printed or substituted.
TEST(ClauseTerm, Printing) {
  // Both generated suffixes are dropped when printing, so this shows as plain x.
  const CoreTerm x = var("x$u3$u41"), y = var("y");
  struct Case {
    CoreTerm term;
    std::string text;
  };
  // Dictionary arguments are not printed, which leaves + with two operands to stand between. A
  // two-armed case turns into an if only when True comes first. Doubles print with up to 17
  // significant digits, hence the long form of 0.1, and keep a ".0" when whole.
  const std::vector<Case> cases = {
      {app(var("fromInteger"), {num(5)}), "5"},
      {app(var("show"), {Core::mk(Kind::DictHole{7})}), "show"},
      {app(var("+"), {Core::mk(Kind::DictHole{1}), x, y}), "x + y"},
      {app(var("f"), {num(-3), app(var("g"), {y})}), "f (-3) (g y)"},
      {case_of(x, {{pcon("True"), num(1)}, {pcon("False"), num(2)}}), "if x then 1 else 2"},
      {case_of(x, {{pcon("False"), num(1)}, {pcon("True"), num(2)}}), "case x of …"},
      {case_of(x, {{pcon("Maybe,Just", {pvar("v")}), var("v")}}), "case x of Just v -> v"},
      {con("Pair", {num(1), str("a\"b")}), "(1, \"a\\\"b\")"},
      {con("Maybe,Just", {con("Maybe,Nothing")}), "Just Nothing"},
      {con("List,::", {x, con("List,Nil")}), "x :: Nil"},
      {con("Unit"), "()"},
      {dbl(2.0), "2.0"},
      {dbl(0.1), "0.10000000000000001"},
      {dbl(-1e300), "-1.0000000000000001e+300"},
      {chr('\''), "'\\''"},
      {chr('\n'), "'\\n'"},
      {chr(233), "'é'"},
      {str("\t\x01"), "\"\\t\\001\""},
      {prim(Prim::Op::S, {x}), "S x"},
      {prim(Prim::Op::strCons, {chr('a'), y}), "Cons 'a' y"},
      {prim(Prim::Op::mod, {x, y}), "mod x y"},
      {prim(Prim::Op::natAdd, {x, num(1)}), "x + 1"},
      {Clause_meet::int_term(std::nullopt, Big_int(-4)), "-4"},
      {app(var("f"), {Clause_meet::int_term(std::nullopt, Big_int(-4))}), "f (-4)"},
      {lam("a$u1", app(var("Prelude.ifThenElse"), {var("a$u1"), num(1), num(2)})), "\\a -> if a then 1 else 2"},
      {Core::mk(Kind::Hole{Holes::Fall{}}), "aucune garde vraie"},
  };
  for (const Case& c : cases) EXPECT_EQ(pp(c.term), c.text);
  EXPECT_EQ(Clause_term::atom(num(-3)), "(-3)");
  EXPECT_EQ(Clause_term::atom(dbl(-0.5)), "(-0.5)");
  // The fromInteger wrapper prints as its bare number, so it needs no parentheses although it is
  // an application.
  EXPECT_EQ(Clause_term::atom(app(var("fromInteger"), {num(5)})), "5");
}

TEST(ClauseTerm, SubstitutionKeepsUntouchedNodes) {
  const CoreTerm body = app(var("f"), {var("x"), con("Maybe,Just", {num(1)})});
  EXPECT_EQ(Clause_term::subst({}, body), body);
  // z does not occur, so the original node comes back and no copy is made.
  EXPECT_EQ(Clause_term::subst({{Sym("z"), num(2)}}, body), body);
  const CoreTerm bound = lam("x", app(var("g"), {var("x")}));
  // The lambda binds its own x, which hides the x being replaced.
  EXPECT_EQ(Clause_term::subst({{Sym("x"), num(2)}}, bound), bound);
  const CoreTerm done = Clause_term::subst({{Sym("x"), num(2)}}, body);
  EXPECT_EQ(pp(done), "f 2 (Just 1)");
  // The untouched argument is shared, not copied.
  EXPECT_EQ(std::get<Kind::App>(done->kind).arg, std::get<Kind::App>(body->kind).arg);
}

TEST(ClauseTerm, SubstitutionAvoidsCapture) {
  // y := x under \x: the binder is renamed, the substituted x stays free.
  const CoreTerm under_lam = lam("x", app(var("f"), {var("x"), var("y")}));
  // Plain replacement would give \x -> f x x, where the incoming x is wrongly bound.
  const CoreTerm got = Clause_term::subst({{Sym("y"), var("x")}}, under_lam);
  EXPECT_TRUE(Clause_term::alpha_eq(got, lam("z", app(var("f"), {var("z"), var("x")}))));
  // This is the captured form, ruled out explicitly.
  EXPECT_FALSE(Clause_term::alpha_eq(got, lam("x", app(var("f"), {var("x"), var("x")}))));
  // The same through a case arm's pattern.
  const CoreTerm arm = case_of(var("l"), {{pcon("List,::", {pvar("x"), pvar("xs")}), app(var("h"), {var("l"), var("xs")})}});
  // The scrutinee lies outside the arm's scope and simply becomes xs; inside the arm the pattern's
  // own xs must be renamed first.
  const CoreTerm got_arm = Clause_term::subst({{Sym("l"), var("xs")}}, arm);
  EXPECT_TRUE(Clause_term::alpha_eq(
      got_arm, case_of(var("xs"), {{pcon("List,::", {pvar("a"), pvar("b")}), app(var("h"), {var("xs"), var("b")})}})));
  // Nothing would be captured: the binder keeps its name.
  EXPECT_EQ(pp(Clause_term::subst({{Sym("y"), num(1)}}, under_lam)), "\\x -> f x 1");
  // y does not occur in the body, so x is never brought under the binder and no renaming is
  // needed.
  EXPECT_EQ(pp(Clause_term::subst({{Sym("y"), var("x")}}, lam("x", var("x")))), "\\x -> x");
}

TEST(ClauseTerm, Alpha) {
  EXPECT_TRUE(Clause_term::alpha_eq(lam("a", var("a")), lam("b", var("b"))));
  // A free x is not the bound x of the other side.
  EXPECT_FALSE(Clause_term::alpha_eq(lam("a", var("x")), lam("x", var("x"))));
  const CoreTerm forced = Core::mk(Kind::Force{var("x")});
  // A forced term is not equal even to itself, so a false answer must not be read as a proof of
  // difference.
  EXPECT_FALSE(Clause_term::alpha_eq(forced, forced));
  // Type annotations are looked through on either side.
  EXPECT_TRUE(Clause_term::alpha_eq(Core::mk(Kind::Annot{num(1), Core::ty_int()}), num(1)));
  // NaN is unequal to itself, and literal comparison keeps that.
  EXPECT_FALSE(Clause_term::alpha_eq(dbl(std::nan("")), dbl(std::nan(""))));
  // Variables bound by the arms' patterns are paired like lambda binders.
  EXPECT_TRUE(Clause_term::alpha_eq(case_of(var("s"), {{pvar("p"), var("p")}}), case_of(var("s"), {{pvar("q"), var("q")}})));
}

TEST(ClauseTerm, KnownNamesNeverSurviveTyping) {
  const CoreTerm known = Core::mk(Kind::Known{Known_names::fromNat});
  EXPECT_THROW(pp(known), InternalError);
  // Substitution walks the whole application to reach x, so it meets the unresolved name in
  // function position and throws.
  EXPECT_THROW(Clause_term::subst({{Sym("x"), num(1)}}, app(known, {var("x")})), InternalError);
}

TEST(ClauseTerm, HeadsAndValues) {
  // Dereferences without a check, so pass only terms that have a head, such as literals,
  // constructors and the successor.
  auto head = [](const CoreTerm& t) { return *Clause_term::head_of(t); };
  // Unequal doubles do not clash, in line with the reducer's differs.
  EXPECT_FALSE(Clause_term::head_clash(head(dbl(1)), head(dbl(2))));
  EXPECT_TRUE(Clause_term::head_clash(head(con("Maybe,Just", {num(1)})), head(con("Maybe,Nothing"))));
  // Literals of different kinds do not clash either; only the same kind with unequal values does,
  // as 1 and 2 below.
  EXPECT_FALSE(Clause_term::head_clash(head(num(1)), head(chr('a'))));
  EXPECT_TRUE(Clause_term::head_clash(head(num(1)), head(num(2))));
  // A successor can never be zero, whatever n is.
  EXPECT_TRUE(Clause_term::head_clash(head(prim(Prim::Op::S, {var("n")})), head(con("Z"))));
  // An open sum counts as a value although x is unknown, but a division does not, even by the
  // literal 1, and neither does a call.
  EXPECT_TRUE(Clause_term::is_value(prim(Prim::Op::add, {var("x"), num(1)})));
  EXPECT_FALSE(Clause_term::is_value(prim(Prim::Op::div, {var("x"), num(1)})));
  EXPECT_FALSE(Clause_term::is_value(app(var("f"), {num(1)})));
}

}  // namespace
}  // namespace zorv
