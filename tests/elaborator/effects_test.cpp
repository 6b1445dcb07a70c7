// Effect labels against the effects a unit can see, and the Perform bindings of declared
// operations.
#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "elab_fixture.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"

namespace zorv::elab_test {
namespace {

std::string row_of(const char* written) {
  return show(Elaborator::elaborate_ty({}, type_of(written)));
}

void effects(std::vector<std::pair<Sym, int>> es) {
  install({});
  Elaborator::registries().effects = std::move(es);
}

TEST(EffectLabels, UnknownListsTheReachableNamesQuoted) {
  effects({{Sym("State"), 1}});
  Elaborator::registries().prelude_effects = {{Sym("Mut"), 0}};
  EXPECT_EQ(row_of("Int with Foo"),
            "E0099 unknown_effect name=Foo available='Stdin', 'Stdout', 'Stderr', 'FileRead', 'FileWrite', "
            "'Clock', 'Process', 'Env', 'IO', 'Console', 'FileSystem', 'FS', 'Mut', 'State'");
  // A controlled unit that reaches no other unit still sees the built-in effects; its own
  // qualified effect of an unreachable namespace is left out.
  effects({{Sym("Lib.Log"), 0}, {Sym("Mine"), 0}});
  Name_scope::set_scope_facts({{"t.zorv"}, {}, {}, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(row_of("Int with Foo"),
            "E0099 unknown_effect name=Foo available='Stdin', 'Stdout', 'Stderr', 'FileRead', 'FileWrite', "
            "'Clock', 'Process', 'Env', 'IO', 'Console', 'FileSystem', 'FS'");
}

TEST(EffectLabels, BareNameOfQualifiedEffects) {
  // One qualifying effect names the label by its qualified name.
  effects({{Sym("M.E"), 0}});
  EXPECT_EQ(row_of("Int with E"), "Int with M.E [labels M.E]");
  // Several: ambiguous, candidates sorted.
  effects({{Sym("B.Log"), 0}, {Sym("A.Log"), 0}});
  EXPECT_EQ(row_of("Int with Log"), "E0200 effect_ambiguous_label name=Log candidates=A.Log, B.Log");
}

TEST(EffectLabels, PrivateAndOutOfReach) {
  auto facts = [](Name_scope::Pairs reachable) {
    Name_scope::set_scope_facts({{"t.zorv"},
                                 {},
                                 {},
                                 {},
                                 {},
                                 std::move(reachable),
                                 {},
                                 {{"A", "a.zorv"}, {"B", "b.zorv"}},
                                 {{"A", "Data.A"}}});
  };
  // Every candidate is private to another file.
  effects({{Sym("A.Log"), 0}, {Sym("B.Log"), 0}});
  facts({{"t.zorv", "A"}, {"t.zorv", "B"}});
  Name_scope::set_private_names({"A.Log", "B.Log"});
  EXPECT_EQ(row_of("Int with Log"), "E0030 private_name name=A.Log module=Data.A");
  // Not private, but in namespaces the unit does not reach: the modules they stand for.
  effects({{Sym("A.Log"), 0}, {Sym("B.Log"), 0}});
  facts({});
  EXPECT_EQ(row_of("Int with Log"), "E0099 name_in_modules name=Log modules=`Data.A`, `B`");
  effects({{Sym("A.Log"), 0}});
  facts({});
  EXPECT_EQ(row_of("Int with Log"), "E0099 effect_in_module name=Log module=Data.A");
  // A declared qualified name written out is judged the same way, by its bare name.
  EXPECT_EQ(row_of("Int with A.Log"), "E0099 effect_in_module name=Log module=Data.A");
  facts({{"t.zorv", "A"}});
  EXPECT_EQ(row_of("Int with A.Log"), "Int with A.Log [labels A.Log]");
}

TEST(EffectLabels, AssociatedEffects) {
  effects({});
  Elaborator::registries().assoc_effects.set(Sym("Eff"), AssocInfo{Sym("Runner"), 1});
  EXPECT_EQ(row_of("Int with Eff Int"), "Int with Eff Int [labels Eff Int]");
  EXPECT_EQ(row_of("Int with Eff"), "E0099 effect_label_arity name=Eff expected=1 got=0");
  Name_scope::set_scope_facts({{"t.zorv"}, {}, {}, {{"Runner", "Run"}}, {}, {}, {}, {}, {}});
  EXPECT_EQ(row_of("Int with Eff Int"), "E0099 member_in_module name=Eff owner=Runner module=Run");
}

TEST(EffectOps, RegistryTakesTheProgramsOperationOverThePreludes) {
  install({});
  Elaborator::registries().prelude_effect_ops = {{Sym("ask"), Sym("Reader")}, {Sym("yield"), Sym("Gen")}};
  Elaborator::register_effect_ops(decls("effect Mine where\n  ask : Int\n"));
  const auto& reg = Elaborator::registries().effect_ops;
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(*reg.find(Sym("ask")), Sym("Mine"));
  EXPECT_EQ(*reg.find(Sym("yield")), Sym("Gen"));
}

TEST(EffectOps, BindingsPerformTheOperation) {
  const auto ds = decls(
      "effect E a where\n"
      "  op : Int -> String -> Unit\n"
      "  now : Int\n"
      "  map : (Int -> Int) -> Int\n"
      "effect Empty where\n");
  install(ds);
  auto r = Elaborator::effect_op_bindings(nullptr, nullptr, ds);
  ASSERT_TRUE(r.ok()) << show(r.error());
  const auto& bs = r.value();
  ASSERT_EQ(bs.size(), 3u);
  EXPECT_EQ(bs[0].name, Sym("op"));
  EXPECT_EQ(bs[0].span, Span::none);
  EXPECT_EQ(Core::pp_ty(*bs[0].type), "Int -> String -> () with E a");
  // Every node at the <none> span but the primitive, at the operation's declared type.
  EXPECT_EQ(Core_dump::dump(bs[0].rhs, {true, 1000}),
            "(Lam@none $eff0{fabricated} #none (Lam@none $eff1{fabricated} #none "
            "(Prim@2:7-2:28 (Perform E op 2) (Var@none $eff0) (Var@none $eff1))))");
  EXPECT_EQ(Core::pp_ty(*bs[1].type), "Int with E a");
  EXPECT_EQ(Core_dump::dump(bs[1].rhs, {false, 1000}), "(Prim (Perform E now 0))");
  EXPECT_EQ(Core::pp_ty(*bs[2].type), "(Int -> Int) -> Int with E a");
  EXPECT_EQ(Core_dump::dump(bs[2].rhs, {false, 1000}),
            "(Lam $eff0{fabricated} #none (Prim (Perform E map 1) (Var $eff0)))");
}

TEST(EffectOps, TypeErrorsOfOperationsPassThrough) {
  const auto ds = decls("effect E where\n  op : Lsit Int\n");
  install(ds);
  Known_types known({Sym("List")});
  auto r = Elaborator::effect_op_bindings(&known, nullptr, ds);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(show(r.error()), "E0099 unknown_type name=Lsit fix=List");
}

}  // namespace
}  // namespace zorv::elab_test
