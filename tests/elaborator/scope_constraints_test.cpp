// The scope tables and the constraint services.
#include <gtest/gtest.h>

#include "elab_fixture.h"
#include "elaborator/constraints.h"
#include "elaborator/name_scope.h"

namespace zorv::elab_test {
namespace {

// Exercises two sets of global tables: those of Name_scope, which decide which type, interface,
// constructor and private names a unit may use, and those of Constraints, which turn written
// constraints into dictionary parameters, types and superclass lists. The Name_scope tests that
// install facts call reset() first, because the tables outlive a test, then fill them through the
// set_ calls and query them. With nothing installed, names are reachable and not hidden, and a
// qualifier stands for itself. The constraint tests build their constraints by hand with con() and
// compare the derived dictionary names or the diagnostics.
TEST(NameScope, NothingInstalledMeansEverythingVisible) {
  Name_scope::reset();
  EXPECT_TRUE(Name_scope::unit_reachable("u", "v"));
  EXPECT_TRUE(Name_scope::type_reachable("u", "T"));
  EXPECT_FALSE(Name_scope::type_out_of_reach("u", "T"));
  EXPECT_FALSE(Name_scope::interface_out_of_reach("u", "Show"));
  EXPECT_FALSE(Name_scope::type_name_is_hidden("u", "T"));
  EXPECT_FALSE(Name_scope::private_outside("a", "b", "x"));
  EXPECT_FALSE(Name_scope::has_private_names());
  EXPECT_EQ(Name_scope::resolve_type_name("u", "M.T"), "T");
  EXPECT_EQ(Name_scope::module_of_qualifier("Q"), "Q");
}

TEST(NameScope, UncontrolledUnitsIgnoreTheFacts) {
  Name_scope::reset();
  // The first list names the units the facts apply to, here c alone. The unit called free is
  // absent from it, so the same queries give it the permissive answers.
  Name_scope::set_scope_facts({{"c"}, {{"T", "M"}}, {{"T", "M"}}, {{"Show", "S"}}, {}, {}, {}, {{"P", "p"}}, {}});
  Name_scope::set_private_names({"P.x"});
  EXPECT_FALSE(Name_scope::type_out_of_reach("free", "T"));
  EXPECT_TRUE(Name_scope::unit_reachable("free", "c"));
  EXPECT_FALSE(Name_scope::private_outside_file("free", "P.x"));
  EXPECT_TRUE(Name_scope::private_outside("p", "free", "P.x"));  // units play no part here
  // The qualifier is dropped before the lookup: Q.T is found as T, and the answer is the module M
  // that holds it.
  EXPECT_EQ(Name_scope::type_out_of_reach("c", "Q.T"), std::vector<std::string>{"M"});
  EXPECT_EQ(Name_scope::interface_out_of_reach("c", "Show"), std::vector<std::string>{"S"});
  EXPECT_FALSE(Name_scope::unit_reachable("c", "d"));
  EXPECT_TRUE(Name_scope::private_outside_file("c", "P.x"));
  // The fact that pairs P with p makes p the file of the private name P.x, so a use there is not
  // outside, while one in c is.
  EXPECT_FALSE(Name_scope::private_outside_file("p", "P.x"));
  EXPECT_FALSE(Name_scope::type_reachable("c", "T"));
  // A type with no recorded home gives nothing to refuse on, so it counts as reachable.
  EXPECT_TRUE(Name_scope::type_reachable("c", "NoHome"));
}

TEST(NameScope, HomeListsAreSortedWithoutDuplicates) {
  Name_scope::reset();
  Name_scope::set_scope_facts({{}, {{"T", "B"}, {"T", "A"}, {"T", "B"}}, {}, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(Name_scope::homes_of(Name_scope::Home_table::Types, "T"), (std::vector<std::string>{"A", "B"}));
  // A name without homes gives an empty result, distinct from a list with no elements.
  EXPECT_FALSE(Name_scope::homes_of(Name_scope::Home_table::Types, "U"));
}

TEST(NameScope, HiddenEntries) {
  Name_scope::reset();
  // The third field tells the two sorts of entry apart: nullopt hides a type name, and a string
  // hides a constructor belonging to that owner.
  Name_scope::set_hidden_names({{"u", "T", std::nullopt, "Old"},
                                {"u", "T", std::nullopt, "New"},
                                {"u", "C", std::string("T1"), "Q"},
                                {"u", "C", std::string("T2"), "Q"}});
  // Two entries for the same type in one unit do not add up; the later one replaces the earlier,
  // so New is reported.
  EXPECT_EQ(Name_scope::hidden_qualifier("u", "T"), "New");
  EXPECT_TRUE(Name_scope::type_name_is_hidden("u", "T"));
  EXPECT_FALSE(Name_scope::type_name_is_hidden("u", "C"));  // only constructors are hidden under C
  EXPECT_TRUE(Name_scope::con_owner_hidden("u", "C", "T1"));
  // Constructor entries are kept per owner, so the entry for T2 does not displace the one for T1.
  EXPECT_TRUE(Name_scope::con_owner_hidden("u", "C", "T2"));
  EXPECT_TRUE(Name_scope::con_name_hidden("u", "C"));
  EXPECT_FALSE(Name_scope::con_name_hidden("v", "C"));
  // A name with an identity in the unit is never hidden. The key holds the unit and the
  // name apart: ("u", "T") is not ("uT", "") nor ("", "uT").
  Name_scope::set_type_identities({{"u", "T", "Lib.T"}});
  EXPECT_FALSE(Name_scope::type_name_is_hidden("u", "T"));
  EXPECT_FALSE(Name_scope::lookup_type_identity("uT", ""));
  EXPECT_FALSE(Name_scope::lookup_type_identity("", "uT"));
}

TEST(NameScope, CapturesAreNotedOnceAndTaken) {
  Name_scope::reset();
  Name_scope::set_type_captures({{"u", "List", Span::none, "Mine.List"}});
  Name_scope::note_type_capture("u", "List");
  Name_scope::note_type_capture("u", "List");
  // No capture is installed for List in unit v, so this note adds nothing, and the repeated note
  // for u counts once: one entry in all.
  Name_scope::note_type_capture("v", "List");
  auto taken = Name_scope::take_type_captures();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].identity, "Mine.List");
  // Taking hands over the noted captures and leaves the list empty, so a second call reports none
  // of them again.
  EXPECT_TRUE(Name_scope::take_type_captures().empty());
}

TEST(NameScope, ConstructorQualifiers) {
  // This lookup knows no constructor's home, so the matches below rest on the spelling alone, plus
  // Prelude being accepted for the bare name Maybe.
  auto no_home = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_TRUE(Name_scope::con_qualifier_matches(no_home, "Prelude", "Maybe"));
  // The qualifier may be the last part of the module path: Tree matches Data.Tree, while Other
  // matches no part of it.
  EXPECT_TRUE(Name_scope::con_qualifier_matches(no_home, "Tree", "Data.Tree.Node"));
  EXPECT_FALSE(Name_scope::con_qualifier_matches(no_home, "Other", "Data.Tree.Node"));
  // The split is at the last dot, so the whole path before it stays together as the qualifier; a
  // name without a dot gives no result.
  EXPECT_EQ(Name_scope::split_con_qualifier("A.B.C"), std::make_pair(std::string("A.B"), std::string("C")));
  EXPECT_FALSE(Name_scope::split_con_qualifier("C"));
  using Cand = std::pair<std::string, std::string>;  // (constructor, owner)
  std::function<std::vector<Cand>(std::string_view)> lookup = [](std::string_view n) {
    if (n == "C") return std::vector<Cand>{{"C", "X.T"}, {"C", "Y.T"}};
    return std::vector<Cand>{};
  };
  std::function<std::string(const Cand&)> owner = [](const Cand& c) { return c.second; };
  EXPECT_EQ(Name_scope::con_candidates(lookup, owner, "Y.C").size(), 1u);
  // Y above selects the owner Y.T. Q fits neither owner, and then both candidates come back rather
  // than none: a qualifier that matches nothing does not narrow the list.
  EXPECT_EQ(Name_scope::con_candidates(lookup, owner, "Q.C").size(), 2u);
  EXPECT_TRUE(Name_scope::con_candidates(lookup, owner, "D").empty());
}

// Builds a constraint as the parser would hold it, but without a source position, so the tests can
// compare names and messages alone.
Surface::Constraint con(const std::string& iface, std::vector<Surface::ConstraintArg> args) {
  return {Surface::ln(iface, Span::none), std::move(args)};
}

TEST(Constraints, NamesAndTypes) {
  Surface::CAApp fam{Surface::ln_syn("F"), {"x"}, std::nullopt};
  EXPECT_EQ(Constraints::constraint_dict_param(con("Show", {Surface::CAVar{"a"}})), "$dict_Show_a");
  EXPECT_EQ(Constraints::constraint_dict_param(con("Convert", {Surface::CAVar{"a"}, Surface::CAVar{"b"}})),
            "$dict_Convert_a_b");
  // A family application is folded into the parameter name, with F and x set off by double
  // underscores, while the dictionary type below keeps it as the application F x.
  EXPECT_EQ(Constraints::constraint_dict_param(con("Eq", {fam})), "$dict_Eq_F__x__");
  EXPECT_EQ(Core::pp_ty(Constraints::constraint_dict_type(con("Eq", {fam}))), "$Dict_Eq (F x)");
  // A dictionary type read back as its constraint; an argument of another shape reads as nothing.
  CoreType ord = Core::ty(Ty::Dict{Sym("Ord"), {Core::ty_var(Sym("a"))}});
  auto methods = Constraints::method_level_constraints(
      Core::ty_arrow(ord, Core::ty_arrow(Core::ty_var(Sym("a")), Core::ty_string())));
  // Of the two arrow domains only the dictionary for Ord gives a constraint; the plain argument a
  // gives none.
  ASSERT_EQ(methods.size(), 1u);
  EXPECT_EQ(methods[0].class_name.text, "Ord");
  EXPECT_FALSE(Constraints::dict_dom_to_constraint(Core::ty(Ty::Dict{Sym("Ord"), {Core::ty_int()}})));
}

TEST(Constraints, SuperclassExpansionEndsOnCycles) {
  IfaceEnv env = Core::empty_iface_env();
  env.interfaces.set(Sym("A"), InterfaceInfo{Sym("A"), {Sym("t")}, {Sym("B")}, {}, {}, {}});
  env.interfaces.set(Sym("B"), InterfaceInfo{Sym("B"), {Sym("t")}, {Sym("A"), Sym("Gone")}, {}, {}, {}});
  auto out = Constraints::expand_superclasses(env, {con("A", {Surface::CAVar{"x"}}), con("Unknown", {})});
  std::string text;
  for (const auto& c : out) text += Constraints::constraint_dict_param(c) + " ";
  // Expanding A x goes to B first, since superclasses come before the interface that needs them. B
  // leads back to A, which is already being expanded, and to Gone, which has no entry, so neither
  // adds anything. The written Unknown is kept although the environment lacks it, and with no
  // arguments its name ends in a bare underscore.
  EXPECT_EQ(text, "$dict_B_x $dict_A_x $dict_Unknown_ ");
}

TEST(Constraints, SuperclassesBindThroughTheirWrittenArguments) {
  // interface Functor f; interface Functor f => Applicative f; interface Applicative m => Monad m:
  // Monad x needs Applicative x and Functor x, whatever the superclasses call their parameter.
  IfaceEnv env = Core::empty_iface_env();
  env.interfaces.set(Sym("Functor"), InterfaceInfo{Sym("Functor"), {Sym("f")}, {}, {}, {}, {}});
  InterfaceInfo applicative{Sym("Applicative"), {Sym("f")}, {Sym("Functor")}, {}, {}, {}};
  applicative.superclass_args = {{Sym("f")}};
  env.interfaces.set(Sym("Applicative"), applicative);
  InterfaceInfo monad{Sym("Monad"), {Sym("m")}, {Sym("Applicative")}, {}, {}, {}};
  // Superclass arguments are written in the declaring interface's own parameters. For Monad x, m
  // stands for x, so Applicative receives x as its f and hands it on to Functor. Matching by
  // parameter name would fail here, as m and f differ.
  monad.superclass_args = {{Sym("m")}};
  env.interfaces.set(Sym("Monad"), monad);
  auto out = Constraints::expand_superclasses(env, {con("Monad", {Surface::CAVar{"x"}})});
  std::string text;
  for (const auto& c : out) text += Constraints::constraint_dict_param(c) + " ";
  EXPECT_EQ(text, "$dict_Functor_x $dict_Applicative_x $dict_Monad_x ");
}

TEST(Constraints, Checks) {
  install({});
  Constraints::declare_interface(Sym("Eq"), 1);
  Constraints::declare_interface(Sym("Convert"), 2);
  Surface::CAApp fam{Surface::ln_syn("F"), {"x"}, std::nullopt};
  // The first constraint is valid and the other three each give a diagnostic, so the check goes on
  // after a failure. With no lookup for family arities, F x counts as a concrete type.
  auto r = Constraints::check_constraints(nullptr, Span::none,
                                          {con("Eq", {Surface::CAVar{"a"}}), con("Convert", {Surface::CAVar{"a"}}),
                                           con("Nope", {Surface::CAVar{"a"}}), con("Eq", {fam})});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(show(r.error()),
            "E0099 constraint_arity name=Convert expected=2 got=1\n"
            "E0099 unknown_interface name=Nope\n"
            "E0020 constraint_on_concrete_type");
  auto arity_one = [](std::string_view n) { return n == "F" ? std::optional<int>(1) : std::nullopt; };
  // Once the lookup says that F takes one argument, the same F x is accepted as a family
  // application.
  EXPECT_TRUE(Constraints::check_constraints(arity_one, Span::none, {con("Eq", {fam})}).ok());
}

TEST(Constraints, OutOfReachDiagnostics) {
  // Empty module names count as no module, so two of them choose the code `none` and leave out the
  // module slot.
  EXPECT_EQ(show({Constraints::out_of_reach_diag("one", "none", Span::none, "X", {"", ""})}), "E0099 none name=X");
  EXPECT_EQ(show({Constraints::out_of_reach_diag("one", "none", Span::none, "X", {"M"})}),
            "E0099 one name=X module=M");
  // The modules are sorted and repeated ones dropped, so B, A, B is reported as A, B, under the
  // code supplied with them.
  EXPECT_EQ(show({*Constraints::member_out_of_reach_diag(Span::none, "op", "E", {"B", "A", "B"}, "E0200")}),
            "E0200 name_in_modules name=op modules=`A`, `B`");
  // With only an empty module name there is nothing to report, and the result is empty rather than
  // a message without a module.
  EXPECT_FALSE(Constraints::member_out_of_reach_diag(Span::none, "op", "E", {""}));
}

}  // namespace
}  // namespace zorv::elab_test
