// Interfaces to dictionary records: record type, selectors, default methods, registries,
// associated families, and the minimal-definition rule.
#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "elab_fixture.h"
#include "elaborator/constraints.h"
#include "iface_fixture.h"

namespace zorv {
namespace {

using elab_test::process_unit;

// Feeds small interface declarations through process_unit and checks what they leave behind: the
// printed selectors, the dictionary constructor, the interface environment, the groups of default
// methods and the global registries. Those registries are read through Elaborator::registries(),
// so a test reads them after its own process_unit call. The minimal-definition test then calls the
// checks directly, first on the processed Eq and later on graphs built by hand. The Eq text shared
// by several tests defines both methods through each other, which gives two defaults and also a
// cycle that an implementation has to break.
const char* const eq_text =
    "interface Eq a where\n"
    "  (==) : a -> a -> Bool\n"
    "  (/=) : a -> a -> Bool\n"
    "  x == y = not (x /= y)\n"
    "  x /= y = not (x == y)\n";

TEST(Interfaces, EqDictionarySelectorsAndDefaults) {
  auto u = process_unit(eq_text);
  // A selector takes the dictionary and matches its one constructor, binding the field at the
  // method's own position and ignoring the other. So == is field 0 and returns $m0, while /= is
  // field 1 and returns $m1. Reordering the methods in the text would change both.
  EXPECT_EQ(u.report,
            "== : $Dict_Eq a -> a -> a -> Bool\n"
            "  (Lam $dict{evidence} (TDict Eq [(TVar a)]) (Case (Var $dict) [((PCon $MkDict_Eq (PVar $m0{fabricated}) "
            "PWild) (Var $m0))] generated))\n"
            "/= : $Dict_Eq a -> a -> a -> Bool\n"
            "  (Lam $dict{evidence} (TDict Eq [(TVar a)]) (Case (Var $dict) [((PCon $MkDict_Eq PWild (PVar "
            "$m1{fabricated})) (Var $m1))] generated))\n");
  const ConstructorInfo* con = u.data.constructors_by_key.find(Sym("$MkDict_Eq"));
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->type_name, Sym("$Dict_Eq"));
  EXPECT_EQ(con->fields.size(), 2u);
  EXPECT_EQ(con->dict_of, std::optional<Sym>(Sym("Eq")));
  EXPECT_EQ(Core::pp_ty(Core::con_result_ty(*con)), "$Dict_Eq a");
  EXPECT_EQ(u.data.type_constructors.find(Sym("$Dict_Eq"))->size(), 1u);
  EXPECT_EQ(u.ifaces.methods.find(Sym("/="))->str(), "Eq");
  ASSERT_EQ(u.defaults.size(), 2u);
  // An operator cannot lend its spelling to the function name, so its position stands in: == is
  // method 0 and becomes op0. An ordinary name is kept, as $dm_Show_show below shows.
  EXPECT_EQ(u.defaults[0].name, "$dm_Eq_op0");
  EXPECT_EQ(u.defaults[1].name, "$dm_Eq_op1");
  EXPECT_EQ(u.defaults[0].equations.size(), 1u);
  // The registry key is the interface name, a dot and the method name, so two interfaces can hold
  // defaults for methods of the same name.
  const DefaultMethod* dm = Elaborator::registries().default_methods.find(Sym("Eq.=="));
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->fn_name, Sym("$dm_Eq_op0"));
  // The equation's own parameters x and y are among the mentions; the entry that ties == to
  // another method is /=.
  EXPECT_EQ(elab_test::names_text(dm->mentions), "/= not x y");
  EXPECT_EQ(*Constraints::interface_names().find(Sym("Eq")), 1);
}

TEST(Interfaces, DefaultSignaturesFieldTypesAndRecords) {
  auto u = process_unit(
      "interface Eq a where\n"
      "  eq : a -> a -> Bool\n"
      "interface Ord a where\n"
      "  cmp : a -> a -> Int\n"
      "interface Eq a => Show a where\n"
      "  show : Ord a => a -> String\n"
      "  show x = \"?\"\n"
      "  helper y = y\n"
      "interface Functor f where\n"
      "  fmap : (a -> b) -> f a -> f b\n",
      nullptr, "Prelude");
  // Only show has an equation under a declared method. The others have signatures alone, and
  // helper has an equation but no signature in Show, so it yields no default.
  ASSERT_EQ(u.defaults.size(), 1u) << u.report;
  const DefinitionGroup& show = u.defaults[0];
  EXPECT_EQ(show.name, "$dm_Show_show");
  ASSERT_TRUE(show.signature);
  Ty_settings s;
  // These settings carry no interface environment, so the superclass Eq of Show adds no dictionary
  // arrow of its own here.
  auto sig = Elaborator::elaborate_ty(s, *show.signature);
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(Core::pp_ty(sig.value()), "$Dict_Show a -> $Dict_Ord a -> a -> String");  // (Show a, Ord a) => a -> String
  EXPECT_EQ(u.ifaces.library_defaults.find(Sym("$dm_Show_show"))->str(), "Prelude");
  const InterfaceInfo* info = u.ifaces.interfaces.find(Sym("Show"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->superclasses, std::vector<Sym>{Sym("Eq")});
  const ConstructorInfo* fmap = u.data.constructors_by_key.find(Sym("$MkDict_Functor"));
  ASSERT_NE(fmap, nullptr);
  // The field quantifies over a and b but not f, which is the interface's parameter and is bound
  // by the dictionary type.
  EXPECT_EQ(Core::pp_ty(fmap->fields[0]), "forall a b. (a -> b) -> f a -> f b");
  EXPECT_NE(u.report.find("fmap : $Dict_Functor f -> (a -> b) -> f a -> f b\n"), std::string::npos) << u.report;
  // The kind counts arguments: f is applied to one type in `f a`, hence 1.
  EXPECT_EQ(*Elaborator::registries().iface_param_kinds.find(Sym("Functor")), ParamKinds{1});
}

TEST(Interfaces, RedeclaredInterfaceDropsOldDefaults) {
  auto u = process_unit(std::string(eq_text) +
                        "interface Eq a where\n"
                        "  (==) : a -> a -> Bool\n"
                        "  (/=) : a -> a -> Bool\n"
                        "  x /= y = not (x == y)\n");
  // The second Eq gives a default for /= alone. An entry left from the first declaration would
  // still offer a default for == that the current interface does not have.
  EXPECT_FALSE(Elaborator::registries().default_methods.contains(Sym("Eq.==")));
  EXPECT_TRUE(Elaborator::registries().default_methods.contains(Sym("Eq./=")));
}

TEST(Interfaces, MinimalDefinition) {
  auto u = process_unit(eq_text);
  const InterfaceInfo& eq = *u.ifaces.interfaces.find(Sym("Eq"));
  OrderedMap<Sym, CoreTerm> none;
  auto r = Elaborator::check_impl_minimal(eq, "Eq", none, Span::none);
  ASSERT_FALSE(r.ok());
  // The text after `methods=` is the list `==, /=`, which is why three equals signs stand
  // together.
  EXPECT_EQ(elab_test::show(r.error()), "E0099 incomplete_implementation interface=Eq methods===, /=");
  OrderedMap<Sym, CoreTerm> one;
  // The body is an arbitrary variable; having an entry for /= is enough, since the default of ==
  // then ends at a defined method.
  one.set(Sym("/="), Core::mk(Kind::Var{Sym("x")}));
  EXPECT_TRUE(Elaborator::check_impl_minimal(eq, "Eq", one, Span::none).ok());

  // A row gives the methods with defaults, the names each default depends on, and the methods the
  // implementation defines. In the last row b is defined, so a's default reaches b and stops
  // there, while c's default leads back to itself and c is the one reported.
  struct Case {
    std::vector<const char*> defaulted;
    std::vector<std::pair<const char*, std::vector<const char*>>> deps;
    std::vector<const char*> defined;
    const char* expected;  // the methods slot, or "" for success
  } cases[] = {
      {{"f"}, {{"f", {"f"}}}, {}, "f"},                       // a self-loop must be defined
      {{"f"}, {{"f", {"g"}}}, {}, ""},                        // depends on a method without default
      {{"f", "g"}, {{"f", {"g"}}, {"g", {}}}, {}, ""},         // no cycle
      {{"a", "b", "c"}, {{"a", {"b"}}, {"b", {"a"}}, {"c", {"c"}}}, {"b"}, "c"},
  };
  for (const Case& c : cases) {
    std::vector<Sym> defaulted;
    for (const char* d : c.defaulted) defaulted.push_back(Sym(d));
    Name_graph deps;
    for (const auto& [n, ds] : c.deps)
      for (const char* d : ds) deps[Sym(n)].insert(Sym(d));
    // Indexing creates a node even for a name with no dependencies, such as g in the third row,
    // which the loop above leaves out of the graph.
    for (const auto& [n, ds] : c.deps) deps[Sym(n)];
    NameSet defined;
    for (const char* d : c.defined) defined.insert(Sym(d));
    auto res = Elaborator::check_minimal_definition("I", defaulted, defined, deps, Span::none);
    EXPECT_EQ(res.ok() ? "" : res.error().front().slots.back().second, c.expected) << c.expected;
  }
}

TEST(Interfaces, AssociatedFamilies) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"interface Container c where\n  type Elem c\n", ""},
      {"interface Container c where\n  type Elem x\n", "E0099 assoc_family_params name=Elem interface=Container\n"},
      {"interface A c where\n  type Elem c\ninterface B c where\n  type Elem c\n",
       "E0099 duplicate_assoc_family name=Elem\n"},
      {"data Elem = E\ninterface A c where\n  type Elem c\n", "E0099 assoc_family_type_clash name=Elem\n"},
  };
  for (const Case& c : cases) {
    auto u = process_unit(c.text);
    EXPECT_EQ(u.report, c.expected) << c.text;
  }
  // The last unit of the loop was a refused one, so the valid declaration is processed again
  // before the registry is read.
  auto u = process_unit("interface Container c where\n  type Elem c\n");
  const AssocInfo* elem = Elaborator::registries().assoc_families.find(Sym("Elem"));
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(elem->arity, 1);
  EXPECT_EQ(u.ifaces.interfaces.find(Sym("Container"))->families.size(), 1u);
}

}  // namespace
}  // namespace zorv
