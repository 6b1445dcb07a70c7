// The normaliser: folding, case selection, unfolding, bounds, certain difference.
#include <gtest/gtest.h>

#include "clause_fixtures.h"
#include "clauses/clause_reduce.h"
#include "clauses/clause_term.h"

namespace zorv {
namespace {

using namespace clause_fixtures;
using Clause_term::pp;

// Feeds small terms to the normaliser and checks the printed result, the returned node or the
// counters left behind. The fixture owns a constructor environment, one recursive binding group
// and the reducer state made from both. Its helper resets fuel and the unfolding switch before
// each term, so the cases of a table do not affect one another. The bounds test sets the state by
// hand instead, and the last test asks whether two terms certainly differ.
struct Reducer : testing::Test {
  DataEnv env = small_env();
  // len = \l -> case l of Nil -> 0; (x :: xs) -> 1 + len xs
  std::vector<BindingGroup> groups{BindingGroup{
      true,
      {CoreBinding{Sym("len"), std::nullopt,
                   lam("l", case_of(var("l"), {{pcon("List,Nil"), num(0)},
                                               {pcon("List,::", {pvar("x"), pvar("xs")}),
                                                prim(Prim::Op::add, {num(1), app(var("len"), {var("xs")})})}}))},
       CoreBinding{Sym("$dict_Num"), std::nullopt, con("Num", {var("len")})}}}};
  // Members are initialised in the order they are declared, so env and groups must stay above this
  // line.
  Clause_reduce::ReducerState st = Clause_reduce::make(env, groups, 20000);

  std::string norm(const CoreTerm& t, bool unfold = true, int64_t fuel = 20000) {
    // Fuel is spent while reducing; without a fresh supply later terms could come back unreduced.
    Clause_reduce::reset(st, fuel, unfold);
    return pp(Clause_reduce::look(st, t));
  }
};

TEST_F(Reducer, Folding) {
  const CoreTerm x = var("x");
  struct Case {
    CoreTerm term;
    std::string normal;
  };
  // Adding 0 or multiplying by 1 drops the operation even around a variable, but x * 0 and 6 / 3
  // are left as written. The large product has 24 digits, beyond 64 bits, so folding must go
  // through Big_int.
  const std::vector<Case> cases = {
      {prim(Prim::Op::add, {num(2), num(3)}), "5"},
      {prim(Prim::Op::add, {x, num(0)}), "x"},
      {prim(Prim::Op::add, {num(0), x}), "x"},
      {prim(Prim::Op::sub, {num(2), num(5)}), "-3"},
      {prim(Prim::Op::mul, {x, num(0)}), "x * 0"},
      {prim(Prim::Op::mul, {num(1), x}), "x"},
      {prim(Prim::Op::mul, {num(123456789012), num(1000000000000)}), "123456789012000000000000"},
      {prim(Prim::Op::negate, {num(4)}), "-4"},
      {prim(Prim::Op::S, {num(4)}), "5"},
      {prim(Prim::Op::toNat, {num(-1)}), "toNat (-1)"},  // not folded
      {prim(Prim::Op::eq, {num(2), num(2)}), "True"},
      {prim(Prim::Op::lt, {num(3), num(2)}), "False"},
      {prim(Prim::Op::ge, {num(3), num(2)}), "True"},
      {prim(Prim::Op::dblAdd, {dbl(1.5), dbl(1.0)}), "2.5"},
      {prim(Prim::Op::dblNeg, {dbl(2.0)}), "-2.0"},
      // Strings count and build by character, as the interpreter does.
      {prim(Prim::Op::strLength, {str("\xC3\xA9!")}), "2"},
      {prim(Prim::Op::strCons, {chr(233), str("!")}), "\"\\195\\169!\""},
      {prim(Prim::Op::strAppend, {str("a"), str("b")}), "\"ab\""},
      {prim(Prim::Op::strAppend, {x, str("")}), "x"},
      {prim(Prim::Op::strEq, {str("a"), str("b")}), "False"},
      {prim(Prim::Op::strIsEmpty, {str("")}), "True"},
      {prim(Prim::Op::chrEq, {chr('a'), chr('a')}), "True"},
      {prim(Prim::Op::ord, {chr('a')}), "97"},
      {prim(Prim::Op::div, {num(6), num(3)}), "6 / 3"},
      {Core::mk(Kind::Annot{prim(Prim::Op::add, {num(1), num(1)}), Core::ty_int()}), "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(norm(c.term), c.normal) << pp(c.term);
}

TEST_F(Reducer, Cases) {
  const CoreTerm nat_case = case_of(num(3), {{pzero(), num(0)}, {psucc(pvar("n")), var("n")}});
  // 3 is not zero, so the first arm is ruled out; the successor arm then binds n to 2.
  EXPECT_EQ(norm(nat_case), "2");
  // A variable scrutinee is stuck at the first constructor arm; the arms are normalised.
  const CoreTerm stuck = case_of(var("v"), {{pcon("Maybe,Nothing"), prim(Prim::Op::add, {num(1), num(1)})},
                                            {pcon("Maybe,Just", {pvar("y")}), var("y")}});
  // A case with several arms prints without its bodies, so the reduced 1 + 1 has to be read from
  // the node itself.
  EXPECT_EQ(norm(stuck), "case v of …");
  const CoreTerm got = Clause_reduce::look(st, stuck);
  EXPECT_EQ(pp(std::get<Kind::Case>(got->kind).arms[0].body), "2");
  const CoreTerm strings = case_of(str("hi"), {{pcons(pvar("h"), pvar("t")), var("t")}});
  // A string matches a Cons pattern as first character and rest: h is 'h' and t is "i".
  EXPECT_EQ(norm(strings), "\"i\"");
}

TEST_F(Reducer, Unfolding) {
  const CoreTerm on_var = app(var("len"), {var("v")});
  const CoreTerm on_list = app(var("len"), {con("List,::", {num(7), con("List,Nil")})});
  // Unfolding len here would only reach a case stuck on v, so the call is kept in its short form.
  EXPECT_EQ(norm(on_var), "len v");
  // Unfolds twice: 1 + len Nil, then 1 + 0, which folds to 1.
  EXPECT_EQ(norm(on_list), "1");
  EXPECT_EQ(norm(on_list, false), "len (7 :: Nil)");
  // A dictionary name unfolds without being applied, while the len inside it stays a name because
  // it has no argument.
  EXPECT_EQ(norm(var("$dict_Num")), "Num len");
  EXPECT_EQ(norm(var("$dict_Num"), false), "$dict_Num");
  // The same node comes back when nothing reduces.
  Clause_reduce::reset(st, 100);
  // This compares nodes, not texts: callers can tell by identity that nothing changed.
  EXPECT_EQ(Clause_reduce::look(st, on_var), on_var);
}

TEST_F(Reducer, Bounds) {
  const CoreTerm sum = prim(Prim::Op::add, {num(2), num(3)});
  Clause_reduce::reset(st, 0);
  // With no fuel the term comes back as the same node, even though 2 + 3 would fold.
  EXPECT_EQ(Clause_reduce::norm(st, sum), sum);
  Clause_reduce::reset(st, 50);
  st.depth = Clause_reduce::depth_bound;
  EXPECT_EQ(Clause_reduce::norm(st, sum), sum);
  // Reaching the depth bound also empties the fuel, here from 50 to 0, so the whole run stops and
  // not just this branch.
  EXPECT_EQ(st.fuel, 0);
  // A deep unfolding stops at the depth bound and is recorded as the deepest depth.
  CoreTerm list = con("List,Nil");
  // Each cell adds one nested len call under an addition. The fuel of a million is generous, so
  // that depth is what ends the run.
  for (int i = 0; i < 2000; ++i) list = con("List,::", {num(i), list});
  Clause_reduce::reset(st, 1000000);
  Clause_reduce::look(st, app(var("len"), {list}));
  // Every level entered is left again, even when the bound cuts the run short; a leftover depth
  // would shrink the room for the next term.
  EXPECT_EQ(st.depth, 0);
  EXPECT_EQ(Clause_reduce::deepest_depth(), Clause_reduce::depth_bound);
}

TEST_F(Reducer, Differs) {
  const CoreTerm nil = con("List,Nil");
  const CoreTerm cons_v = con("List,::", {var("a"), var("b")});
  EXPECT_TRUE(Clause_reduce::differs(st, nil, cons_v));
  // The variables a and b may stand for the same value, so no difference is certain.
  EXPECT_FALSE(Clause_reduce::differs(st, con("Maybe,Just", {var("a")}), con("Maybe,Just", {var("b")})));
  EXPECT_TRUE(Clause_reduce::differs(st, con("Maybe,Just", {num(1)}), con("Maybe,Just", {num(2)})));
  // Different functions on different arguments can still return equal results.
  EXPECT_FALSE(Clause_reduce::differs(st, app(var("f"), {num(1)}), app(var("g"), {num(2)})));
  // Doubles are never reported as different here, not even 1 and 2.
  EXPECT_FALSE(Clause_reduce::differs(st, dbl(1), dbl(2)));
  // Through an irrefutable single-arm case on a one-constructor type.
  const CoreTerm boxed = case_of(var("p"), {{pcon("Pair", {pvar("u"), pwild()}), num(1)}});
  // The case yields 1 whatever p holds, so comparing its body with 2 is enough.
  EXPECT_TRUE(Clause_reduce::differs(st, boxed, num(2)));
}

}  // namespace
}  // namespace zorv
