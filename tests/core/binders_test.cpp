// Unit-unique binders, top-level identity and the type matching services.
#include "core/unique_binders.h"

#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "core/dict_resolve.h"
#include "core/top_identity.h"
#include "core_builders.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace core_test;

std::string renamed(const CoreTerm& t, bool top = false) {
  Unique_binders::begin_unit();
  return Core_dump::dump(Unique_binders::rename(top, [](int64_t, const Renaming&) {}, Renaming{}, t));
}

TEST(UniqueBinders, NumberingOrder) {
  struct Row {
    CoreTerm t;
    const char* out;
  } rows[] = {
      // The argument's binders before the function's.
      {app(lam("x", var("x")), lam("y", var("y"))), "(App (Lam x$u2 #none (Var x$u2)) (Lam y$u1 #none (Var y$u1)))"},
      // The right-hand side's binders before the Let's own; its x keeps the outer meaning.
      {let("x", app(lam("a", var("a")), var("x")), var("x")),
       "(Let x$u2 #none (App (Lam a$u1 #none (Var a$u1)) (Var x)) (Var x$u2))"},
      // Shadowing: each x refers to its nearest binder.
      {lam("x", app(lam("x", var("x")), var("x"))), "(Lam x$u1 #none (App (Lam x$u2 #none (Var x$u2)) (Var x$u1)))"},
      // A binder that already carries a suffix gets a second one.
      {lam("x$u3", var("x$u3")), "(Lam x$u3$u1 #none (Var x$u3$u1))"},
      // LetRec names every binder before any right-hand side.
      {Core::mk(Kind::LetRec{{binding("f", lam("a", var("g"))), binding("g", var("f"))}, var("f")}),
       "(LetRec [(f$u1 #none (Lam a$u3 #none (Var g$u2))) (g$u2 #none (Var f$u1))] (Var f$u1))"},
      // A LetStmt's term does not see its own name; a Line is numbered after what follows it.
      {Core::mk(Kind::Do{{Stmt::Line{lam("a", var("a"))}, Stmt::LetStmt{Sym("x"), var("x")}, Stmt::Line{var("x")}}}),
       "(Do [(Line (Lam a$u2 #none (Var a$u2))) (LetStmt x$u1 (Var x)) (Line (Var x$u1))])"},
      // The resume binder before the argument binders.
      {Core::mk(Kind::Handle{var("b"), {HandlerClause{Sym("E"), Sym("op"), Sym("E.op"), {Sym("p")}, Sym("k"), app(var("k"), var("p"))}}, std::nullopt}),
       "(Handle (Var b) [(E op E.op [p$u2] k$u1 (App (Var k$u1) (Var p$u2)))] #none)"},
      // Pattern variables in pat_vars order; a name bound twice keeps its first new name.
      {Core::mk(Kind::Case{var("s"), {{Core::mk_pat(Pat::As{Sym("w"), pcon("P", {pvar("v"), pvar("v")})}), var("v")}}, CaseOrigin::Written}),
       "(Case (Var s) [((PAs w$u1 (PCon P (PVar v$u2) (PVar v$u2))) (Var v$u2))] written)"},
  };
  for (const Row& r : rows) EXPECT_EQ(renamed(r.t), r.out);
}

TEST(UniqueBinders, FreshCopyRenamesEveryBinderAndSubstitutesNodeTypes) {
  // The numbering of a renaming of every binder, free names kept.
  CoreTerm t = Core::mk(Kind::LetTop{{{false, {binding("f", lam("x", app(var("x"), var("z"))))}}}, let("y", var("f"), var("y"))});
  const std::string want = renamed(t, true);
  Unique_binders::begin_unit();
  EXPECT_EQ(Core_dump::dump(Unique_binders::fresh_copy(t)), want);

  // With a type substitution every typed node gets its substituted type, the untyped ones
  // none; the input keeps its own.
  CoreTerm body = var("x");
  body->node_type = tvar("a");
  CoreTerm fn = lam("x", body);
  fn->node_type = Core::ty_arrow(tvar("a"), tvar("a"));
  CoreTerm arg = var("w");
  arg->node_type = tvar("a");
  CoreTerm call = app(fn, arg);
  const TySubst s{{Sym("a"), tnamed("Int")}};
  CoreTerm out = Unique_binders::fresh_copy(call, &s);
  const auto& a = std::get<Kind::App>(out->kind);
  const auto& l = std::get<Kind::Lam>(a.fn->kind);
  EXPECT_FALSE(out->node_type.has_value());
  EXPECT_EQ(Core::pp_ty(*a.fn->node_type), "Int -> Int");
  EXPECT_EQ(Core::pp_ty(*l.body->node_type), "Int");
  EXPECT_EQ(Core::pp_ty(*a.arg->node_type), "Int");
  EXPECT_EQ(Core::pp_ty(*body->node_type), "a");
  EXPECT_NE(l.binder.name, Sym("x"));
  EXPECT_EQ(std::get<Kind::Var>(l.body->kind).name, l.binder.name);

  // Copies keep their tables and substituted types from one to the next: a copy under
  // another substitution gets its own types, and a copy cut short (by a node that may not
  // be copied) leaves no binding in scope for the next one.
  const TySubst s2{{Sym("a"), tnamed("Bool")}};
  CoreTerm again = Unique_binders::fresh_copy(call, &s2);
  EXPECT_EQ(Core::pp_ty(*std::get<Kind::App>(again->kind).fn->node_type), "Bool -> Bool");
  CoreTerm broken = lam("x", app(Core::mk(Kind::Known{Known_names::map}), var("x")));
  EXPECT_THROW(Unique_binders::fresh_copy(broken), InternalError);
  EXPECT_EQ(Core_dump::dump(Unique_binders::fresh_copy(app(var("x"), var("y")))), "(App (Var x) (Var y))");
}

TEST(UniqueBinders, TopLevelNamesKeptOrRenamed) {
  CoreTerm program = Core::mk(Kind::LetTop{{{false, {binding("f", lam("x", var("x")))}}, {false, {binding("g", var("f"))}}}, var("g")});
  EXPECT_EQ(renamed(program),
            "(LetTop [(nonrec [(f #none (Lam x$u1 #none (Var x$u1)))]) (nonrec [(g #none (Var f))])] (Var g))");
  EXPECT_EQ(renamed(program, true),
            "(LetTop\n  [(nonrec [(f$u1 #none (Lam x$u2 #none (Var x$u2)))]) (nonrec [(g$u3 #none (Var f$u1))])]\n  (Var g$u3))");
  EXPECT_THROW(renamed(app(Core::mk(Kind::Known{Known_names::map}), var("a"))), InternalError);
}

TEST(UniqueBinders, HoleScopesFollowTheRenaming) {
  auto table = Unique_binders::begin_unit();
  CoreTerm t = lam("d", app(app(Core::mk(Kind::DictHole{7}), Core::mk(Kind::DictHole{6})),
                            lam("d", Core::mk(Kind::DictHole{8}))));
  Unique_binders::locals(table, t);
  EXPECT_EQ(Unique_binders::at_hole(table, 7, Sym("d")), Sym("d$u1"));
  EXPECT_EQ(Unique_binders::at_hole(table, 6, Sym("d")), Sym("d$u1"));
  EXPECT_EQ(Unique_binders::at_hole(table, 8, Sym("d")), Sym("d$u2"));
  EXPECT_EQ(Unique_binders::at_hole(table, 9, Sym("d")), Sym("d"));
  auto ev = Unique_binders::evidence(table, {{8, Sym("d")}, {7, Sym("d")}, {9, Sym("e")}});
  EXPECT_EQ(ev, (std::vector<std::pair<int64_t, Sym>>{{8, Sym("d$u2")}, {7, Sym("d$u1")}, {9, Sym("e")}}));
  using Triple = std::tuple<int, std::string, Sym>;
  std::vector<std::pair<int64_t, std::vector<Triple>>> as = {{7, {Triple{1, "x", Sym("d")}}}};
  auto out = Unique_binders::assumptions(table, as);
  EXPECT_EQ(std::get<2>(out[0].second[0]), Sym("d$u1"));
  EXPECT_EQ(std::get<1>(out[0].second[0]), "x");
  EXPECT_EQ(Unique_binders::fresh("z"), "z$u3");
}

// The unit's renaming gives back what it leaves unchanged, renames the rest, and copies a node
// held twice (with all below it), so that no node of its output sits in two places.
TEST(UniqueBinders, LocalsShareWhatTheyLeaveUnchanged) {
  CoreTerm free_call = app(var("g"), num(1));  // binds and uses no local: kept
  CoreTerm twice = app(var("h"), num(2));      // placed twice: copied each time
  CoreTerm uses_x = app(var("g"), var("x"));   // mentions the renamed binder: rebuilt
  const TermNode* free_call_at = free_call.get();
  const TermNode* twice_at = twice.get();
  const TermNode* g_at = std::get<Kind::App>(uses_x->kind).fn.get();
  // The program alone holds its nodes (a node also held here would count as held twice).
  CoreTerm body = Core::mk(Kind::Con{Sym("T"), {std::move(free_call), twice, std::move(uses_x), twice}});
  twice = CoreTerm();
  CoreTerm program =
      Core::mk(Kind::LetTop{{BindingGroup{false, {binding("f", lam("x", std::move(body)))}}}, var("f")});
  auto table = Unique_binders::begin_unit();
  CoreTerm out = Unique_binders::locals(table, program);
  auto flat = [](const CoreTerm& t) { return Core_dump::dump(t, {false, 1000}); };
  EXPECT_EQ(flat(out),
            "(LetTop [(nonrec [(f #none (Lam x$u1 #none (Con T (App (Var g) (IntLit 1)) (App (Var h) (IntLit 2)) "
            "(App (Var g) (Var x$u1)) (App (Var h) (IntLit 2)))))])] (Var f))");
  const auto& lam_out = std::get<Kind::Lam>(std::get<Kind::LetTop>(out->kind).groups[0].bindings[0].rhs->kind);
  const auto& args = std::get<Kind::Con>(lam_out.body->kind).args;
  EXPECT_EQ(args[0].get(), free_call_at);
  EXPECT_NE(args[1].get(), twice_at);
  EXPECT_NE(args[3].get(), twice_at);
  EXPECT_NE(args[1].get(), args[3].get());
  EXPECT_NE(std::get<Kind::App>(args[1]->kind).arg.get(), std::get<Kind::App>(args[3]->kind).arg.get());
  EXPECT_EQ(std::get<Kind::App>(args[2]->kind).fn.get(), g_at);
  // The input is left as it was.
  EXPECT_EQ(flat(program),
            "(LetTop [(nonrec [(f #none (Lam x #none (Con T (App (Var g) (IntLit 1)) (App (Var h) (IntLit 2)) "
            "(App (Var g) (Var x)) (App (Var h) (IntLit 2)))))])] (Var f))");
  // Handed over, the program's group node is renamed in place, alike, and each old
  // definition goes once renamed.
  const CoreTerm old_lam = std::get<Kind::LetTop>(program->kind).groups[0].bindings[0].rhs;
  const TermNode* root = program.get();
  out = CoreTerm();
  table = Unique_binders::begin_unit();
  CoreTerm in_place = Unique_binders::locals(table, std::move(program));
  EXPECT_EQ(in_place.get(), root);
  EXPECT_EQ(flat(in_place),
            "(LetTop [(nonrec [(f #none (Lam x$u1 #none (Con T (App (Var g) (IntLit 1)) (App (Var h) (IntLit 2)) "
            "(App (Var g) (Var x$u1)) (App (Var h) (IntLit 2)))))])] (Var f))");
  EXPECT_EQ(old_lam->rc_count(), 1);
}

// The interned form draws from the same counter and spells the name the same way, whatever
// the base's length (a long one does not fit the stack buffer).
TEST(UniqueBinders, FreshSymMatchesFresh) {
  const std::vector<std::string> bases{"w", "", std::string(101, 'a'), std::string(102, 'a'), std::string(300, 'b')};
  for (const std::string& base : bases) {
    Unique_binders::set_counter(999);
    const std::string text = Unique_binders::fresh(base);
    Unique_binders::set_counter(999);
    EXPECT_EQ(Unique_binders::fresh_sym(base), Sym(text));
    EXPECT_EQ(Unique_binders::counter(), 1000);
    EXPECT_EQ(Unique_binders::fresh_sym(base).str(), base + "$u1001");
  }
  // A count drawn again, with the base it had or another one, still spells its own name.
  for (const char* base : {"w", "w$u1", "w", "v"}) {
    Unique_binders::set_counter(999);
    EXPECT_EQ(Unique_binders::fresh_sym(base).str(), std::string(base) + "$u1000");
  }
  Unique_binders::begin_unit();
}

std::vector<BindingGroup> groups_of(std::vector<std::pair<const char*, CoreTerm>> bs) {
  std::vector<BindingGroup> gs;
  for (auto& [n, rhs] : bs) gs.push_back({false, {binding(n, rhs)}});
  return gs;
}

TEST(TopIdentity, PositionsAliasesAndKnownNames) {
  auto fn = [] { return lam("x", var("x")); };
  // 0: map = fn; 1: Prelude.map = map; 2: m2 = m1 ; 3: m1 = (map : T); 4: map = fn (a user's own)
  auto gs = groups_of({{"map", fn()},
                       {"Prelude.map", var("map")},
                       {"m1", Core::mk(Kind::Annot{var("map"), Core::ty_int()})},
                       {"m2", var("m1")},
                       {"map", fn()}});
  auto table = Top_identity::of_items(gs);
  EXPECT_EQ(Top_identity::denotes(table, 4, false, Sym("map")), Known_names::map);
  EXPECT_EQ(Top_identity::denotes(table, 4, false, Sym("m2")), Known_names::map);
  EXPECT_EQ(Top_identity::denotes(table, 5, false, Sym("map")), std::nullopt);  // the user's own
  EXPECT_EQ(Top_identity::denotes(table, 0, false, Sym("map")), std::nullopt);
  EXPECT_EQ(Top_identity::binding_at(table, Sym("map"), 4, true), 4);
  EXPECT_EQ(Top_identity::binding_at(table, Sym("map"), 4, false), 0);
  EXPECT_EQ(Top_identity::alias_of(table, Sym("m1"), 2), Sym("map"));
  auto self = Top_identity::of_items(groups_of({{"s", var("s")}}));
  EXPECT_EQ(Top_identity::alias_of(self, Sym("s"), 0), std::nullopt);
  EXPECT_EQ(Top_identity::denotes(Top_identity::of_items({}), 0, true, Sym("map")), std::nullopt);

  // A chain of more than 8 aliases stops at the binding reached after 8 steps.
  std::vector<std::pair<const char*, CoreTerm>> chain = {{"a0", fn()}};
  const char* names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"};
  for (int i = 1; i <= 10; ++i) chain.push_back({names[i], var(names[i - 1])});
  auto long_table = Top_identity::of_items(groups_of(chain));
  EXPECT_EQ(Top_identity::denotation(long_table, Sym("a10"), 11, false, 8), (Top_identity::Definition{Sym("a2"), 2}));
  EXPECT_EQ(Top_identity::denotation(long_table, Sym("a5"), 11, false, 8), (Top_identity::Definition{Sym("a0"), 0}));
}

TEST(DictResolve, VariablesSubstitutionMatchingAndUnification) {
  using namespace Dict_resolve;
  CoreType a = tvar("a"), b = tvar("b");
  CoreType t = Core::ty_arrow(Core::ty_app(a, b), Core::ty(Ty::Forall{{Sym("c")}, Core::ty_app(a, tvar("c"))}));
  EXPECT_EQ(free_ty_vars(t), (std::vector<Sym>{Sym("a"), Sym("b")}));
  EXPECT_EQ(Core::pp_ty(apply_ty_subst({{Sym("a"), b}, {Sym("b"), Core::ty_int()}}, Core::ty_app(tnamed("List"), a))),
            "List Int");

  CoreType pair_aa = Core::ty(Ty::Dict{Sym("C"), {a, a}});
  EXPECT_FALSE(match_ty(pair_aa, Core::ty(Ty::Dict{Sym("C"), {Core::ty_int(), Core::ty_double()}}), {}));
  auto twice = match_ty(pair_aa, Core::ty(Ty::Dict{Sym("C"), {Core::ty_int(), Core::ty_int()}}), {});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 1u);
  EXPECT_FALSE(match_ty(Core::ty_int(), Core::ty_lazy(Core::ty_int()), {}));

  auto all = [](Sym) { return true; };
  auto none = [](Sym) { return false; };
  EXPECT_EQ(ty_unify(all, {}, Core::ty_int(), Core::ty_lazy(Core::ty_int())), TySubst{});
  EXPECT_FALSE(ty_unify(all, {}, a, Core::ty_app(tnamed("List"), a)));
  EXPECT_FALSE(ty_unify(none, {}, a, Core::ty_app(tnamed("List"), Core::ty_int())));
  auto comp = [](const char* label) {
    return Core::ty(Ty::Comp{CoreEffectRow{{tnamed(label)}, std::nullopt, false}, Core::ty_int()});
  };
  EXPECT_TRUE(ty_unify(none, {}, comp("Stdout"), comp("Clock")));
  CoreType forall = Core::ty(Ty::Forall{{Sym("x")}, tvar("x")});
  EXPECT_FALSE(ty_unify(all, {}, forall, forall));

  CoreType list_int = Core::ty_app(tnamed("List"), Core::ty_int());
  EXPECT_TRUE(strictly_more_specific({list_int}, {Core::ty_app(tnamed("List"), a)}));
  EXPECT_FALSE(strictly_more_specific({Core::ty_app(tnamed("List"), a)}, {Core::ty_app(tnamed("List"), b)}));
  EXPECT_FALSE(strictly_more_specific({Core::ty_int()}, {Core::ty_double()}));

  EXPECT_EQ(type_head_of_ty(Core::ty_lazy(list_int)), "List");
  EXPECT_EQ(type_head_of_ty(tnamed("$sk3$t")), "t");
  EXPECT_EQ(written_tvar_name(tnamed("$sk3$t")), "t");
  EXPECT_EQ(displayed_tvar_names(Core::ty_arrow(a, Core::ty_app(tnamed("$sk1$q"), a))),
            (std::vector<std::string>{"a", "q", "a"}));
}

TEST(DictResolve, ImplementationsAndGroundKeys) {
  using namespace Dict_resolve;
  IfaceEnv env;
  // implementation C a => C (List a); implementation FromDecimal Double
  ImplInfo list_impl{Sym("C"), {Sym("List")}, Sym("$dict_C_List"), false, {{Sym("C"), {Sym("a")}}},
                     {Core::ty_app(tnamed("List"), tvar("a"))}, Sym(""), {}, {}};
  env.impls.set(Sym("C:List"), list_impl);
  ImplInfo self_impl{Sym("D"), {Sym("_")}, Sym("$dict_D__"), false, {{Sym("D"), {Sym("a")}}}, {tvar("a")}, Sym(""), {}, {}};
  env.impls.set(Sym("D:_"), self_impl);
  env.impls.set(Sym("FromDecimal:Double"), ImplInfo{Sym("FromDecimal"), {Sym("Double")}, Sym("$d"), false, {},
                                                    {Core::ty_double()}, Sym(""), {}, {}});

  EXPECT_TRUE(implementation_may_exist(env, Sym("Nothing"), {Core::ty_int()}, 8));
  EXPECT_FALSE(implementation_may_exist(env, Sym("Nothing"), {Core::ty_int()}));
  EXPECT_TRUE(implementation_may_exist(env, Sym("D"), {Core::ty_int()}));  // the recursion reaches depth 8
  EXPECT_FALSE(implementation_may_exist(env, Sym("C"), {Core::ty_app(tnamed("List"), Core::ty_int())}));
  EXPECT_TRUE(implementation_may_exist(env, Sym("C"), {Core::ty_app(tnamed("List"), tvar("z"))}));
  EXPECT_TRUE(satisfiable_if_determined(env, Sym("C"), {tvar("q")}, {Sym("q")}));
  EXPECT_FALSE(satisfiable_if_determined(env, Sym("C"), {tvar("q")}, {}));

  EXPECT_EQ(ground_variant(env, Sym("FromNat"), "Double", false, false, false), "whole_literal_wrong_type");
  EXPECT_EQ(ground_variant(env, Sym("FromNat"), "Double", false, true, false), "numeric_literal_applied");
  EXPECT_EQ(ground_variant(env, Sym("FromNat"), "Char", false, false, false), "numeric_literal_wrong_type");
  EXPECT_EQ(ground_variant(env, Sym("Show"), "Foo", true, false, false), "no_implementation_on_action");
  env.hidden_impls.set(Sym("Show:Foo"), Sym("Foo"));
  env.hidden_impls.set(Sym("AdditiveGroup:Nat"), Sym("Nat"));
  EXPECT_EQ(ground_variant(env, Sym("Show"), "Foo", false, false, false), "no_implementation_shadowed");
  EXPECT_EQ(ground_variant(env, Sym("AdditiveGroup"), "Nat", false, false, false), "nat_never_negative");
}

// Holes asking for the same interface: each gets the implementation its own types select,
// or the dictionary its assumptions provide, whatever the holes resolved before it asked.
TEST(DictResolve, HolesOfOneInterfaceResolvedByTheirTypes) {
  using namespace Dict_resolve;
  IfaceEnv env;
  for (const auto& [head, type] : {std::pair<const char*, CoreType>{"Int", Core::ty_int()}, {"Bool", tnamed("Bool")}})
    env.impls.set(Sym(std::string("C:") + head),
                  ImplInfo{Sym("C"), {Sym(head)}, Sym(std::string("$dict_C_") + head), false, {}, {type}, Sym(""), {}, {}});
  auto dict = [](const CoreType& t) { return Core::ty(Ty::Dict{Sym("C"), {t}}); };
  ResolveInput in;
  in.holes = {{1, dict(Core::ty_int())}, {2, dict(tnamed("Bool"))}, {3, dict(Core::ty_int())}, {4, dict(Core::ty_int())}};
  in.assumptions = {{3, {DictAssumption{Sym("C"), {Core::ty_int()}, Sym("given")}}}};
  CoreTerm program = var("f");
  for (int64_t hole = 1; hole <= 4; ++hole) program = app(program, Core::mk(Kind::DictHole{hole}));
  auto [out, diags] = resolve(env, in, program);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(Core_dump::dump(out),
            "(App (App (App (App (Var f) (Var $dict_C_Int)) (Var $dict_C_Bool)) (Var given)) (Var $dict_C_Int))");
}

}  // namespace
}  // namespace zorv
