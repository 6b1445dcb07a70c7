// Argument and variable types, the repeatable generator, generated values and shrinking.
#include <gtest/gtest.h>

#include "clause_fixtures.h"
#include "clauses/clause_gen.h"
#include "clauses/clause_meet.h"
#include "clauses/clause_term.h"

namespace zorv {
namespace {

using namespace clause_fixtures;

// Checks the pieces that turn a function's type into test inputs: splitting off argument types,
// typing pattern variables, drawing values and making a failing value smaller. The random state is
// passed by the caller and advances with each draw, so a seed fixes the whole sequence. Exact
// states and printed terms are compared, because a changed draw order would change every value
// that follows.
CoreType list_of(CoreType t) { return Core::ty_app(Core::ty_named(Sym("List")), t); }
CoreType maybe_of(CoreType t) { return Core::ty_app(Core::ty_named(Sym("Maybe")), t); }

TEST(ClauseGen, DrawsFromAFixedSeed) {
  // state := (state * 1103515245 + 12345) mod 2^30, worked by hand from 42.
  Clause_gen::Rnd g = Clause_gen::rnd(42);
  // First step: 42 * 1103515245 + 12345 = 46347652635, less 43 * 2^30 leaves 176754203, and the
  // draw below 100 is its remainder 3.
  const uint64_t states[] = {176754203, 42560440, 1000676753, 594932982, 908095735};
  for (uint64_t s : states) {
    EXPECT_EQ(Clause_gen::next(g, 100), int64_t(s % 100));
    EXPECT_EQ(g.state, s);
  }
  Clause_gen::Rnd h = Clause_gen::rnd(42);
  // A bound of 0 gives 0 instead of dividing by it, and the state still advances by one step.
  EXPECT_EQ(Clause_gen::next(h, 0), 0);
  EXPECT_EQ(h.state, 176754203u);
  // FNV-1a over "sign", 0, "1", 0, "2": the same on every build.
  EXPECT_EQ(Clause_gen::pair_seed("sign", 1, 2), 597489621u);
}

TEST(ClauseGen, Shrinks) {
  auto texts = [](const CoreTerm& t) {
    std::vector<std::string> out;
    for (const CoreTerm& c : Clause_gen::shrinks(t)) out.push_back(Clause_term::pp(c));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(num(7)), (V{"0", "3"}));
  // Halving truncates toward zero, so -7 gives -3 and not -4.
  EXPECT_EQ(texts(num(-7)), (V{"0", "-3"}));
  // Half of 1 is 0, which is already in the list and is not offered twice.
  EXPECT_EQ(texts(num(1)), (V{"0"}));
  EXPECT_EQ(texts(num(0)), (V{}));
  // A string offers the empty string and its first half: 5 characters give 2.
  EXPECT_EQ(texts(str("abcde")), (V{"\"\"", "\"ab\""}));
  EXPECT_EQ(texts(chr('a')), (V{}));
  EXPECT_EQ(texts(dbl(2.5)), (V{"0.0"}));
  // A constructor offers its arguments as candidates, but the free variable x is left out.
  EXPECT_EQ(texts(con("Maybe,Just", {num(4), var("x")})), (V{"4"}));
  // Unlike the literal -7 above, a negative built by int_term offers its magnitude first, then 0
  // and the half.
  EXPECT_EQ(texts(Clause_meet::int_term(std::nullopt, Big_int(-9))), (V{"9", "0", "-4"}));
}

TEST(ClauseGen, Types) {
  const DataEnv env = small_env();
  const CoreType a = Core::ty_var(Sym("a"));
  const CoreType comp = Core::ty(Ty::Comp{CoreEffectRow{{Core::ty_named(Sym("Stdout"))}, std::nullopt, false}, a});
  // forall a. Show a => a -> List a -> a with an effect. The quantifier and the dictionary are
  // passed over, so only two arguments count and asking for three fails.
  const CoreType fn = Core::ty(Ty::Forall{{Sym("a")}, Core::ty_arrow(Core::ty(Ty::Dict{Sym("Show"), {a}}),
                                                                      Core::ty_arrow(a, Core::ty_arrow(list_of(a), comp)))});
  std::optional<std::vector<CoreType>> two = Clause_gen::arg_types(2, fn);
  ASSERT_TRUE(two);
  EXPECT_EQ(Core::pp_ty((*two)[1]), "List a");
  EXPECT_FALSE(Clause_gen::arg_types(3, fn));

  // The as-name takes the type of the whole pattern and comes before the variables inside it; y
  // gets the field type a with a := Int.
  auto vars = Clause_gen::var_types(env, {maybe_of(Core::ty_int())}, {pas("x", pcon("Maybe,Just", {pvar("y")}))});
  ASSERT_TRUE(vars);
  ASSERT_EQ(vars->size(), 2u);
  EXPECT_EQ((*vars)[0].first, Sym("x"));
  EXPECT_EQ(Core::pp_ty((*vars)[0].second), "Maybe Int");
  EXPECT_EQ(Core::pp_ty((*vars)[1].second), "Int");
  // A constructor that the environment lacks makes the whole result empty, not just the entry for
  // y.
  EXPECT_FALSE(Clause_gen::var_types(env, {maybe_of(Core::ty_int())}, {pcon("Maybe,Other", {pvar("y")})}));

  std::vector<CorePattern> typed = Clause_gen::annotate(env, {list_of(Core::ty_int())}, {pcon("List,::", {pvar("h"), pwild()})});
  const auto& sub = std::get<Pat::Con>(typed[0]->desc).args;
  EXPECT_EQ(Core::pp_ty(*sub[0]->aux), "Int");
  // The annotation sits in the aux of each subpattern, wildcards included. The tail's declared
  // type List a becomes List Int.
  EXPECT_EQ(Core::pp_ty(*sub[1]->aux), "List Int");
}

TEST(ClauseGen, Values) {
  const DataEnv env = small_env();
  Clause_gen::Rnd g = Clause_gen::rnd(7);
  // Size 0 has to pick a constructor without recursive fields, which is what ends generation for
  // lists.
  EXPECT_EQ(Clause_term::pp(*Clause_gen::gen(env, g, 0, list_of(Core::ty_int()))), "Nil");
  EXPECT_EQ(Clause_term::pp(*Clause_gen::gen(env, g, 0, Core::ty_string())), "\"\"");
  // Functions and lazy values cannot be generated; the caller gets an empty optional.
  EXPECT_FALSE(Clause_gen::gen(env, g, 3, Core::ty_arrow(Core::ty_int(), Core::ty_int())));
  EXPECT_FALSE(Clause_gen::gen(env, g, 3, Core::ty_lazy(Core::ty_int())));
  for (int i = 0; i < 50; ++i) {
    CoreTerm d = *Clause_gen::gen(env, g, 3, Core::ty_double());
    double v = std::get<Kind::DoubleLit>(d->kind).value;
    // Doubles come in half steps from -2.5 to 2.5: 1.5 doubles to the whole number 3 and passes,
    // while 0.3 would give 0.6 and fail.
    EXPECT_TRUE(v >= -2.5 && v <= 2.5 && v * 2 == double(int(v * 2))) << v;
    CoreTerm l = *Clause_gen::gen(env, g, 3, list_of(maybe_of(Core::ty_named(Sym("Nat")))));
    EXPECT_TRUE(Clause_term::is_value(l));
  }
  // The same seed gives the same values.
  Clause_gen::Rnd g1 = Clause_gen::rnd(11), g2 = Clause_gen::rnd(11);
  // Two separate states are needed, since drawing twice from one would continue the sequence
  // instead of repeating it.
  EXPECT_EQ(Clause_term::pp(*Clause_gen::gen(env, g1, 3, list_of(Core::ty_int()))),
            Clause_term::pp(*Clause_gen::gen(env, g2, 3, list_of(Core::ty_int()))));
}

}  // namespace
}  // namespace zorv
