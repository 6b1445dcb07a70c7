// Written types against the Core type they elaborate to, or the refusal they give.
#include <gtest/gtest.h>

#include "elab_fixture.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"

namespace zorv::elab_test {
namespace {

// Elaborates written types with Elaborator::elaborate_ty and compares the printed Core type, or
// the diagnostics, with the expected text; the last tests call the lazy, closed-type and kind
// checks on their own. A result depends both on the Ty_settings passed in and on global tables of
// declarations, interface names, parameter kinds and scope facts. Tests that rely on those tables
// therefore call install first and add their own entries before elaborating. The declarations
// below supply the aliases, the cycle and the effects that the table of written types uses.
const char* const unit_text =
    "data Tree a = Leaf | Node (Tree a) a (Tree a)\n"
    "type P a = Pair a a\n"
    "type Loop = List Loop\n"
    "type Pick a b = Pair b a\n"
    "effect State s where\n"
    "  get : s\n"
    "effect Cell (r : Region) a where\n"
    "  peek : Int\n";

// Ord has Eq as its superclass, which is what the rows with two dictionary arrows rely on. The
// kind of Functor's parameter is not part of this environment; the table test puts it in the
// registry.
IfaceEnv interfaces() {
  IfaceEnv env = Core::empty_iface_env();
  env.interfaces.set(Sym("Eq"), InterfaceInfo{Sym("Eq"), {Sym("a")}, {}, {}, {}, {}});
  env.interfaces.set(Sym("Ord"), InterfaceInfo{Sym("Ord"), {Sym("a")}, {Sym("Eq")}, {}, {}, {}});
  env.interfaces.set(Sym("Show"), InterfaceInfo{Sym("Show"), {Sym("a")}, {}, {}, {}, {}});
  env.interfaces.set(Sym("Functor"), InterfaceInfo{Sym("Functor"), {Sym("f")}, {}, {}, {}, {}});
  return env;
}

// One row: the type as written, its printed result or refusal, and the position it is elaborated
// for, which the rows set when they test Lazy.
struct Case {
  const char* written;
  const char* expected;
  Lazy_pos pos = Lazy_pos::Elsewhere;
};

TEST(TypeElab, WrittenTypesTable) {
  // Some rows need tracing. Pick Int Char binds a to Int and b to Char, and its body swaps them
  // into (Char, Int). In (Ord a, Eq a) the expansion of Ord already brings in Eq, so the written
  // Eq adds no second arrow. In `Int with Stdout, IO` the label Stdout keeps its first place, and
  // IO adds its remaining labels after it. MutRef t lacks one argument and gains $region in front,
  // while MutRef r t is complete and stays as written.
  const Case cases[] = {
      {"Int", "Int"},
      {"Tree (Maybe String)", "Tree (Maybe String)"},
      // aliases: expansion, arity, cycle
      {"P Int", "(Int, Int)"},
      {"Pick Int Char", "(Char, Int)"},
      {"P", "E0099 type_alias_arity name=P expected=1 got=0"},
      {"P Int Int", "E0099 type_alias_arity name=P expected=1 got=2"},
      {"Loop", "E0099 cyclic_type_alias name=Loop"},
      // constraints become dictionary arrows, superclasses first
      {"Show a => a -> String", "$Dict_Show a -> a -> String"},
      {"(Show a, Eq a) => a -> String", "$Dict_Show a -> $Dict_Eq a -> a -> String"},
      {"Ord a => a -> a -> Bool", "$Dict_Eq a -> $Dict_Ord a -> a -> a -> Bool"},
      {"(Ord a, Eq a) => a", "$Dict_Eq a -> $Dict_Ord a -> a"},
      {"Foo a => a", "E0099 unknown_interface name=Foo"},
      {"Show a b => a", "E0099 constraint_arity name=Show expected=1 got=2"},
      // effect rows
      {"IO Int", "Int with IO [labels Stdin Stdout Stderr FileRead FileWrite Clock Process Env]"},
      {"Int with Stdout, Stdout", "Int with Stdout [labels Stdout]"},
      {"Int with Stdout, IO", "Int with IO [labels Stdout Stdin Stderr FileRead FileWrite Clock Process Env]"},
      {"Int with Console, Stdout | e", "Int with Console, e [labels Stdin Stdout Stderr]"},
      {"Int with State Int", "Int with State Int [labels State Int]"},
      {"Int with State", "E0099 effect_label_arity name=State expected=1 got=0"},
      {"Int with Cell Int", "Int with Cell $region Int [labels Cell $region Int]"},
      {"Int with Cell r Int", "Int with Cell r Int [labels Cell r Int]"},
      // scope elision of types
      {"MutRef t", "MutRef $region t"},
      {"MutRef r t", "MutRef r t"},
      {"Array Int -> MutRef Char", "Array $region Int -> MutRef $region Char"},
      // Lazy at each position
      {"Lazy Int", "Lazy Int", Lazy_pos::Lambda_param},
      {"Lazy Int", "E0099 lazy_on_definition", Lazy_pos::Definition},
      {"Lazy Int", "E0099 lazy_in_pattern", Lazy_pos::Pattern},
      {"Lazy Int", "E0099 lazy_misplaced", Lazy_pos::Elsewhere},
      {"Lazy Int -> Int", "Lazy Int -> Int", Lazy_pos::Definition},
      {"Lazy (Lazy Int)", "E0099 lazy_misplaced", Lazy_pos::Lambda_param},
      {"List Lazy", "E0099 type_ctor_needs_args name=Lazy expected=1 got=0", Lazy_pos::Lambda_param},
      // kinds
      {"f a -> f", "E0099 type_var_kind_conflict name=f k1=1 k2=0"},
      {"Functor f => f -> Int", "E0099 type_var_kind_conflict name=f k1=1 k2=0"},
      {"Functor f => f Int", "$Dict_Functor f -> f Int"},
      {"Maybe", "E0099 type_ctor_needs_args name=Maybe expected=1 got=0"},
      {"Maybe Int Int", "E0099 type_ctor_too_many_args name=Maybe expected=1 got=2"},
      // names
      {"Lsit Int", "E0099 unknown_type name=Lsit fix=List"},
      {"Zzzzz", "E0099 unknown_type name=Zzzzz"},
      {"Word8", "E0099 type_in_module name=Word8 module=Data.Word"},
      {"M.Tree Int", "Tree Int"},
      {"(Int, Int)", "E0099 unexpanded_notation"},
  };
  const auto ds = decls(unit_text);
  const Known_types known = known_of(ds);
  const IfaceEnv env = interfaces();
  for (const Case& c : cases) {
    install(ds);
    // The unit text declares no interfaces, so their names and this kind are supplied by hand for
    // each row. The kind 1 is what `Functor f => f -> Int` conflicts with, since f stands there
    // without an argument: k1=1 k2=0.
    Elaborator::registries().iface_param_kinds.set(Sym("Functor"), ParamKinds{1});
    Constraints::register_interface_names(env, {});
    Ty_settings s;
    s.known = &known;
    s.ifaces = &env;
    s.lazy_pos = c.pos;
    // This is the name filled in where a scope argument was left out, as in `MutRef t`.
    s.scope = "$region";
    EXPECT_EQ(show(Elaborator::elaborate_ty(s, type_of(c.written))), c.expected) << c.written;
  }
}

// Scope elision rebuilds only the parts that gain a scope argument: the rest of the written
// type is kept node for node.
TEST(TypeElab, ScopeElisionKeepsWhatItDoesNotFill) {
  install(decls(unit_text));
  struct Row {
    const char* written;
    bool kept;
  } rows[] = {
      {"Int", true},
      {"Tree (Maybe String) -> Int", true},
      {"(Int, Tree a)", true},
      {"MutRef t", false},
      {"Int -> Array Int", false},
  };
  for (const Row& r : rows) {
    SurfaceType t = type_of(r.written);
    // Comparing node addresses, not printed text, tells a kept type from an equal copy of it.
    EXPECT_EQ(Elaborator::elide_type_scopes("$region", t).get() == t.get(), r.kept) << r.written;
  }
  // What is filled keeps the written parts beside it.
  SurfaceType t = type_of("Tree Int -> MutRef Char");
  SurfaceType e = Elaborator::elide_type_scopes("$region", t);
  const auto* before = std::get_if<Surface::TArrow>(&t->desc);
  const auto* after = std::get_if<Surface::TArrow>(&e->desc);
  ASSERT_TRUE(before && after);
  // Tree Int needs no scope, so the new arrow shares the old domain node; only the codomain MutRef
  // Char is rebuilt.
  EXPECT_EQ(after->domain.get(), before->domain.get());
  EXPECT_NE(after->codomain.get(), before->codomain.get());
}

// Rows of type variables only, built by hand: the surface syntax writes a tail after "|".
TEST(TypeElab, RowVariables) {
  install({});
  auto var = [](const char* v) { return Surface::mk_type(Surface::TVar{v}, Span::none); };
  auto with = [&](std::vector<SurfaceType> effects) {
    return Surface::mk_type(Surface::TWith{type_of("Int"), std::move(effects)}, Span::none);
  };
  // A lone variable is the open tail of the row, not a label, so the label list is empty.
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, with({var("e")}))), "Int with e [labels]");
  // The first variable, e, stays the tail and is printed last, while the second, f, becomes a
  // label. In the next line the second variable equals the tail and is dropped.
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, with({var("e"), var("f")}))), "Int with f, e [labels f]");
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, with({var("e"), var("e")}))), "Int with e [labels]");
}

TEST(TypeElab, WithoutKnownNamesEveryNameIsNamed) {
  install({});
  SurfaceType forall_a = Surface::mk_type(Surface::TForall{{"a"}, type_of("a -> a")}, Span::none);
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, forall_a)), "forall a. a -> a");
  // With no set of known types in the settings, the misspelt Lsit passes through, where the table
  // above has it refused with a suggestion.
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Lsit Int"))), "Lsit Int");
  // No interface environment: the constraints stay as written.
  Constraints::declare_interface(Sym("Ord"), 1);
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Ord a => a"))), "$Dict_Ord a -> a");
}

TEST(TypeElab, FixedWidthNamesNeedTheirIdentity) {
  install({});
  // Identities belong to a unit. type_of places its text in t.zorv unless given another file, so
  // Word8 resolves in the first query and is refused for u.zorv, which has an identity for Int8
  // only.
  Name_scope::set_type_identities({{"t.zorv", "Word8", "Word8"}, {"u.zorv", "Int8", "Mine.Int8"}});
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Word8"))), "Word8");
  // The unit of the query is the file of the written type.
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Word8", "u.zorv"))),
            "E0099 type_in_module name=Word8 module=Data.Word");
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Int8", "u.zorv"))), "Mine.Int8");
}

TEST(TypeElab, ScopeFactsReachTypeNames) {
  install({});
  // Set has two homes and t.zorv is given neither, so the refusal lists both modules instead of
  // choosing one.
  Name_scope::set_scope_facts({{"t.zorv"}, {{"Set", "Data.Set"}, {"Set", "Other.Set"}}, {}, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Set Int"))),
            "E0099 name_in_modules name=Set modules=`Data.Set`, `Other.Set`");
  Name_scope::set_hidden_names({{"t.zorv", "Tree", std::nullopt, "Lib"}});
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Tree"))), "E0200 hidden_by_import name=Tree module=Lib");
  // A type the unit owns an identity for resolves to it; the use of a captured name is noted.
  Name_scope::set_type_identities({{"t.zorv", "Tree", "Lib.Tree"}});
  Name_scope::set_type_captures({{"t.zorv", "Tree", Span::none, "Lib.Tree"}});
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Tree"))), "Lib.Tree");
  EXPECT_EQ(show(Elaborator::elaborate_ty({}, type_of("Tree -> Tree"))), "Lib.Tree -> Lib.Tree");
  // Tree was used three times in the two types above, yet the capture is noted once.
  EXPECT_EQ(Name_scope::take_type_captures().size(), 1u);
}

TEST(TypeChecks, LazyCheckReportsEveryRefusal) {
  // The leading Lazy Int is a function's argument and is allowed. The Lazy inside List and the
  // bare Lazy at the end are both refused, so the check has to go on past its first finding.
  auto r = Elaborator::lazy_position_check(Lazy_pos::Definition, type_of("Lazy Int -> List (Lazy Int) -> Lazy"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(show(r.error()), "E0099 lazy_misplaced\nE0099 lazy_misplaced");
}

TEST(TypeChecks, ClosedTypeReportsEachVariableOnce) {
  install({});
  // The variable b occurs twice, as the result and inside State b, but is reported once. The row
  // tail e has its own code for effect variables. The decl slot shows the head with the missing
  // variable added to the parameters: P a b, then P a e.
  auto r = Elaborator::closed_type_check(Closed_context::Alias_body, "P", {"a"}, {},
                                         type_of("Pair a b -> b with State b | e"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(show(r.error()),
            "E0099 alias_body_free_type_var var=b type=P decl=P a b\n"
            "E0099 alias_body_free_effect_var var=e type=P decl=P a e");
  // The written form of forall is not in the surface syntax of signatures: build it.
  SurfaceType forall_b = Surface::mk_type(Surface::TForall{{"b"}, type_of("b -> a")}, Span::none);
  auto f = Elaborator::closed_type_check(Closed_context::Data_field, "T", {"a"}, {}, forall_b);
  EXPECT_TRUE(f.ok());
  // Here a is in the second list, which permits it without making it a parameter. So c alone is
  // reported, and the suggested head is T c, without a.
  auto g = Elaborator::closed_type_check(Closed_context::Data_field, "T", {}, {"a"}, type_of("c -> a"));
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(show(g.error()), "E0099 data_field_free_type_var var=c type=T decl=T c");
}

TEST(TypeChecks, KindCheckWithoutExpectationAllowsPartialApplication) {
  install({});
  // With no expected kind, Maybe may stand without its argument; the next line asks for kind 0, a
  // complete type, and the same text is refused.
  EXPECT_TRUE(Elaborator::kind_check_surface_ty(nullptr, std::nullopt, type_of("Maybe")).ok());
  EXPECT_FALSE(Elaborator::kind_check_surface_ty(nullptr, 0, type_of("Maybe")).ok());
  // A shared table carries a variable's kind from one type to the next.
  Kind_table kinds;
  EXPECT_TRUE(Elaborator::kind_check_surface_ty(&kinds, 0, type_of("f Int")).ok());
  // The call before this one fixed f at kind 1 in the shared table, so a bare f at kind 0
  // conflicts. The order of the two calls matters.
  EXPECT_FALSE(Elaborator::kind_check_surface_ty(&kinds, 0, type_of("f")).ok());
}

TEST(TypeElab, DeepTypesFailCleanly) {
  install({});
  std::string text = "Int";
  // Each pass wraps the previous text once more, giving Maybe (Maybe (Int)) after two passes and a
  // hundred levels at the end, a depth that must still elaborate.
  for (int i = 0; i < 100; ++i) text = "Maybe (" + text + ")";
  EXPECT_TRUE(Elaborator::elaborate_ty({}, type_of(text)).ok());
}

}  // namespace
}  // namespace zorv::elab_test
