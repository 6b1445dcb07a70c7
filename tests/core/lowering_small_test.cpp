// Array literals built in place, list iteration specialisation and Fall detection.
#include <gtest/gtest.h>

#include "core/array_birth.h"
#include "core/core_dump.h"
#include "core/guard_cascade.h"
#include "core/iter_specialize.h"
#include "core_builders.h"

namespace zorv::lowering_small_test {
namespace {

using namespace core_test;

// Sets the start offset apart from the line, because the two are observed separately: the offset
// becomes part of the generated array name (40 gives $arrlit40), while diagnostics are checked by
// line.
Span at_offset(int64_t off, int line) {
  Span s = line_span(line);
  s.start.offset = off;
  return s;
}

// The type recorded for a dictionary hole: an IsList dictionary for the container type given.
CoreType is_list(CoreType c) { return Core::ty(Ty::Dict{Sym("IsList"), {std::move(c)}}); }

// Builds the call a list literal stands for: the conversion applied to a dictionary hole, then to
// a cons list. The node is typed as a mutable Int array whatever the hole says, so the hole table
// alone decides whether it is rewritten.
CoreTerm literal(int64_t hole, std::vector<CoreTerm> elems, Span s) {
  CoreTerm list = con("Nil");
  // Conses from the last element to the first, so a, b, c ends as a :: b :: c :: Nil. The test
  // runs before the decrement, which keeps the unsigned index from wrapping into the body: it
  // takes 2, 1, 0 for three elements and the body is skipped for none.
  for (size_t i = elems.size(); i-- > 0;) list = con("::", {elems[i], list});
  auto t = Core::mk(Kind::App{app(var("Prelude.fromListLit"), Core::mk(Kind::DictHole{hole})), list}, s);
  t->node_type = Core::mutable_array_ty(Core::ty_int());
  return t;
}

TEST(ArrayBirth, BuildsInPlace) {
  // Hole 1 asks for a mutable array and hole 2 for a Vector. Hole 9, used further down, is left
  // out on purpose.
  Array_birth::HoleTable holes = {{1, is_list(Core::mutable_array_ty(Core::ty_int()))},
                                  {2, is_list(Core::ty_app(tnamed("Vector"), Core::ty_int()))}};
  // With three elements, newArr gets the length 3 and `a` as its initial value. Slot 0 is
  // therefore already right, and the writes start at index 1 with `b`, then 2 with `c`. The last
  // line reads the array back as the block's value.
  auto [out, diags] = Array_birth::rewrite(false, holes, literal(1, {var("a"), var("b"), var("c")}, at_offset(40, 1)));
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(Core_dump::dump(out, {false, 1000}),
            "(Do [(Bind (PVar $arrlit40{fabricated}) (Prim (Perform Mut newArr 2) (Prim toInt (IntLit 3 :type Int) :type Int) (Var a) "
            ":type (TApp (TApp (TNamed Array) (TVar $region)) Int))) (Line (Prim (Perform Mut setArr 3) (Var $arrlit40 :type (TApp "
            "(TApp (TNamed Array) (TVar $region)) Int)) (Prim toInt (IntLit 1 :type Int) :type Int) (Var b))) (Line "
            "(Prim (Perform Mut setArr 3) (Var $arrlit40 :type (TApp (TApp (TNamed Array) (TVar $region)) Int)) (Prim toInt (IntLit 2 "
            ":type Int) :type Int) (Var c))) (Line (Var $arrlit40 :type (TApp (TApp (TNamed Array) (TVar $region)) "
            "Int)))] :type (TApp (TApp (TNamed Array) (TVar $region)) Int))");

  // A nested literal is rewritten too, under its own name; a Vector literal and a missing
  // hole are ordinary calls.
  auto nested = literal(1, {literal(1, {var("x")}, at_offset(7, 1))}, at_offset(3, 1));
  // The offsets 3 and 7 keep the two names apart; with one shared name the inner array would
  // shadow the outer one.
  std::string d = Core_dump::dump(Array_birth::rewrite(false, holes, nested).first);
  EXPECT_NE(d.find("$arrlit3"), std::string::npos);
  EXPECT_NE(d.find("$arrlit7"), std::string::npos);
  for (int64_t h : {2, 9}) {
    auto kept = Array_birth::rewrite(false, holes, literal(h, {var("x")}, at_offset(3, 1))).first;
    EXPECT_TRUE(std::holds_alternative<Kind::App>(kept->kind));
  }
  // The Prelude names the conversion without qualifier.
  EXPECT_TRUE(std::holds_alternative<Kind::App>(
      Array_birth::rewrite(true, holes, literal(1, {var("x")}, at_offset(3, 1))).first->kind));
}

TEST(ArrayBirth, EmptyLiteralsReportedInWalkOrder) {
  // Both literals below share this one hole, since the table is looked up by hole number and not
  // by position.
  Array_birth::HoleTable holes = {{1, is_list(Core::mutable_array_ty(Core::ty_int()))}};
  // App: the argument is visited before the function.
  auto t = app(literal(1, {}, at_offset(0, 1)), literal(1, {}, at_offset(0, 2)));
  auto [out, diags] = Array_birth::rewrite(false, holes, t);
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].code, "E0099");
  EXPECT_EQ(diags[0].key, "empty_array_literal_binding");
  EXPECT_EQ(diags[0].primary.span.start.line, 2);
  EXPECT_EQ(diags[1].primary.span.start.line, 1);
}

TEST(IterSpecialize, ForListOnlyThroughTheListDictionary) {
  // Builds the full call: function, dictionary, collection, body. All three arguments are needed
  // for the specialisation.
  auto call = [](const char* f, const char* d, CoreTerm body) {
    auto t = app(app(app(var(f), var(d)), var("xs")), body);
    t->node_type = tnamed("Unit");
    return t;
  };
  // The inner call has a numbered suffix on the function and a qualified dictionary, the outer one
  // a qualified function and a bare dictionary. Both are recognised, which also shows that the
  // rewrite goes into the body.
  auto inner = call("iterate$u3", "Prelude.$dict_Iterable_List", var("g"));
  std::string d =
      Core_dump::dump(Iter_specialize::rewrite(call("Prelude.iterate", "$dict_Iterable_List", lam("e", inner))), {false, 1000});
  EXPECT_EQ(d, "(Prim forList (Var xs) (Lam e #none (Prim forList (Var xs) (Var g) :type (TNamed Unit))) :type (TNamed Unit))");
  // Each of these misses one condition: a suffix that is not a number, a longer function name,
  // another dictionary, and a call still lacking its body. They must come back unchanged.
  for (auto t : {call("iterate$ux", "$dict_Iterable_List", var("g")), call("iterateAll", "$dict_Iterable_List", var("g")),
                 call("iterate", "$dict_Iterable_3", var("g")), app(app(var("iterate"), var("$dict_Iterable_List")), var("xs"))})
    EXPECT_EQ(Core_dump::dump(Iter_specialize::rewrite(t)), Core_dump::dump(t));
  // Only `$u` followed by digits is cut off; without digits, as in `a$u`, the name stays whole.
  EXPECT_EQ(Iter_specialize::base_name("iterate$u12"), "iterate");
  EXPECT_EQ(Iter_specialize::base_name("a$u"), "a$u");
}

TEST(GuardCascade, CanFall) {
  auto fall = [] { return Core::mk(Kind::Hole{Holes::Fall{}}); };
  // The search goes under lambdas and into case arms. A NoMatch hole or a dictionary hole does not
  // count, so the kind of hole matters and not its mere presence.
  EXPECT_TRUE(Guard_cascade::can_fall(lam("x", fall())));
  EXPECT_TRUE(Guard_cascade::can_fall(Core::mk(Kind::Case{var("s"), {CaseArm{pwild(), fall()}}, CaseOrigin::Written})));
  EXPECT_FALSE(Guard_cascade::can_fall(Core::mk(Kind::Hole{Holes::NoMatch{}})));
  EXPECT_FALSE(Guard_cascade::can_fall(app(var("f"), Core::mk(Kind::DictHole{1}))));
}

}  // namespace
}  // namespace zorv::lowering_small_test
