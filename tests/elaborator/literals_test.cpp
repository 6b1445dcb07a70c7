// Overloaded number literals, exact rationals of floats, and the small naming functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

#include "core/core_dump.h"
#include "elab_fixture.h"
#include "elaborator/literals.h"

namespace zorv {
namespace {

std::string lit_rat(double d) {
  auto [p, q] = Elaborator::rational_of_float(d);
  return p.decimal() + "/" + q.decimal();
}

TEST(Literals, RationalOfFloat) {
  const std::string two_1100 =
      "1358298529049385849277351428359266778603493846931744549748519669727813092754241848720539208320756059"
      "2298578262953847383475038725543234929971155548342800628721885763499406390331782864144164680730766837"
      "1605262231765127984357721299565533552860322030803807757597323201989850948840040691161230841478754371"
      "83658467465148948790552744165376";
  struct Case {
    double d;
    std::string expected;
  } cases[] = {
      {0.1, "1/10"},
      {2.5, "5/2"},
      {1e300, "1" + std::string(300, '0') + "/1"},
      {1.5e-7, "3/20000000"},
      {0.3, "3/10"},
      {0.1 + 0.2, "7500000000000001/25000000000000000"},
      {-2.5, "-5/2"},
      {0.0, "0/1"},
      {-0.0, "0/1"},
      {std::numeric_limits<double>::infinity(), two_1100 + "/1"},
      {-std::numeric_limits<double>::infinity(), "-" + two_1100 + "/1"},
      {std::nan(""), "0/1"},
  };
  for (const Case& c : cases) EXPECT_EQ(lit_rat(c.d), c.expected) << c.d;
}

CoreTerm lit_term(double d) { return Core::mk(Kind::DoubleLit{d}); }
CoreTerm lit_term(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm lit_app(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }

TEST(Literals, IntegerHolesFollowTheRewriteOrder) {
  Core::reset_dict_holes_for_tests();
  CoreTerm sum = lit_app(lit_app(Core::mk(Kind::Var{Sym("+")}), lit_term(int64_t{1})), lit_term(int64_t{2}));
  EXPECT_EQ(Core_dump::dump(Elaborator::desugar_int_literals(sum), {false, 1000}),
            "(App (App (Var +) (App (App (Known Prelude.fromNat) (DictHole 1)) (IntLit 1))) "
            "(App (App (Known Prelude.fromNat) (DictHole 0)) (IntLit 2)))");
}

TEST(Literals, DecimalLiterals) {
  struct Case {
    double d;
    const char* expected;
  } cases[] = {
      {-2.5,
       "(App (App (Known Prelude.fromDecimal) (DictHole 0)) (Con Rat (Prim negate (Prim toInt (IntLit 5))) (Prim toInt (IntLit 2))))"},
      {-0.0,
       "(App (App (Known Prelude.negate) (DictHole 1)) (App (App (Known Prelude.fromDecimal) (DictHole 0)) "
       "(Con Rat (Prim toInt (IntLit 0)) (Prim toInt (IntLit 1)))))"},
      {0.0, "(App (App (Known Prelude.fromDecimal) (DictHole 0)) (Con Rat (Prim toInt (IntLit 0)) (Prim toInt (IntLit 1))))"},
  };
  for (const Case& c : cases) {
    Core::reset_dict_holes_for_tests();
    CoreTerm once = Elaborator::desugar_float_literals(Elaborator::desugar_int_literals(lit_term(c.d)));
    EXPECT_EQ(Core_dump::dump(once, {false, 1000}), c.expected) << c.d;
  }
}

// The one-walk rewrite numbers and shapes its result as the integer pass then the decimal
// pass do, for every combination of the two, and so does its deferred form once its holes
// are numbered, and the free names it gives are its result's. No node is reachable twice in its
// result (a part the input held twice is copied), and nothing of an input held elsewhere is
// kept. The marks the walk leaves in the nodes' scratch words are all gone afterwards, from
// the result and from an input held elsewhere (later passes keep their own marks there).
TEST(Literals, BothRewritesInOneWalk) {
  auto mixed = [] {
    CoreTerm f = Core::mk(Kind::Var{Sym("f")});
    CoreTerm twice = lit_app(f, Core::mk(Kind::Var{Sym("g")}));  // held by two parents
    CoreTerm left = lit_app(lit_app(f, lit_term(-0.0)), lit_app(twice, lit_term(int64_t{1})));
    CoreTerm right = lit_app(lit_app(twice, lit_term(int64_t{2})), lit_term(2.5));
    CoreTerm whole = lit_app(lit_app(Core::mk(Kind::Var{Sym("h")}), left), lit_app(right, lit_term(int64_t{3})));
    // A local `negate` around one part: the free names of the result miss the one it binds.
    CoreTerm bound = Core::mk(Kind::Let{Sym("negate"), {}, lit_term(0.5), lit_app(f, lit_term(-0.0))});
    return lit_app(whole, bound);
  };
  auto nodes = [](const CoreTerm& t) {
    std::vector<const TermNode*> out;
    std::function<void(const CoreTerm&)> note = [&](const CoreTerm& c) {
      out.push_back(c.get());
      Core::iter_subterms(note, c);
    };
    note(t);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto unmarked = [&](const CoreTerm& t) {
    if (!t) return true;
    for (const TermNode* n : nodes(t))
      if (n->scratch.word != 0) return false;
    return true;
  };
  for (int both = 0; both < 4; ++both) {
    const bool ints = both & 1, floats = both & 2;
    Core::reset_dict_holes_for_tests();
    CoreTerm two = mixed();
    if (ints) two = Elaborator::desugar_int_literals(two);
    if (floats) two = Elaborator::desugar_float_literals(two);
    const int64_t after_two = Core::fresh_dict_hole();
    for (bool held_elsewhere : {false, true}) {
      Core::reset_dict_holes_for_tests();
      CoreTerm input = mixed();
      CoreTerm other = held_elsewhere ? input : CoreTerm();
      std::vector<const TermNode*> before = nodes(input);
      CoreTerm one = Elaborator::desugar_number_literals(input, ints, floats);
      EXPECT_TRUE(unmarked(one) && unmarked(other)) << both;
      input = CoreTerm();
      EXPECT_EQ(Core_dump::dump(one, {false, 1000}), Core_dump::dump(two, {false, 1000})) << both;
      EXPECT_EQ(Core::fresh_dict_hole(), after_two) << both;
      // Deferred: nothing is numbered until the holes are.
      Core::reset_dict_holes_for_tests();
      input = mixed();
      if (held_elsewhere) other = input;
      std::vector<CoreTerm> holes;
      std::vector<Sym> free;
      CoreTerm deferred = Elaborator::desugar_number_literals_deferred(input, ints, floats, holes, &free);
      EXPECT_TRUE(unmarked(deferred) && unmarked(other)) << both;
      input = CoreTerm();
      // The free names taken in the walk that finds the literals are those of the result, in
      // the same order.
      EXPECT_EQ(free, Elaborator::free_names_core(deferred)) << both;
      EXPECT_EQ(Core::fresh_dict_hole(), 0) << both;
      Core::reset_dict_holes_for_tests();
      Elaborator::number_deferred_holes(holes);
      EXPECT_EQ(Core_dump::dump(deferred, {false, 1000}), Core_dump::dump(two, {false, 1000})) << both;
      EXPECT_EQ(Core::fresh_dict_hole(), after_two) << both;
      if (!(ints && floats)) continue;
      std::vector<const TermNode*> after = nodes(one);
      EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end()) << held_elsewhere;
      std::vector<const TermNode*> kept;
      std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(kept));
      if (held_elsewhere) EXPECT_TRUE(kept.empty());
      else EXPECT_FALSE(kept.empty());
    }
  }
}

TEST(Literals, NamingFunctions) {
  EXPECT_EQ(Elaborator::default_fn_name("Eq", MethodEntry{Sym("/="), Core::ty_int(), std::nullopt, 1}), "$dm_Eq_op1");
  EXPECT_EQ(Elaborator::default_fn_name("Show", MethodEntry{Sym("show"), Core::ty_int(), std::nullopt, 0}),
            "$dm_Show_show");
  EXPECT_EQ(Elaborator::default_fn_name("F", MethodEntry{Sym("M.fmap"), Core::ty_int(), std::nullopt, 0}), "$dm_F_fmap");
  EXPECT_EQ(Elaborator::default_key("Eq", "=="), "Eq.==");
  EXPECT_EQ(Elaborator::default_key("", "f"), "f");
  CoreType a = Core::ty_var(Sym("a"));
  CoreType shown = Core::ty(Ty::Forall{{Sym("a")}, Core::ty_arrow(Core::ty(Ty::Dict{Sym("Show"), {a}}),
                                                                     Core::ty_arrow(a, Core::ty_string()))});
  EXPECT_EQ(Elaborator::value_arity(shown), 1);
  EXPECT_EQ(Elaborator::value_arity(Core::ty_int()), 0);
  EXPECT_EQ(Elaborator::value_arity(Core::ty_arrow(a, Core::ty_arrow(a, a))), 2);
  PrimTable prims{{"toInt", Core::prim(Prim::Op::toInt)}, {"toInt", Core::prim(Prim::Op::negate)}};
  ASSERT_TRUE(Elaborator::find_prim("toInt", prims));
  EXPECT_EQ(Core::prim_name(*Elaborator::find_prim("toInt", prims)), "toInt");
  EXPECT_FALSE(Elaborator::find_prim("nope", prims));
}

}  // namespace
}  // namespace zorv
