// Core types: the printer, label collapsing, fixed-width names, matching and comparability;
// primitives' names and arities.
#include "core/core_type.h"

#include <gtest/gtest.h>

#include "core/comparable.h"
#include "core/prim.h"
#include "core_builders.h"

namespace zorv {
namespace {

using namespace core_test;
using Core::ty_app;
using Core::ty_arrow;
using Core::ty_int;

// Checks Core types through their printed text and through the answers of matching, equality and
// comparability, then the names, arities and numbers of primitives. The helper comp builds an
// effectful type from labels, an optional tail variable and a result, and several tests use it to
// show where such a type is looked through and where it is not. Printing depends on display
// settings shared by the whole process, so tests that change them put them back before they end.
CoreType comp(std::vector<CoreType> labels, std::optional<Sym> tail, CoreType r) {
  return Core::ty(Ty::Comp{CoreEffectRow{std::move(labels), tail, false}, std::move(r)});
}

TEST(CoreType, Printer) {
  // The expected texts hold for the default display only, so settings left by an earlier test are
  // cleared first.
  Core::reset_type_display_for_tests();
  CoreType pair = ty_app(ty_app(tnamed("Pair"), tvar("a")), tvar("b"));
  // The rows cover where parentheses go, and the types whose text differs from their structure:
  // Pair applied to two arguments prints as a tuple, an effect row with no labels and no tail
  // disappears, and $sk4$b shows just its last part, b.
  struct Row {
    CoreType t;
    const char* text;
  } rows[] = {
      {ty_arrow(ty_arrow(ty_int(), ty_int()), ty_int()), "(Int -> Int) -> Int"},
      {ty_arrow(ty_int(), ty_arrow(ty_int(), ty_int())), "Int -> Int -> Int"},
      {ty_app(tnamed("List"), ty_app(tnamed("Maybe"), ty_int())), "List (Maybe Int)"},
      {ty_app(ty_app(tnamed("Pair"), ty_int()), Core::ty_char()), "(Int, Char)"},
      {comp({tnamed("Stdout")}, Sym("e3"), ty_int()), "Int with Stdout, e3"},
      {comp({}, std::nullopt, ty_int()), "Int"},
      {tnamed("$sk4$b"), "b"},
      {tnamed("$sk4"), "a"},
      {tnamed("Unit"), "()"},
      {Core::ty_lazy(ty_app(tnamed("List"), ty_int())), "Lazy (List Int)"},
      {Core::ty(Ty::Dict{Sym("Show"), {ty_app(tnamed("List"), tvar("a"))}}), "$Dict_Show (List a)"},
      {Core::ty(Ty::Forall{{Sym("a"), Sym("b")}, ty_arrow(tvar("a"), tvar("b"))}), "forall a b. a -> b"},
      {comp({tnamed("Stdout")}, std::nullopt, ty_arrow(ty_int(), ty_int())), "(Int -> Int) with Stdout"},
  };
  for (const Row& r : rows) EXPECT_EQ(Core::pp_ty(r.t), r.text);
  // In argument position a compound type gets parentheses, but this one prints as plain Int, and
  // the tuple below already brings its own.
  EXPECT_EQ(Core::pp_ty_arg(comp({}, std::nullopt, ty_int())), "Int");
  EXPECT_EQ(Core::pp_ty_arg(pair), "(a, b)");
  // The predicate adds its parentheses around the tuple's own, hence the doubled pair.
  EXPECT_EQ(Core::pp_predicate(Sym("Show"), {pair}), "Show ((a, b))");
  // Two constraints are grouped in parentheses; a single one, as in the next check, stands bare.
  EXPECT_EQ(Core::pp_qualified({{Sym("Eq"), {tvar("a")}}, {Sym("Show"), {tvar("a")}}}, tvar("a")),
            "(Eq a, Show a) => a");
  EXPECT_EQ(Core::pp_qualified({{Sym("Eq"), {tvar("a")}}}, tvar("a")), "Eq a => a");

  // A disputed name is printed with its module so that it cannot be mistaken for another; a name
  // that is already qualified stays as it is. The empty set below takes the setting back.
  Core::set_disputed_type_names({"List"});
  EXPECT_EQ(Core::display_type_name("List"), "Prelude.List");
  EXPECT_EQ(Core::display_type_name("Data.List"), "Data.List");
  Core::set_disputed_type_names({});
  EXPECT_EQ(Core::display_type_name("List"), "List");
}

TEST(CoreType, CollapseEffectLabels) {
  Core::reset_type_display_for_tests();
  auto names = [](const std::vector<CoreType>& ls) {
    std::string out;
    for (const CoreType& l : ls) out += (out.empty() ? "" : ",") + Core::pp_ty(l);
    return out;
  };
  // The three console labels merge into one. Stdout without the other two keeps its own name, as
  // the next line shows.
  EXPECT_EQ(names(Core::collapse_effect_labels({tnamed("Stdout"), tnamed("Stdin"), tnamed("Stderr")})), "Console");
  EXPECT_EQ(names(Core::collapse_effect_labels({tnamed("Stdout"), tnamed("Foo")})), "Stdout,Foo");
  EXPECT_EQ(names(Core::collapse_effect_labels({tnamed("FileWrite"), tnamed("FileRead")})), "FileSystem");
  Core::set_beginner_effect_display(true);
  // In this mode Stdout and Clock fold into a single IO, placed where the first of them stood, and
  // Foo, which is not folded, follows it.
  EXPECT_EQ(names(Core::collapse_effect_labels({tnamed("Stdout"), tnamed("Foo"), tnamed("Clock")})), "IO,Foo");
  Core::reset_type_display_for_tests();
}

TEST(CoreType, FixedWidthNamesAndArrays) {
  // Twelve is not an accepted width, so the name is treated like one that has no width at all.
  EXPECT_EQ(Core::fix_type_of_name("Int12"), std::nullopt);
  EXPECT_EQ(Core::fix_type_of_name("Word64"), (std::pair{false, 64}));
  EXPECT_EQ(Core::fix_type_of_name("Int"), std::nullopt);
  // The width is read as a number literal, not compared as text: 0x20 is 32 and 1_6 is 16. The
  // first part of the pair is true for Int and false for Word.
  EXPECT_EQ(Core::fix_type_of_name("Int0x20"), (std::pair{true, 32}));
  EXPECT_EQ(Core::fix_type_of_name("Int1_6"), (std::pair{true, 16}));
  EXPECT_EQ(Core::fix_type_name(false, 8), "Word8");
  // The element type is found under the Lazy wrapper. Plain Int has no fixed width and so no array
  // representation.
  EXPECT_EQ(Core::array_repr_of_ty(Core::ty_lazy(tnamed("Word16"))), ArrayRepr::Word16);
  EXPECT_EQ(Core::array_repr_of_ty(ty_int()), std::nullopt);
  EXPECT_EQ(Core::array_repr_name(ArrayRepr::Int64), "Int64");
  CoreType arr = Core::mutable_array_ty(Core::ty_double());
  // A mutable array takes a region before its element type, so the element is the second argument
  // here but the only one of a Vector.
  EXPECT_EQ(Core::pp_ty(arr), "Array $region Double");
  EXPECT_EQ(Core::array_container(arr), ArrayContainer::Array);
  EXPECT_EQ(Core::array_elem(arr)->first, ArrayContainer::Array);
  EXPECT_EQ(Core::array_elem(ty_app(tnamed("Vector"), ty_int()))->first, ArrayContainer::Vector);
}

// The bounded comparison answers as ty_equal within its budget, and "different" past it.
TEST(CoreType, EqualityWithinABudget) {
  // Wraps the leaf n times, so nest(2, Int) is Box (Box Int), and the size of a type can be set
  // against the budget.
  auto nest = [](int n, CoreType leaf) {
    for (int i = 0; i < n; ++i) leaf = ty_app(tnamed("Box"), leaf);
    return leaf;
  };
  // The last two fields are the expected answers of ty_equal and ty_equal_within. They part only
  // in the third row: two equal types 100 boxes deep do not fit in 64 nodes, so the bounded form
  // says false. A false from it therefore does not prove that the types differ.
  struct Case {
    CoreType a, b;
    int64_t nodes;
    bool equal, within;
  } cases[] = {
      {nest(3, ty_int()), nest(3, ty_int()), 64, true, true},
      {nest(3, ty_int()), nest(3, Core::ty_char()), 64, false, false},
      {nest(100, ty_int()), nest(100, ty_int()), 64, true, false},
      {nest(100, ty_int()), nest(99, ty_int()), 64, false, false},
      {ty_arrow(tvar("a"), nest(2, tvar("a"))), ty_arrow(tvar("a"), nest(2, tvar("a"))), 64, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Core::ty_equal(c.a, c.b), c.equal) << Core::pp_ty(c.a) << " / " << Core::pp_ty(c.b);
    EXPECT_EQ(Core::ty_equal_within(c.a, c.b, c.nodes), c.within) << Core::pp_ty(c.a) << " / " << Core::pp_ty(c.b);
  }
  CoreType shared = nest(100, ty_int());
  EXPECT_TRUE(Core::ty_equal_within(shared, shared, 1));  // the same node costs nothing
}

TEST(CoreType, SubstitutionAndMatching) {
  auto m = Core::match_ty(ty_app(tnamed("List"), tvar("a")), ty_app(tnamed("List"), ty_int()));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].first, Sym("a"));
  // A variable that occurs twice must get the same type both times; here a would have to be Int
  // and Char, so there is no match.
  EXPECT_EQ(Core::match_ty(ty_app(tvar("a"), tvar("a")), ty_app(ty_int(), Core::ty_char())), std::nullopt);
  // A Comp is transparent; a Forall pattern never matches; a variable takes a whole Comp.
  CoreType c = comp({tnamed("Stdout")}, std::nullopt, ty_int());
  EXPECT_TRUE(Core::match_ty(ty_int(), c));
  EXPECT_TRUE(Core::match_ty(comp({}, std::nullopt, tvar("r")), ty_int()));
  EXPECT_FALSE(Core::match_ty(Core::ty(Ty::Forall{{Sym("a")}, tvar("a")}), ty_int()));
  // The binding for x keeps the Stdout label, although the checks above look through a Comp when
  // the pattern is not a bare variable.
  EXPECT_TRUE(Core::ty_equal((*Core::match_ty(tvar("x"), c))[0].second, c));

  TySubst s = {{Sym("a"), ty_int()}};
  // The first a is free and becomes Int. The one under forall a is bound there, so the
  // substitution must leave it alone.
  EXPECT_EQ(Core::pp_ty(Core::subst_ty(s, ty_arrow(tvar("a"), Core::ty(Ty::Forall{{Sym("a")}, tvar("a")})))),
            "Int -> forall a. a");
  EXPECT_TRUE(Core::ty_mentions([](Sym n) { return n == Sym("Bool"); }, ty_arrow(ty_int(), tnamed("Bool"))));
  EXPECT_FALSE(Core::ty_mentions_dict(ty_int()));
  // The arrow is seen under a Forall but not under a Comp, even one without effects, and a missing
  // type counts as no arrow.
  EXPECT_TRUE(Core::ty_is_arrow(Core::ty(Ty::Forall{{Sym("a")}, ty_arrow(tvar("a"), tvar("a"))})));
  EXPECT_FALSE(Core::ty_is_arrow(comp({}, std::nullopt, ty_arrow(ty_int(), ty_int()))));
  EXPECT_FALSE(Core::ty_is_arrow(std::nullopt));
}

TEST(Comparable, Obstacles) {
  DataEnv env;
  // data Tree a = Leaf | Node (Tree a) a (Tree a)
  CoreType tree_a = ty_app(tnamed("Tree"), tvar("a"));
  // The type lists its constructors by key, and each key must also be entered in
  // constructors_by_key with its fields. Node refers to Tree a in two of its fields, which makes
  // the type recursive.
  env.type_constructors.set(Sym("Tree"), {Sym("Leaf"), Sym("Node")});
  env.constructors_by_key.set(Sym("Leaf"), ConstructorInfo{Sym("Tree"), Sym("Leaf"), {Sym("a")}, {}, {}, {}, {tvar("a")}, {}, {}});
  env.constructors_by_key.set(Sym("Node"), ConstructorInfo{Sym("Tree"), Sym("Node"), {Sym("a")}, {tree_a, tvar("a"), tree_a}, {}, {}, {tvar("a")}, {}, {}});

  CoreType fn = ty_arrow(ty_int(), ty_int());
  auto top = Comparable::obstacle(env, fn);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->kind, Comparable::ObstacleKind::Function);
  EXPECT_TRUE(top->top);
  // The arrow comes in through the type argument: with a standing for Int -> Int, it is a piece
  // inside the tree, so top is false and piece names the function type.
  auto inner = Comparable::obstacle(env, ty_app(tnamed("Tree"), fn));
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->top);
  EXPECT_TRUE(Core::ty_equal(inner->piece, fn));
  // The search has to end although Tree Int contains itself.
  EXPECT_FALSE(Comparable::obstacle(env, ty_app(tnamed("Tree"), ty_int())));
  EXPECT_EQ(Comparable::obstacle(env, ty_app(tnamed("MutRef"), ty_int()))->kind, Comparable::ObstacleKind::Cell);
  // Even an empty effect row is an obstacle, though such a type prints as plain Int.
  EXPECT_EQ(Comparable::obstacle(env, comp({}, std::nullopt, ty_int()))->kind, Comparable::ObstacleKind::Action);
}

TEST(Prim, NamesAndAritiesOfEveryForm) {
  // Pins the numbering: adding or removing an operator ahead of intShiftR stops the build here.
  static_assert(int(Prim::Op::intShiftR) == 110);
  EXPECT_EQ(std::variant_size_v<CorePrim>, 21u);
  // Each row gives a primitive with its printed name and argument count. Sized forms spell out
  // sign and width, so {false, 16} ends in Word16, while Sys and Perform carry their name and
  // arity themselves.
  struct Row {
    CorePrim p;
    const char* name;
    int arity;
  } rows[] = {
      {Core::prim(Prim::Op::add), "+", 2},
      {Core::prim(Prim::Op::Z), "Z", 0},
      {Core::prim(Prim::Op::S), "S", 1},
      {Core::prim(Prim::Op::catch_), "catch", 1},
      {Core::prim(Prim::Op::bracket), "bracket", 3},
      {Core::prim(Prim::Op::forList), "forList", 2},
      {Core::prim(Prim::Op::arrOfList), "arrOfList", 1},
      {Prim::Sys{Sym("readFile"), 3}, "readFile", 3},
      {Prim::Perform{Sym("State"), Sym("get"), 0}, "get", 0},
      {Prim::ArrOfList{ArrayRepr::Double}, "arrOfList<Double>", 1},
      {Prim::FixShr{false, 16}, "fixShrWord16", 2},
      {Prim::Val{true, 64}, "valInt64", 1},
      {Prim::Wrap{true, 32}, "wrapInt32", 1},
      {Prim::Popcount{false, 64}, "popcountWord64", 1},
      {Prim::FixAdd{false, 8}, "fixAddWord8", 2},
      {Prim::FixComplement{true, 8}, "fixComplementInt8", 1},
      {Prim::FixNeg{true, 8}, "fixNegInt8", 1},
      {Prim::FixMod{true, 8}, "fixModInt8", 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Core::prim_name(r.p), r.name);
    EXPECT_EQ(Core::prim_arity(r.p), r.arity) << r.name;
  }
  EXPECT_EQ(Core::prim_number(Core::prim(Prim::Op::forList)), 104);
  EXPECT_EQ(Core::prim_number(Prim::FixMod{true, 8}), 130);
  // Going from operator to name and back must return the same operator. This also forces the names
  // to be distinct, since two operators sharing one could not both come back.
  for (size_t i = 0; i < Prim::op_count; ++i)
    EXPECT_EQ(Core::prim_op_of_name(Core::prim_op_name(Prim::Op(i))), Prim::Op(i));
  // A runner names the effect it removes; a primitive such as once, which removes none, gives
  // nullopt.
  EXPECT_EQ(Core::native_runner_discharges(Core::prim(Prim::Op::runMut)), "Mut");
  EXPECT_EQ(Core::native_runner_discharges(Core::prim(Prim::Op::runConcur)), "Concur");
  EXPECT_EQ(Core::native_runner_discharges(Core::prim(Prim::Op::once)), std::nullopt);
}

}  // namespace
}  // namespace zorv
