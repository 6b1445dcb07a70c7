// Implementations to dictionaries: names, context parameters, defaults, overrides,
// duplicates, kept dictionaries, and the checks of associated families and effects.
#include <gtest/gtest.h>

#include "elab_fixture.h"
#include "iface_fixture.h"

namespace zorv {
namespace {

using elab_test::process_unit;

// Checks how implementations become dictionary bindings, mainly by running source text through
// process_unit and comparing its report of types, dumps and diagnostics. This text supplies the
// interfaces for the dictionary cases, and impl_report cuts their output off again. The override
// and kept-dictionary tests chain two units by handing the environment of the first to the second.
// Override notes and the kept predicate are static state that outlives a unit, so the tests clear
// them around their use. Associated effects and type heads are checked by direct calls.
const char* const impl_prelude =
    "interface Eq a where\n"
    "  (==) : a -> a -> Bool\n"
    "  (/=) : a -> a -> Bool\n"
    "  x == y = not (x /= y)\n"
    "  x /= y = not (x == y)\n"
    "interface Eq a => Ord a where\n"
    "  compare : a -> a -> Int\n"
    "interface Show a where\n"
    "  show : a -> String\n";

// The report of the unit's implementations only (the selectors of impl_prelude dropped).
std::string impl_report(const std::string& impls) {
  const std::string all = process_unit(std::string(impl_prelude) + impls).report;
  // This works because Show is the last interface of impl_prelude and show its only method, so its
  // selector is the last binding before the implementations. Adding an interface or method after
  // it means changing this string.
  const std::string last_selector = "show : $Dict_Show a -> a -> String\n";
  size_t at = all.find(last_selector);
  // Without the selector the whole report is returned, so a failed comparison shows what went
  // wrong in the interfaces.
  if (at == std::string::npos) return all;
  // A binding takes two lines, its type and its dump. The search starts just after the type line,
  // so it finds the end of the dump, and the implementations begin one character later.
  at = all.find('\n', at + last_selector.size());
  return all.substr(at + 1);
}

TEST(Implementations, DictionariesContextsAndDefaults) {
  // A context becomes leading dictionary parameters, and superclasses are added before the
  // constraint that needs them: Ord a gives Eq a, then Ord a. A method left out is filled with its
  // default applied to made-up arguments, as for (/=) on Int. The two Eq defaults call each other,
  // so giving neither is refused, and "methods===, /=" reads as "methods=" followed by the two
  // names. Show has no default, hence missing_method. In the last case the first implementation
  // stays and only the second is refused.
  struct Case {
    const char* impls;
    const char* expected;
  } cases[] = {
      {"implementation Show a => Show (List a) where\n  show xs = \"l\"\n",
       "$dict_Show_List : $Dict_Show a -> $Dict_Show (List a)\n"
       "  (Lam $dict_Show_a{evidence} (TDict Show [(TVar a)]) (Con $MkDict_Show (Lam xs #none (StringLit \"l\"))))\n"},
      {"implementation Ord a => Show (Maybe a) where\n  show m = \"m\"\n",
       "$dict_Show_Maybe : $Dict_Eq a -> $Dict_Ord a -> $Dict_Show (Maybe a)\n"
       "  (Lam $dict_Eq_a{evidence} (TDict Eq [(TVar a)]) (Lam $dict_Ord_a{evidence} (TDict Ord [(TVar a)]) "
       "(Con $MkDict_Show (Lam m #none (StringLit \"m\")))))\n"},
      {"implementation Eq Int where\n  x == y = True\n",
       "$dict_Eq_Int : $Dict_Eq Int\n"
       "  (Con $MkDict_Eq (Lam x #none (Lam y #none (Con True))) (Lam $dmarg0{fabricated} #none (Lam "
       "$dmarg1{fabricated} #none (App (App (Var $dm_Eq_op1) (Var $dmarg0)) (Var $dmarg1)))))\n"},
      {"implementation Eq Bool where\n  z = 1\n", "E0099 incomplete_implementation interface=Eq methods===, /=\n"},
      {"implementation Show Bool where\n  other = 1\n", "E0099 missing_method iface=Show method=show\n"},
      {"implementation Nope Int where\n  other = 1\n", "E0099 unknown_interface name=Nope\n"},
      {"implementation Show Int where\n  show n = \"i\"\nimplementation Show Int where\n  show n = \"j\"\n",
       "$dict_Show_Int : $Dict_Show Int\n  (Con $MkDict_Show (Lam n #none (StringLit \"i\")))\n"
       "E0099 duplicate_instance iface=Show head=Int\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(impl_report(c.impls), c.expected) << c.impls;
  // The expanded context is recorded for the dictionary.
  auto u = process_unit(std::string(impl_prelude) + "implementation Ord a => Show (Maybe a) where\n  show m = \"m\"\n");
  const auto* ctx = u.ifaces.constraints.find(Sym("$dict_Show_Maybe"));
  ASSERT_NE(ctx, nullptr);
  // One constraint was written, but two are recorded, in the same order as the dictionary's
  // parameters, so a caller can pass its arguments by position.
  ASSERT_EQ(ctx->size(), 2u);
  EXPECT_EQ((*ctx)[0], (std::pair{Sym("Eq"), Sym("$dict_Eq_a")}));
  // The key joins the interface and the head constructor without its argument.
  const ImplInfo* info = u.ifaces.impls.find(Sym("Show:Maybe"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dict_name, Sym("$dict_Show_Maybe"));
  EXPECT_FALSE(info->overrides);
}

TEST(Implementations, OverridesOfEarlierUnits) {
  // Taking the notes also empties the list, so this drops whatever earlier tests left and the
  // count of 1 below is exact.
  Elaborator::take_instance_overrides();
  auto lib = process_unit(std::string(impl_prelude) + "implementation Show Int where\n  show n = \"lib\"\n", nullptr,
                          "Prelude");
  // The interfaces are not repeated in this text: Show comes from the library's environment, and
  // process_unit keeps the global state because one is given.
  auto user = process_unit("implementation Show Int where\n  show n = \"mine\"\n", &lib.ifaces);
  // The new dictionary gets the suffix $ovr, so its name does not clash with the library's. The
  // table checked next maps it back to the name it replaces.
  EXPECT_EQ(user.report, "$dict_Show_Int$ovr : $Dict_Show Int\n  (Con $MkDict_Show (Lam n #none (StringLit \"mine\")))\n");
  EXPECT_EQ(user.ifaces.overrides.find(Sym("$dict_Show_Int$ovr"))->str(), "$dict_Show_Int");
  EXPECT_TRUE(user.ifaces.impls.find(Sym("Show:Int"))->overrides);
  auto notes = Elaborator::take_instance_overrides();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].iface, "Show");
  EXPECT_EQ(notes[0].heads, "Int");
  // The origin passed to process_unit for the library travels through the note of its
  // implementation to here.
  EXPECT_EQ(notes[0].origin, "Prelude");
  EXPECT_TRUE(Elaborator::take_instance_overrides().empty());

  // A key from an earlier unit of the program itself is an override too, noted without origin.
  auto own = process_unit(std::string(impl_prelude) + "implementation Show Int where\n  show n = \"own\"\n");
  auto later = process_unit("implementation Show Int where\n  show n = \"later\"\n", &own.ifaces);
  // The first 18 characters are exactly the name "$dict_Show_Int$ovr"; the rest of the report is
  // not of interest here.
  EXPECT_EQ(later.report.substr(0, 18), "$dict_Show_Int$ovr");
  notes = Elaborator::take_instance_overrides();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].origin, "");
}

TEST(Implementations, KeptDictionaryAndBadHead) {
  auto base = process_unit(impl_prelude);
  Elaborator::set_kept_impl_predicate([](const Span& s) { return s.start.line == 1; });
  auto kept = process_unit(
      "implementation Show Int where\n  show n = \"i\"\nimplementation Show Bool where\n  show n = \"b\"\n",
      &base.ifaces);
  // The predicate is static, so leaving it set would turn every later implementation on a first
  // line into a hole.
  Elaborator::set_kept_impl_predicate([](const Span&) { return false; });
  // A kept dictionary still has its full type, so other code can refer to it, but its body is a
  // hole that carries the dictionary's name.
  EXPECT_EQ(kept.report,
            "$dict_Show_Int : $Dict_Show Int\n  (Hole kept:$dict_Show_Int)\n"
            "$dict_Show_Bool : $Dict_Show Bool\n  (Con $MkDict_Show (Lam n #none (StringLit \"b\")))\n");

  // An unknown head still gives the key and the duplicate check, then its type error.
  auto bad = process_unit(std::string(impl_prelude) + "implementation Show Foo where\n  show n = \"f\"\n");
  EXPECT_NE(bad.report.find("unknown_type"), std::string::npos) << bad.report;
  EXPECT_TRUE(bad.ifaces.impls.contains(Sym("Show:Foo")));
}

TEST(Implementations, AssociatedFamilyEquations) {
  const std::string container =
      "interface Container c where\n"
      "  type Elem c\n"
      "  first : c -> Elem c\n";
  // An equation must repeat the head of its implementation, and its right side may use only
  // variables from the left: b in "Elem (List a) = b" is refused. Equations of overlapping
  // implementations must agree. With a = Int, the general "Elem (List a) = a" gives Int, so "Elem
  // (List Int) = Bool" conflicts with it while "Elem (List Int) = Int" passes.
  struct Case {
    const char* impls;
    const char* expected;  // the diagnostics, "" when every implementation passes
  } cases[] = {
      {"implementation Container (List a) where\n  type Elem (List a) = a\n  first xs = first xs\n", ""},
      {"implementation Container (List a) where\n  type Elem (Maybe a) = a\n  first xs = first xs\n",
       "E0099 assoc_family_head_mismatch name=Elem\n"},
      {"implementation Container (List a) where\n  type Elem (List a) = b\n  first xs = first xs\n",
       "E0099 assoc_family_coverage name=Elem var=b\n"},
      {"implementation Container (List a) where\n  type Elem (List a)\n  first xs = first xs\n",
       "E0099 assoc_family_declaration_in_instance name=Elem\n"},
      {"implementation Container (List a) where\n  type Other (List a) = a\n  first xs = first xs\n",
       "E0099 assoc_family_unknown name=Other interface=Container\n"},
      {"implementation Container (List a) where\n  first xs = first xs\n",
       "E0099 assoc_family_missing_equation name=Elem interface=Container\n"},
      {"implementation Container (List a) where\n  type Elem (List a) = a\n  type Elem (List a) = a\n"
       "  first xs = first xs\n",
       "E0099 assoc_family_duplicate_equation name=Elem\n"},
      {"implementation Container (List a) where\n  type Elem (List a) = a\n  first xs = first xs\n"
       "implementation Container (List Int) where\n  type Elem (List Int) = Bool\n  first xs = first xs\n",
       "E0099 assoc_family_consistency name=Elem interface=Container\n"},
      {"implementation Container (List a) where\n  type Elem (List a) = a\n  first xs = first xs\n"
       "implementation Container (List Int) where\n  type Elem (List Int) = Int\n  first xs = first xs\n",
       ""},
  };
  for (const Case& c : cases) {
    std::string report = process_unit(container + c.impls).report;
    std::string diags;
    size_t pos = 0;
    // The report mixes bindings with diagnostics, so this picks out the stretches from "E0" to the
    // end of their line. It relies on no binding in these cases containing "E0" and on
    // process_unit ending each diagnostic with a newline.
    while ((pos = report.find("E0", pos)) != std::string::npos) {
      size_t end = report.find('\n', pos);
      diags += report.substr(pos, end - pos + 1);
      pos = end;
    }
    EXPECT_EQ(diags, c.expected) << c.impls << report;
  }
  auto u = process_unit(container +
                        "implementation Container (List a) where\n  type Elem (List a) = a\n  first xs = first xs\n");
  const ImplInfo* info = u.ifaces.impls.find(Sym("Container:List"));
  ASSERT_NE(info, nullptr);
  // The accepted equation is kept with the implementation; the second part of the pair is its
  // right side, here the variable a.
  ASSERT_EQ(info->family_eqs.size(), 1u);
  EXPECT_EQ(Core::pp_ty(info->family_eqs[0].second), "a");
}

TEST(Implementations, AssociatedEffects) {
  // No unit is processed in this test, so the registries are cleared and the one associated effect
  // it needs is entered by hand.
  Elaborator::reset_registries();
  Elaborator::registries().assoc_effects.set(Sym("Eff"), AssocInfo{Sym("Logs"), 1});
  // The interface lists two effects, Eff and Other. The cases never give Other an equation, and
  // the first one shows that it then gets an empty row and no error.
  InterfaceInfo info{Sym("Logs"), {Sym("m")}, {}, {}, {}, {{Sym("Eff"), 1}, {Sym("Other"), 1}}};
  // The right side has three states: nullopt is a declaration without one, which an implementation
  // may not contain; an empty vector is an equation with no labels; otherwise the vector lists the
  // labels.
  auto item = [](const std::string& name, std::vector<SurfaceType> args, std::optional<std::vector<SurfaceType>> rhs) {
    return Surface::mk_decl(Surface::DAssocEffect{Surface::AssocEffectDecl{name, std::move(args), std::move(rhs)}},
                            Span::none);
  };
  auto con = [](const std::string& n) { return Surface::mk_type(Surface::TCon{n}, Span::none); };
  auto tvar = [](const std::string& n) { return Surface::mk_type(Surface::TVar{n}, Span::none); };
  auto eff_of = [&](const std::string& v) { return Surface::mk_type(Surface::TApp{con("Eff"), tvar(v)}, Span::none); };
  struct Case {
    // The labels may not be a bare variable, such as e, or the associated effect itself applied to
    // a type. The equation names the effect without arguments, so passing m is refused as well.
    std::vector<SurfaceDecl> body;
    const char* expected;
  } cases[] = {
      {{item("Eff", {}, std::vector<SurfaceType>{con("Stdout")})}, "Eff=[Stdout] Other=[]"},
      {{item("Eff", {}, std::vector<SurfaceType>{tvar("e")})}, "E0099 assoc_effect_rhs_row_var name=Eff var=e"},
      {{item("Eff", {}, std::nullopt)}, "E0099 assoc_effect_declaration_in_instance name=Eff"},
      {{item("Nope", {}, std::vector<SurfaceType>{})}, "E0099 assoc_effect_unknown name=Nope interface=Logs"},
      {{item("Eff", {tvar("m")}, std::vector<SurfaceType>{})}, "E0099 assoc_effect_head_args name=Eff"},
      {{item("Eff", {}, std::vector<SurfaceType>{eff_of("m")})},
       "E0099 assoc_effect_rhs_computation name=Eff label=Eff"},
      {{item("Eff", {}, std::vector<SurfaceType>{}), item("Eff", {}, std::vector<SurfaceType>{})},
       "E0099 duplicate_assoc_effect name=Eff"},
  };
  for (const Case& c : cases) {
    Surface::ImplDecl decl{Surface::ln_syn("Logs"), {}, {}, c.body, ""};
    auto r = Elaborator::process_instance_assoc_effects(info, decl, {Sym("m")});
    std::string got;
    if (!r.ok()) {
      got = elab_test::show(r.error());
    } else {
      // The loop prints each effect as name=[labels], so an effect without labels still shows up
      // as "Other=[]".
      for (const auto& [name, labels] : r.value()) {
        got += (got.empty() ? "" : " ") + name.str() + "=[";
        for (size_t i = 0; i < labels.size(); ++i) got += (i ? ", " : "") + Core::pp_ty(labels[i]);
        got += "]";
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Implementations, TypeHeadName) {
  struct Case {
    const char* type;
    const char* head;
  } cases[] = {{"(Maybe Int)", "Maybe"}, {"Int -> Int", "->"}, {"a", "_"}, {"(List a, b)", "_"}, {"Pair a b", "Pair"}};
  // An applied constructor gives its own name whatever its number of arguments, and a function
  // type gives "->". Types without a named constructor at the top, here a variable and a tuple,
  // give "_".
  for (const Case& c : cases) EXPECT_EQ(Elaborator::type_head_name(elab_test::type_of(c.type)), c.head) << c.type;
}

}  // namespace
}  // namespace zorv
