// The list-fusion passes on hand-built Core: which dictionaries count as the List monad's,
// what a run that fuses nothing gives back, where loops go, and the purity test of
// pipeline stages.
#include <gtest/gtest.h>

#include "core/unique_binders.h"
#include "opt_builders.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fuse_general.h"
#include "optimiser/fusion_scaffold.h"
#include "optimiser/show_core.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace opt_test;

// The bind selected out of dictionary d (field 0 of $MkDict_Monad), applied to src and \x -> [x].
CoreTerm bind_on(const char* d, CoreTerm src) {
  // The pattern names the first field and returns it, which is the selection shape the pass has to
  // see through before it knows that this is a bind.
  CoreTerm sel = case_(var(d), {arm(pcon("$MkDict_Monad", {pvar("m"), pwild()}), var("m"))});
  return app(app(sel, std::move(src)), lam("x", con("::", {var("x"), con("Nil")})));
}

// Both fields are holes, so a dictionary can be recognised only by its binding's name, its
// declared type or an alias, not by its contents.
CoreTerm monad_dict() { return con("$MkDict_Monad", {hole(), hole()}); }

// A program whose groups are `dicts` (in order) then `f = \xs -> bind_on(d, xs)`.
CoreTerm program_using(const std::vector<CoreBinding>& dicts, const char* d) {
  std::vector<BindingGroup> groups;
  // Each dictionary gets a non-recursive group of its own, which makes their order significant and
  // lets the cases below put an alias before or after its target.
  for (const CoreBinding& b : dicts) groups.push_back(group(false, {b}));
  groups.push_back(group(false, {binding("f", lam("xs", bind_on(d, var("xs"))))}));
  return lettop(std::move(groups), var("f"));
}

TEST(CompFuse, ListMonadDictionaries) {
  const CoreType monad_list = Core::ty(Ty::Dict{Sym("Monad"), {Core::ty_app(tnamed("List"), tvar("a"))}});
  const CoreType monad_maybe = Core::ty(Ty::Dict{Sym("Monad"), {tnamed("Maybe")}});
  struct Case {
    const char* what;
    std::vector<CoreBinding> dicts;
    const char* used;
    bool fused;
  };
  // The qualifier and the numbered suffix are ignored, but the rest of the name must match in
  // full, so $dict_Monad_Lists is refused. The name d says nothing and is accepted through its
  // type alone. An alias counts only when its target came in an earlier group and its right-hand
  // side is the bare variable, not an Annot.
  const Case cases[] = {
      {"qualified with a suffix", {binding("Prelude.$dict_Monad_List$u4", monad_dict())}, "Prelude.$dict_Monad_List$u4", true},
      {"bare name", {binding("$dict_Monad_List", monad_dict())}, "$dict_Monad_List", true},
      {"by its declared type", {CoreBinding{Sym("d"), monad_list, monad_dict()}}, "d", true},
      {"another monad", {CoreBinding{Sym("$dict_Monad_Maybe"), monad_maybe, monad_dict()}}, "$dict_Monad_Maybe", false},
      {"a longer name", {binding("$dict_Monad_Lists", monad_dict())}, "$dict_Monad_Lists", false},
      {"alias after the dictionary",
       {binding("$dict_Monad_List", monad_dict()), binding("alias", var("$dict_Monad_List"))}, "alias", true},
      {"alias before the dictionary",
       {binding("alias", var("$dict_Monad_List")), binding("$dict_Monad_List", monad_dict())}, "alias", false},
      {"annotated alias",
       {binding("$dict_Monad_List", monad_dict()),
        binding("alias", Core::mk(Kind::Annot{var("$dict_Monad_List"), tnamed("X")}))},
       "alias", false},
  };
  for (const Case& c : cases) {
    // Settings are shared by all runs in the process, so each case starts from the defaults.
    Fuse_general::reset();
    CoreTerm p = program_using(c.dicts, c.used);
    CoreTerm out = Comp_fuse::run(p);
    // A run that fuses nothing returns its input node, so pointer identity tells whether anything
    // happened; the search for a $cf_go loop below confirms it independently.
    EXPECT_EQ(out.get() != p.get(), c.fused) << c.what;
    EXPECT_EQ(Show_core::to_string(out).find("$cf_go") != std::string::npos, c.fused) << c.what;
  }
}

TEST(CompFuse, UnchangedProgramsComeBackThemselves) {
  Fuse_general::reset();
  const std::vector<CoreBinding> dict{binding("$dict_Monad_List", monad_dict())};
  // no LetTop at all, a bind whose continuation is named, and a switched-off pass
  CoreTerm bare = bind_on("$dict_Monad_List", var("xs"));
  EXPECT_EQ(Comp_fuse::run(bare).get(), bare.get());
  CoreTerm sel = case_(var("$dict_Monad_List"), {arm(pcon("$MkDict_Monad", {pvar("m"), pwild()}), var("m"))});
  // The continuation is the variable k instead of a lambda, so there is no body at the site to
  // build a loop from, even though k is bound to a lambda nearby.
  CoreTerm named = lettop({group(false, dict), group(false, {binding("k", lam("y", var("y")))})},
                          app(app(sel, var("xs")), var("k")));
  EXPECT_EQ(Comp_fuse::run(named).get(), named.get());
  CoreTerm p = program_using(dict, "$dict_Monad_List");
  {
    // The value "1" switches the pass off while "true" in the next block does not. Separate blocks
    // end the first setting before the second begins.
    testing_support::ScopedEnv off("ZORV_NO_COMP_FUSE", "1");
    EXPECT_EQ(Comp_fuse::run(p).get(), p.get());
  }
  {
    testing_support::ScopedEnv other("ZORV_NO_COMP_FUSE", "true");
    EXPECT_NE(Comp_fuse::run(p).get(), p.get());
  }
  // This flag stops the pass although the same program fused a few lines earlier. It is shared
  // state, so the reset below keeps it from reaching later tests.
  Fuse_general::settings().user_defines_list = true;
  EXPECT_EQ(Comp_fuse::run(p).get(), p.get());
  Fuse_general::reset();
}

TEST(CompFuse, LoopsJoinTheSitesGroupAfterItsBindings) {
  Fuse_general::reset();
  // Fresh names take their numbers from this counter, so the exact suffixes checked below hold
  // only from a fixed start. Drawing one more fresh name in the pass would shift them.
  Unique_binders::set_counter(0);
  // f's group is a `let` group holding f and g; the nested binds give two loops, added after
  // them in creation order (the inner loop first), and the group becomes recursive.
  CoreTerm inner = bind_on("$dict_Monad_List", var("ys"));
  CoreTerm sel = case_(var("$dict_Monad_List"), {arm(pcon("$MkDict_Monad", {pvar("m"), pwild()}), var("m"))});
  CoreTerm outer = app(app(sel, var("xs")), lam("z", inner));
  CoreTerm p = lettop({group(false, {binding("$dict_Monad_List", monad_dict())}),
                       group(false, {binding("f", lam("xs", lam("ys", outer))), binding("g", num(1))})},
                      var("f"));
  CoreTerm out = Comp_fuse::run(p);
  const auto* top = std::get_if<Kind::LetTop>(&out->kind);
  ASSERT_TRUE(top);
  // The input had two groups; the third is the reversing helper, placed first so that the loops in
  // later groups can refer to it.
  ASSERT_EQ(top->groups.size(), 3u);
  EXPECT_EQ(top->groups[0].bindings[0].name.view(), "$cf_revappend$u9");
  EXPECT_TRUE(top->groups[0].recursive);
  EXPECT_FALSE(top->groups[1].recursive);
  const BindingGroup& g = top->groups[2];
  EXPECT_TRUE(g.recursive);
  std::vector<std::string> names;
  for (const CoreBinding& b : g.bindings) names.push_back(std::string(b.name.view()));
  // The outer loop has the lower number because its name was drawn first, yet it is added last,
  // after the inner loop it contains.
  EXPECT_EQ(names, (std::vector<std::string>{"f", "g", "$cf_go$u5", "$cf_go$u1"}));
  // the outer loop takes the local ys as a leading parameter and walks xs reversed
  EXPECT_EQ(Show_core::to_string(g.bindings[0].rhs),
            "(\\xs -> (\\ys -> ($cf_go$u1 ys Nil (($cf_revappend$u9 xs Nil)))))");
}

// With in_order asked, the shapes the in-order lowering builds keep it; any other result
// leaf falls back to the reversed lowering (which reverses through $cf_revappend).
TEST(CompFuse, InOrderOnlyForItsShapes) {
  auto one = [](const char* x) { return con("::", {var(x), con("Nil")}); };
  // The True arm gives a singleton and the other gives Nil in both uses, so the second arm's
  // pattern is the only thing that varies between the two guard cases.
  auto two_arms = [&](CorePattern second, CoreTerm scrutinee) {
    return case_(std::move(scrutinee), {arm(pcon("True"), one("x")), arm(std::move(second), con("Nil"))});
  };
  struct Case {
    const char* what;
    CoreTerm body;
    bool in_order;
  };
  // A guard qualifies only with both True and False spelled out, while a match on a variable may
  // end in a wildcard. That match loses the in-order form when an arm uses the scrutinee again, as
  // [v] does, or when a constructor pattern contains another constructor.
  const Case cases[] = {
      {"a singleton", one("x"), true},
      {"a call returning a list", app(var("g"), var("x")), false},
      {"a True/False guard", two_arms(pcon("False"), app(var("p"), var("x"))), true},
      {"a guard with a wildcard arm", two_arms(pwild(), app(var("p"), var("x"))), false},
      {"a match on a variable", case_(var("v"), {arm(pcon("Just", {pvar("w")}), one("w")), arm(pwild(), con("Nil"))}),
       true},
      {"an arm mentioning the scrutinee", case_(var("v"), {arm(pcon("Just", {pvar("w")}), one("v"))}), false},
      {"a nested pattern", case_(var("v"), {arm(pcon("Just", {pcon("Nil")}), one("x"))}), false},
  };
  for (const Case& c : cases) {
    Fuse_general::reset();
    CoreTerm sel = case_(var("$dict_Monad_List"), {arm(pcon("$MkDict_Monad", {pvar("m"), pwild()}), var("m"))});
    CoreTerm site = app(app(sel, var("xs")), lam("x", c.body));
    // Here v is a parameter of f, so the cases that match on it see a local variable rather than
    // an unbound name.
    CoreTerm p = lettop({group(false, {binding("$dict_Monad_List", monad_dict())}),
                         group(false, {binding("f", lam("xs", lam("v", site)))})},
                        var("f"));
    const std::string out = Show_core::to_string(Comp_fuse::run(p, true));
    EXPECT_NE(out.find("$cf_go"), std::string::npos) << c.what;
    // Every case fuses, so the loop check above cannot tell the two lowerings apart; the absence
    // of the reversing helper does. The printed program is added to the message for a failing
    // case.
    EXPECT_EQ(out.find("$cf_revappend") == std::string::npos, c.in_order) << c.what << "\n" << out;
  }
}

TEST(FuseGeneral, TargetsAndSwitch) {
  Fuse_general::reset();
  // filter p (List.map f xs) over a typed source, both functions pure and total
  CoreTerm xs = typed(var("xs"), Core::ty_app(tnamed("List"), tnamed("Int")));
  CoreTerm site = app(app(var("Prelude.filter"), lam("y", var("y"))),
                      app(app(var("Prelude.List.map"), lam("x", add(var("x"), num(1)))), xs));
  // Both list functions simply return their list argument, so the site is recognised by the names
  // and the Prelude aliases, not by what the definitions compute.
  CoreTerm p = lettop({group(false, {binding("filter", lam("p", lam("l", var("l"))))}),
                       group(false, {binding("Prelude.filter", var("filter"))}),
                       group(false, {binding("List.map", lam("g", lam("l", var("l"))))}),
                       group(false, {binding("Prelude.List.map", var("List.map"))}),
                       group(false, {binding("h", lam("xs", site))})},
                      var("h"));
  for (int target : {0, 1, 2, 3}) {
    Fuse_general::settings().backend_target = target;
    CoreTerm out = Fuse_general::run(p);
    // Targets 0 and 3 must return the input node untouched, while 1 and 2 must give a new one.
    EXPECT_EQ(out.get() != p.get(), target == 1 || target == 2) << target;
  }
  // The loop ended on target 3, where nothing fuses anyway. Going back to 2 makes the switch the
  // only reason for an unchanged result.
  Fuse_general::settings().backend_target = 2;
  testing_support::ScopedEnv off("ZORV_NO_FUSE_GENERAL", "1");
  EXPECT_EQ(Fuse_general::run(p).get(), p.get());
  Fuse_general::reset();
}

TEST(FuseGeneral, PurityOfStageFunctions) {
  // Only these two operators are known; every other name, userTop included, yields no value and
  // has to be judged by other means.
  const Fuse_general::Lookup lookup = [](Sym n) -> std::optional<Known_names> {
    if (n.view() == "Prelude.+") return Known_names::op_plus;
    if (n.view() == "Prelude.++") return Known_names::op_append;
    return std::nullopt;
  };
  // The row names one effect and has no tail, so the case that uses it is refused for a stated
  // effect rather than an open row.
  const CoreType effectful =
      Core::ty(Ty::Comp{CoreEffectRow{{tnamed("Stdout")}, std::nullopt, false}, tnamed("Unit")});
  auto bool_arms = [](CorePattern second) {
    return std::vector<CaseArm>{arm(pcon("True"), num(1)), arm(std::move(second), num(2))};
  };
  struct Case {
    const char* what;
    CoreTerm fn;
    bool pure;
  };
  // Being known is not enough, as ++ is refused where + passes. A call to g is accepted because g
  // is in the set of local functions, and $dict_Eq_Int is accepted by its name although it is in
  // neither the set nor the lookup. After a True arm, a variable pattern passes but a wildcard
  // does not.
  const Case cases[] = {
      {"Prelude +", lam("x", app(app(var("Prelude.+"), var("x")), num(1))), true},
      {"Prelude ++", lam("x", app(app(var("Prelude.++"), var("x")), var("x"))), false},
      {"a top-level function", lam("x", app(var("userTop"), var("x"))), false},
      {"a function bound by an enclosing lambda", lam("x", app(var("g"), var("x"))), true},
      {"a local function by name", var("g"), true},
      {"True and False arms", lam("x", case_(var("x"), bool_arms(pcon("False")))), true},
      {"True and a wildcard", lam("x", case_(var("x"), bool_arms(pwild()))), false},
      {"a variable arm", lam("x", case_(var("x"), bool_arms(pvar("y")))), true},
      {"an effectful node type", lam("x", typed(var("x"), effectful)), false},
      {"a total primitive", lam("x", add(var("x"), num(1))), true},
      {"a primitive that can fail", lam("x", prim(Prim::Op::div, {var("x"), num(0)})), false},
      {"a dictionary name", lam("x", app(var("$dict_Eq_Int"), var("x"))), true},
      {"a Force", lam("x", force(var("x"))), false},
      {"an application as the function", app(var("g"), num(1)), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fuse_general::is_fun_pure_and_total(lookup, {Sym("g")}, c.fn), c.pure) << c.what;
}

TEST(FusionScaffold, DictionaryBase) {
  // The qualifier goes and so do all trailing numbered suffixes, two of them in the $dict_Eq_Int
  // row. The dollar sign that starts the base name must survive, so cutting at the first one would
  // be wrong. A name without a dictionary prefix is treated the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"Prelude.$dict_Monad_List$u4", "$dict_Monad_List"},
      {"$dict_Monad_List", "$dict_Monad_List"},
      {"Prelude.$dict_Eq_Int$u9$u12", "$dict_Eq_Int"},
      {"x$u3", "x"},
      {"Prelude.plain", "plain"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(Fusion::dict_base(name), base) << name;
}

}  // namespace
}  // namespace zorv
