// The engine's basic operations on hand-built inference types.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "typechecker/engine/engine.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;

// Exercises the type checker's engine on types, rows and Core terms built by hand, with no parsing
// and no full checker run. A typical test makes a fresh context, draws variables, skolems or row
// variables from it, runs one operation and compares the result through its dumped text. Ids come
// from a counter in the context, so texts such as `?1@1` depend on the order of the fresh calls:
// adding or moving one changes the expected strings after it. Types hold mutable cells, so a link
// or a lowered level made by one step is seen by later steps of the same test.
Tcx fresh_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
// A skolem is a named constructor too, so this helper also builds skolems from spelled-out names
// such as `$sk1$r`. Such a skolem takes no id from the counter and has a level only where a test
// sets one in `skolem_levels`.
Ity con(const char* n) { return Itys::con(Sym(n)); }

// The ids run 0 for the variable, 1 for the first skolem, 2 for the row and 3 for the second
// skolem, so a number identifies one thing whatever its kind.
TEST(InferenceTypes, OneCounterForVariablesSkolemsAndRows) {
  Tcx ctx = fresh_ctx();
  EXPECT_EQ(Ity_dump::type(fresh_var(ctx, 0)), "?0@0");
  EXPECT_EQ(Ity_dump::type(fresh_skolem(std::nullopt, ctx)), "$sk1");
  EXPECT_EQ(Ity_dump::row(fresh_row_var(ctx, 3)), "{| ?e2:ordinary}");
  // The copy must not count for itself: a skolem made through it would then repeat an id the first
  // context hands out later. The last check reads 4 from `ctx` although id 3 was drawn from
  // `copy`.
  Tcx copy = at_unit(ctx, "", "u");
  EXPECT_EQ(Ity_dump::type(fresh_skolem(Sym("a"), copy)), "$sk3$a");  // copies share the counter
  EXPECT_EQ(ctx->next_id, 4);
}

// A name is `$sk`, digits, then optionally `$` and the source name. A skolem is existential when
// no source name follows, and an empty one after the last `$` counts as none. Without digits there
// is no id.
TEST(InferenceTypes, SkolemNames) {
  EXPECT_EQ(skolem_id("$sk12$a"), 12);
  EXPECT_EQ(skolem_source_name("$sk12$a"), std::optional<std::string>("a"));
  EXPECT_FALSE(is_existential_skolem("$sk12$a"));
  EXPECT_TRUE(is_existential_skolem("$sk12"));
  EXPECT_TRUE(is_existential_skolem("$sk12$"));
  EXPECT_FALSE(skolem_id("$sk").has_value());
  EXPECT_FALSE(is_skolem_name("$s"));
}

TEST(InferenceTypes, OpenBindersAndForwardVariables) {
  Tcx ctx = fresh_ctx();
  auto [binder_ty, v] = fresh_lam_binder(ctx, 1, CoreBinder{Sym("x"), Binder_origin::field_param(0)});
  // An extra link in front of the binder's type shows that the lookup follows links to the cell
  // beneath and still finds the variable `v`.
  Ity through = Itys::var(Itys::link_cell(binder_ty));
  auto found = open_binder(ctx, through);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->second, v);
  // Settling fills the shared cell, so `through` reads as Int as well, and the binder is no longer
  // open.
  settle_binder(ctx, found->first, Itys::int_ty());
  EXPECT_FALSE(open_binder(ctx, through).has_value());
  EXPECT_EQ(Ity_dump::type(through), "Int");

  // Unlike the open binder lookup above, this question is about the given node's own cell: the
  // variable itself is forward and unbound, but a link to it is not.
  Ity fwd = fresh_binder_var(ctx, 0, CoreBinder{Sym("y"), Binder_origin{Binder_origin::Kind::Section_param, 0}});
  EXPECT_TRUE(forward_unbound(ctx, fwd));
  EXPECT_FALSE(forward_unbound(ctx, Itys::var(Itys::link_cell(fwd))));  // links are not followed
}

TEST(InferenceTypes, DemotedSkolemBecomesTheRowTail) {
  CoreType io = Core::ty_named(Sym("IO"));
  CoreType sk = Core::ty_named(Sym("$sk3$e"));
  // The row has two labels and no tail. The skolem `$sk3$e` leaves the labels and its source name
  // `e` becomes the tail, so `IO` is the only label left.
  CoreType closed = Core::ty(Ty::Comp{CoreEffectRow{{sk, io}, std::nullopt, false}, Core::ty_int()});
  CoreType demoted = demote_named_skolems(closed);
  const auto& c = std::get<Ty::Comp>(demoted->desc);
  ASSERT_EQ(c.row.labels.size(), 1u);
  EXPECT_EQ(Core::pp_ty(c.row.labels[0]), "IO");
  EXPECT_EQ(c.row.tail, std::optional<Sym>(Sym("e")));
  // A row has room for one tail. Here `r` already takes it, so the skolem stays among the labels
  // and both the count of 2 and the tail are kept.
  CoreType open = Core::ty(Ty::Comp{CoreEffectRow{{io, sk}, Sym("r"), false}, Core::ty_int()});
  CoreType demoted_open = demote_named_skolems(open);
  const auto& o = std::get<Ty::Comp>(demoted_open->desc);
  EXPECT_EQ(o.row.labels.size(), 2u);
  EXPECT_EQ(o.row.tail, std::optional<Sym>(Sym("r")));
}

TEST(Zonk, NamesRowsAndRestTails) {
  Tcx ctx = fresh_ctx();
  // Names use 26 letters and then a number: 27 is 26 * 1 + 1, giving the second letter and 1, and
  // 52 is 26 * 2 + 0, giving `a2`.
  EXPECT_EQ(var_name(27), "b1");
  EXPECT_EQ(var_name(52), "a2");
  // A computation whose row is just an unbound Rest variable zonks to its bare result type. It
  // still counts as open, because the variable has not been solved.
  Ity rest_only = Itys::comp(Itys::rvar(Itys::row_cell(4, 0, RowKind::Rest)), Itys::int_ty());
  EXPECT_EQ(Core::pp_ty(zonk(ctx, rest_only)), "Int");
  EXPECT_TRUE(ity_open(rest_only));
  // A closed empty row is different from a bare Rest tail: the computation wrapper survives
  // zonking.
  Ity closed = Itys::comp(Itys::empty_row(), Itys::int_ty());
  EXPECT_TRUE(std::holds_alternative<Ty::Comp>(zonk(ctx, closed)->desc));
  CoreEffectRow r = zonk_row(ctx, Itys::extend(con("IO"), Itys::rvar(Itys::row_cell(5, 0, RowKind::Ordinary))));
  EXPECT_EQ(r.tail, std::optional<Sym>(Sym("e5")));
  // The set lists the generic row indices to be flagged. Index 2 is in it here, so the flag is
  // set; with {1} below, the same row comes back unflagged.
  CoreEffectRow g = zonk_row_with({2}, ctx, Itys::rgen(2));
  EXPECT_EQ(g.tail, std::optional<Sym>(Sym("e_g2")));
  EXPECT_TRUE(g.flag);
  EXPECT_FALSE(zonk_row_with({1}, ctx, Itys::rgen(2)).flag);
  // Behind a label, an unsolved Rest tail is dropped and the row reads as closed, whereas the
  // Ordinary cell 5 above became the tail `e5`.
  CoreEffectRow labelled = zonk_row(ctx, Itys::extend(con("IO"), Itys::rvar(Itys::row_cell(6, 0, RowKind::Rest))));
  EXPECT_EQ(labelled.labels.size(), 1u);
  EXPECT_FALSE(labelled.tail.has_value());
  // Openness looks through links: both sides are variable nodes, but they lead to Int, so nothing
  // unsolved remains.
  Ity solved = Itys::var(Itys::link_cell(Itys::int_ty()));
  EXPECT_FALSE(ity_open(Itys::arrow(solved, solved)));
}

TEST(Rows, PurityAndMerging) {
  Tcx ctx = fresh_ctx();
  Irow twice = Itys::extend(con("IO"), Itys::extend(con("IO"), Itys::empty_row()));
  // This context has no associated effects, and the repeated `IO` is kept. The context built
  // further down merges such repeats.
  EXPECT_EQ(normalize_row(ctx, twice).labels.size(), 2u);
  // An unbound ordinary row variable may still gain effects, so it counts as effectful at once. A
  // Rest variable alone gets its own answer, distinct from a row known to be empty.
  EXPECT_EQ(action_row_purity(ctx, fresh_row_var(ctx, 0)), Purity::Effectful);
  EXPECT_EQ(action_row_purity(ctx, fresh_row_rest(ctx, 0)), Purity::Bare_rest);
  EXPECT_EQ(action_row_purity(ctx, Itys::empty_row()), Purity::Closed_empty);
  // Int is not a computation, so there is no action from which to take a value.
  EXPECT_FALSE(value_of_pure_action(ctx, Itys::int_ty()).has_value());

  IfaceEnv ifaces = Core::empty_iface_env();
  InterfaceInfo st;
  st.name = Sym("Store");
  // One interface with an associated effect is enough to turn on `has_assoc_effects`. The
  // interface goes into the environment before the context is created from it.
  st.effects.push_back({Sym("Eff"), 1});
  ifaces.interfaces.set(st.name, st);
  Tcx actx = Tcx::create(Core::empty_data_env(), ifaces);
  EXPECT_TRUE(actx->has_assoc_effects);
  // Three labels shrink to two: the outer and inner bare `IO` are equal and merge, while `IO Int`
  // differs by its argument and stays.
  Irow dup = Itys::extend(con("IO"), Itys::extend(Itys::app(con("IO"), Itys::int_ty()), Itys::extend(con("IO"), Itys::empty_row())));
  EXPECT_EQ(normalize_row(actx, dup).labels.size(), 2u);  // bare IO merged, applied IO kept
  // `Eff` applied to an unsolved variable cannot be reduced yet, so whether the row has effects is
  // left pending. With an ordinary row variable as tail, as in the next case, the answer is
  // effectful without waiting.
  Irow stuck = Itys::extend(Itys::app(con("Eff"), fresh_var(actx, 0)), fresh_row_rest(actx, 0));
  EXPECT_EQ(action_row_purity(actx, stuck), Purity::Pending);
  Irow stuck_open = Itys::extend(Itys::app(con("Eff"), fresh_var(actx, 0)), fresh_row_var(actx, 0));
  EXPECT_EQ(action_row_purity(actx, stuck_open), Purity::Effectful);
}

TEST(Occurs, CyclesEscapesAndLoweredLevels) {
  Tcx ctx = fresh_ctx();
  Ity a = fresh_var(ctx, 1);
  // The check takes an id and a level rather than a node, so the id is read out of the unbound
  // cell. It is 0 here, which makes `deep` 1 and `shallow` 2.
  int a_id = std::get<Unbound>(std::get<It::IVar>(a->desc).cell->state).id;
  Ity deep = fresh_var(ctx, 3);
  Ity shallow = fresh_var(ctx, 0);
  // The walk lowers `deep` before it meets `a` itself; the lowering stays after the failure.
  CheckResult r = occurs_check(nullptr, a_id, 1, Itys::arrow(deep, Itys::lazy(a)));
  EXPECT_EQ(r.kind, CheckResult::Kind::Occurs);
  // The level of `deep` went from 3 down to 1, the level passed to the check.
  EXPECT_EQ(Ity_dump::type(deep), "?1@1");
  EXPECT_TRUE(occurs_check(nullptr, a_id, 1, shallow).ok());
  // Levels are only lowered: at 0, `shallow` is already below 1 and is left there.
  EXPECT_EQ(Ity_dump::type(shallow), "?2@0");
  // The walk also enters the result of a computation, not just its row.
  EXPECT_EQ(occurs_check(nullptr, a_id, 1, Itys::comp(Itys::empty_row(), a)).kind, CheckResult::Kind::Occurs);

  ctx->skolem_levels.set(Sym("$sk9$a"), 2);
  SkolemLookup lookup = skolem_lookup(ctx);
  // With no lookup the skolem's level is unknown and no escape is reported. With it, level 2 does
  // not fit into a variable of level 1, but does fit into one of level 2. Id 99 belongs to no
  // variable here, so an occurrence cannot interfere.
  EXPECT_TRUE(occurs_check(nullptr, 99, 1, con("$sk9$a")).ok());
  CheckResult esc = occurs_check(lookup, 99, 1, con("$sk9$a"));
  EXPECT_EQ(esc.kind, CheckResult::Kind::Escape);
  EXPECT_EQ(esc.skolem, Sym("$sk9$a"));
  EXPECT_TRUE(occurs_check(lookup, 99, 2, con("$sk9$a")).ok());

  Irow tail = fresh_row_var(ctx, 0);
  int row_id = std::get<RUnbound>(std::get<Ir::RVar>(tail->desc).cell->state).id;
  // The row variable is found as the tail of its own extension, which would make an endless row.
  EXPECT_EQ(occurs_check_rowvar(lookup, row_id, 0, Itys::extend(con("IO"), tail)).kind, CheckResult::Kind::Occurs);
  // Label arguments are searched too: the skolem sits inside `St`, and its level 2 is above the
  // row's level 0.
  EXPECT_EQ(occurs_check_rowvar(lookup, 99, 0, Itys::extend(Itys::app(con("St"), con("$sk9$a")), Itys::empty_row())).kind,
            CheckResult::Kind::Escape);

  // A skolem with a source name is not existential, whatever its id. For unnamed ones the bound is
  // inclusive: `$sk7` counts from 7 but not from 8.
  EXPECT_FALSE(ty_has_existential_since(0, Core::ty_named(Sym("$sk7$a"))));
  EXPECT_TRUE(ty_has_existential_since(7, Core::ty_named(Sym("$sk7"))));
  EXPECT_FALSE(ty_has_existential_since(8, Core::ty_named(Sym("$sk7"))));
}

TEST(Labels, ScopePositionsAndPartners) {
  IfaceEnv ifaces = Core::empty_iface_env();
  // Argument 0 of `Mut` is declared a scope position, so it takes part in deciding whether two
  // labels are the same. `State` has no such entry and is compared by head alone.
  ifaces.effect_scope_params.set(Sym("Mut"), Positions{0});
  Tcx ctx = Tcx::create(Core::empty_data_env(), ifaces);
  ctx->skolem_levels.set(Sym("$sk1$r"), 2);
  ctx->skolem_levels.set(Sym("$sk2$s"), 3);
  ctx->skolem_levels.set(Sym("$sk3$t"), 3);
  auto mut = [](Ity r) { return Itys::app(con("Mut"), r); };
  EXPECT_TRUE(same_label(ctx, Itys::app(con("State"), Itys::int_ty()), Itys::app(con("State"), con("Bool"))));
  EXPECT_FALSE(same_label(ctx, mut(con("$sk1$r")), mut(con("$sk2$s"))));
  // A variable can stand for the skolem only if its level is high enough: `$sk1$r` has level 2, so
  // a variable of level 1 is refused and one of level 2 is accepted.
  EXPECT_FALSE(same_label(ctx, mut(con("$sk1$r")), mut(fresh_var(ctx, 1))));
  EXPECT_TRUE(same_label(ctx, mut(con("$sk1$r")), mut(fresh_var(ctx, 2))));
  // At level 9 the variable could stand for each of the three skolems. The two at level 3 are
  // deeper than `$sk1$r` at level 2, and the first of them in the list is returned.
  auto partner = label_partner(ctx, mut(fresh_var(ctx, 9)), {mut(con("$sk1$r")), mut(con("$sk2$s")), mut(con("$sk3$t"))});
  ASSERT_TRUE(partner.has_value());
  EXPECT_EQ(Ity_dump::type(*partner), "Mut $sk2$s");

  Ity outside = fresh_var(ctx, 1), inside = fresh_var(ctx, 3);
  // The region's skolem has level 3. The variable `inside`, also of level 3, is bound to it, while
  // `outside`, of level 1, comes from beyond the region and must stay unbound.
  Tcx region = with_type_vars(ctx, {{Sym("$region"), con("$sk2$s")}});
  birth_region(region, Itys::extend(mut(outside), Itys::extend(mut(inside), Itys::empty_row())));
  EXPECT_EQ(Ity_dump::type(outside).substr(0, 1), "?");
  EXPECT_EQ(Ity_dump::type(inside), "$sk2$s");
  EXPECT_EQ(rows_level(Itys::empty_row(), Itys::empty_row()), 0);

  Ity body = Itys::arrow(con("a"), con("b"));
  // The `a` in the body belongs to the forall, so the substitution for a free `a` must leave it
  // alone.
  Ity sub = subst_named({{Sym("a"), Itys::int_ty()}}, Itys::forall({Sym("a")}, body));
  EXPECT_EQ(Ity_dump::type(sub), "forall a. a -> b");
  // Arguments are collected along nested applications: `E x y` is (E x) y, which gives two
  // arguments and the head `E`.
  Ity e = Itys::app(Itys::app(con("E"), con("x")), con("y"));
  EXPECT_EQ(label_args(e).size(), 2u);
  EXPECT_EQ(label_head(ctx, e), std::optional<Sym>(Sym("E")));
}

TEST(Evidence, RestoredOnEveryExitAndReceivedVariables) {
  Tcx ctx = fresh_ctx();
  CoreBinder ev{Sym("d"), Binder_origin{Binder_origin::Kind::Evidence, 0}};
  with_evidence(ctx, ev, Itys::dict(Sym("Show"), {}), [&] { return 0; });
  EXPECT_TRUE(ctx->local_evidence.empty());  // a dictionary without arguments pushes nothing
  // The list is kept by value so that the same list can be recognised after the exception, not
  // merely one of equal length.
  PList<LocalEvidence> before = ctx->local_evidence;
  EXPECT_THROW(with_evidence(ctx, ev, Itys::dict(Sym("Show"), {Itys::int_ty()}),
                             [&]() -> int {
                               EXPECT_EQ(ctx->local_evidence.size(), 1u);
                               // This second entry is pushed by the body itself. Restoring must
                               // therefore bring back the whole earlier list; popping the one
                               // entry that `with_evidence` added would leave an entry behind.
                               push_evidence(ctx, Sym("e"), Itys::dict(Sym("Eq"), {Itys::int_ty()}));
                               throw std::runtime_error("out");
                             }),
               std::runtime_error);
  EXPECT_TRUE(PList<LocalEvidence>::same(before, ctx->local_evidence));

  Ity v = fresh_var(ctx, 0);
  mark_received(ctx, v);
  TypeCell cell = std::get<It::IVar>(v->desc).cell;
  EXPECT_TRUE(is_received(ctx, cell));
  // The mark holds only while the variable is unbound; once its cell links to a type, it no longer
  // counts as received.
  cell->set(Link{Itys::int_ty()});
  EXPECT_FALSE(is_received(ctx, cell));
}

TEST(Evidence, RunPositionsAndFamilyHoles) {
  CoreTerm a1 = Core::mk(Kind::IntLit{Big_int(1)});
  CoreTerm a2 = Core::mk(Kind::IntLit{Big_int(2)});
  CoreTerm cs = Core::mk(Kind::Case{Core::mk(Kind::Var{Sym("x")}),
                                    {CaseArm{Core::mk_pat(Pat::Wild{}), a1}, CaseArm{Core::mk_pat(Pat::Wild{}), a2}},
                                    Case_origin::Kind::Written});
  CoreTerm let = Core::mk(Kind::Let{Sym("y"), std::nullopt, Core::mk(Kind::Var{Sym("z")}), cs});
  // The positions go from the outside in: the let's body is at index 1 and the last arm's body at
  // index 3. The bound value `z` and the scrutinee `x` are not among them.
  std::vector<CoreTerm> pos = run_positions(let);
  ASSERT_EQ(pos.size(), 4u);
  EXPECT_EQ(pos[1], cs);
  EXPECT_EQ(pos[3], a2);

  Tcx ctx = checker_test::chk_ctx_with_families(Sym("Coll"), {{Sym("Elem"), 1}});
  // The family application `Elem Int` is replaced by a fresh variable, and a hole recorded in the
  // context remembers what that variable stands for.
  Ity flat = flatten_families(ctx, 0, Itys::arrow(Itys::app(con("Elem"), Itys::int_ty()), Itys::int_ty()));
  EXPECT_EQ(Ity_dump::type(flat), "?0@0 -> Int");
  EXPECT_EQ(ctx->family_holes.size(), 1u);
  // Under the forall the family's argument is the bound `a`, so the application stays in place and
  // the same node is returned with no new hole.
  Ity inside = Itys::forall({Sym("a")}, Itys::app(con("Elem"), con("a")));
  EXPECT_EQ(flatten_families(ctx, 0, inside), inside);
  // Without a family the very node comes back; a linked part is stepped over in a copy, and a
  // family reached through a link is replaced all the same.
  Ity plain = Itys::arrow(Itys::app(con("List"), Itys::int_ty()), Itys::int_ty());
  EXPECT_EQ(flatten_families(ctx, 0, plain), plain);
  Ity linked = Itys::arrow(Itys::var(Itys::link_cell(Itys::int_ty())), Itys::int_ty());
  Ity stepped = flatten_families(ctx, 0, linked);
  EXPECT_NE(stepped, linked);
  // The copy points straight at Int where the original had a link. Types are compared as nodes
  // here, which works because `int_ty()` gives the same node each time.
  EXPECT_EQ(std::get<It::IArrow>(stepped->desc).arg, Itys::int_ty());
  Ity through = Itys::arrow(Itys::var(Itys::link_cell(Itys::app(con("Elem"), Itys::int_ty()))), Itys::int_ty());
  // The new variable is `?1`, since the cases between the first hole and this one drew no ids, and
  // the hole count rises to just 2.
  EXPECT_EQ(Ity_dump::type(flatten_families(ctx, 0, through)), "?1@0 -> Int");
  EXPECT_EQ(ctx->family_holes.size(), 2u);
  // A hole is looked up by the cell of the variable that replaced the family, which leads back to
  // the interface declaring it.
  auto hole = find_family_hole(ctx, std::get<It::IVar>(std::get<It::IArrow>(flat->desc).arg->desc).cell);
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ(hole->iface, Sym("Coll"));
}

// Builds a constructor whose result is its type applied to its own parameters in order. A test
// that needs a more specific result overwrites `result_args` afterwards. `params` is copied, not
// moved, because the loop still reads it.
ConstructorInfo ctor(const char* type, const char* key, std::vector<Sym> params, std::vector<CoreType> fields) {
  ConstructorInfo c;
  c.type_name = Sym(type);
  c.key = Sym(key);
  c.type_params = params;
  c.fields = std::move(fields);
  for (Sym p : params) c.result_args.push_back(Core::ty_var(p));
  return c;
}

// Fills the three tables that describe a data type: its parameters, each constructor under its
// key, and the type's list of keys in declaration order.
void add_type(DataEnv& env, const char* type, std::vector<Sym> params, std::vector<ConstructorInfo> cons) {
  env.type_params.set(Sym(type), params);
  std::vector<Sym> keys;
  for (const ConstructorInfo& c : cons) {
    keys.push_back(c.key);
    env.constructors_by_key.set(c.key, c);
  }
  env.type_constructors.set(Sym(type), keys);
}

TEST(Variance, FieldsFunctionsAndMutualRecursion) {
  DataEnv env = Core::empty_data_env();
  CoreType a = Core::ty_var(Sym("a"));
  auto named = [](const char* n) { return Core::ty_named(Sym(n)); };
  // Tree a = Leaf a | Node (Forest a);  Forest a = Nil | Cons (Tree a) (Forest a)
  add_type(env, "Tree", {Sym("a")}, {ctor("Tree", "Leaf", {Sym("a")}, {a}),
                                     ctor("Tree", "Node", {Sym("a")}, {Core::ty_app(named("Forest"), a)})});
  // `Tree` and `Forest` mention each other, so neither variance can be worked out before the
  // other; both have to be solved together.
  add_type(env, "Forest", {Sym("a")}, {ctor("Forest", "Nil", {Sym("a")}, {}),
                                       ctor("Forest", "Cons", {Sym("a")}, {Core::ty_app(named("Tree"), a), Core::ty_app(named("Forest"), a)})});
  add_type(env, "Sink", {Sym("a"), Sym("b")}, {ctor("Sink", "Sink", {Sym("a"), Sym("b")}, {Core::ty_arrow(a, Core::ty_int())})});
  add_type(env, "Both", {Sym("a")}, {ctor("Both", "Both", {Sym("a")}, {Core::ty_arrow(a, a)})});
  // `Abstract` is never registered, so nothing is known about how it uses its argument and the
  // result has to be invariant.
  add_type(env, "Boxed", {Sym("a")}, {ctor("Boxed", "Boxed", {Sym("a")}, {Core::ty_app(named("Abstract"), a)})});
  ConstructorInfo g = ctor("G", "GInt", {Sym("a")}, {});
  // The constructor has no fields, which alone would leave `a` phantom. Its result is fixed to `G
  // Int`, and that makes the parameter invariant.
  g.result_args = {Core::ty_int()};
  add_type(env, "G", {Sym("a")}, {g});
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());

  auto tree = type_variance(ctx, Sym("Tree"));
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, std::vector<Variance>{Variance::Covariant});
  EXPECT_TRUE(ctx->variance_memo.contains(Sym("Forest")));  // cached by the same call
  // In `Sink`, `a` stands only to the left of an arrow, and `b` occurs in no field at all.
  EXPECT_EQ(*type_variance(ctx, Sym("Sink")), (std::vector<Variance>{Variance::Contravariant, Variance::Phantom}));
  EXPECT_EQ(*type_variance(ctx, Sym("Both")), std::vector<Variance>{Variance::Invariant});
  EXPECT_EQ(*type_variance(ctx, Sym("Boxed")), std::vector<Variance>{Variance::Invariant});
  EXPECT_EQ(*type_variance(ctx, Sym("G")), std::vector<Variance>{Variance::Invariant});
  EXPECT_FALSE(type_variance(ctx, Sym("Nope")).has_value());
  // A type that is not declared gets no answer, and that absence is not stored in the memo.
  EXPECT_FALSE(ctx->variance_memo.contains(Sym("Nope")));
  // Composition is for nesting: left of an arrow inside the left of an arrow is covariant again.
  // Joining is for several uses of one parameter, so one covariant and one contravariant use give
  // invariant.
  EXPECT_EQ(v_compose(Variance::Contravariant, Variance::Contravariant), Variance::Covariant);
  EXPECT_EQ(v_join(Variance::Covariant, Variance::Contravariant), Variance::Invariant);
}

TEST(Errors, TypeErrorAndWarnings) {
  Span s;
  s.start.line = 4;
  // Both slots are kept although they share the name `x`. With no extras given, the code falls
  // back to `E0200`.
  auto r = type_error<int>(s, "rank_n_escape", {{"x", "1"}, {"x", "2"}});
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  const Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.code, "E0200");
  EXPECT_EQ(d.slots.size(), 2u);
  EXPECT_TRUE(d.notes.empty());
  EXPECT_TRUE(d.names->assigned.empty());
  Rc<Names> supply = Names::create({"a"});
  Type_error_extras extras;
  extras.code = "E0099";
  extras.names = supply;
  Diagnostics e = type_error_list(s, "unknown_constructor", {}, extras);
  EXPECT_EQ(e[0].code, "E0099");
  // The pointers are compared because the diagnostic must share the caller's name supply; with a
  // copy, names given out later would not agree between the two.
  EXPECT_EQ(e[0].names.get(), supply.get());

  Tcx ctx = fresh_ctx();
  emit_warning(ctx, Diagnostic::make("W0001", "w1", Severity::Warning, s, {}));
  emit_warning(ctx, Diagnostic::make("W0002", "w2", Severity::Warning, s, {}));
  // Warnings are pushed at the front, so the head is the newest; `warnings_in_order` turns them
  // back into the order of emission.
  EXPECT_EQ(ctx->warnings.head().key, "w2");
  EXPECT_EQ(warnings_in_order(ctx)[0].key, "w1");
}

TEST(MessageTypes, SharedNamesSkolemsAndReservedScope) {
  Tcx ctx = fresh_ctx();
  Ity t = fresh_var(ctx, 0);
  Ity u = fresh_var(ctx, 0);
  Rc<Names> names = msg_names(ctx);
  // All three types use one name supply, so `t` gets the same letter both times and `u` the next.
  EXPECT_EQ(pp_ity_msgs(ctx, *names, {t, t, u}), (std::vector<std::string>{"a", "a", "b"}));

  Rc<Names> n2 = msg_names(ctx);
  // Both skolems come from a source variable `a` but are different types, so the second gets a
  // number to keep them apart.
  EXPECT_EQ(pp_ity_msgs(ctx, *n2, {con("$sk4$a"), con("$sk7$a")}), (std::vector<std::string>{"a", "a1"}));

  // With `a` already naming a type variable in scope, an unrelated unsolved variable must not be
  // shown as `a`, and the first free letter is `b`.
  Tcx scoped = with_type_vars(ctx, {{Sym("a"), con("$sk9$a")}});
  Rc<Names> n3 = msg_names(scoped);
  EXPECT_EQ(pp_ity_msg(scoped, *n3, fresh_var(ctx, 0)), "b");

  Rc<Names> n4 = msg_names(ctx);
  EXPECT_EQ(pp_ity_msg(ctx, *n4, Itys::comp(fresh_row_rest(ctx, 0), Itys::int_ty())), "Int");
  // A repeated label is listed once, in the order of first appearance.
  EXPECT_EQ(pp_effect_labels(ctx, Itys::extend(con("L"), Itys::extend(con("L"), Itys::extend(con("M"), Itys::empty_row())))), "L, M");
  EXPECT_EQ(pp_effect_labels(ctx, Itys::empty_row()), "");
  // The number in `e1` is not the variable's id: `t` and `u` have already taken ids 0 and 1.
  EXPECT_EQ(pp_effect_labels(ctx, fresh_row_var(ctx, 0)), "e1");
}

// A dictionary type in a message reads as the constraint it stands for, wherever it stands:
// alone, as leading parameters (a constraint list), or inside another type.
TEST(MessageTypes, DictionariesReadAsConstraints) {
  Tcx ctx = fresh_ctx();
  Ity a = fresh_var(ctx, 0);
  auto dict = [](const char* iface, Ity arg) { return Itys::dict(Sym(iface), {std::move(arg)}); };
  Rc<Names> names = msg_names(ctx);
  // The four types share one supply, so `a` means the same variable throughout. In the second, the
  // two leading dictionaries are gathered before `=>`; in the third, the dictionary is the result,
  // so it stays after the arrow.
  EXPECT_EQ(pp_ity_msgs(ctx, *names,
                        {dict("Eq", Itys::int_ty()),
                         Itys::arrow(dict("Eq", a), Itys::arrow(dict("Show", a), Itys::arrow(a, Itys::string_ty()))),
                         Itys::arrow(a, dict("Ord", Itys::app(con("Maybe"), a))),
                         Itys::app(con("List"), dict("Show", Itys::app(con("List"), a)))}),
            (std::vector<std::string>{"Eq Int", "(Eq a, Show a) => a -> String", "a -> Ord (Maybe a)",
                                      "List (Show (List a))"}));
}

TEST(Qualified, SplitAndRender) {
  CoreType a = Core::ty_var(Sym("a"));
  CoreType eq = Core::ty(Ty::Dict{Sym("Eq"), {a}});
  CoreType show = Core::ty(Ty::Dict{Sym("Show"), {a}});
  CoreType t = Core::ty_arrow(eq, Core::ty_arrow(show, Core::ty_arrow(a, Core::ty_string())));
  EXPECT_EQ(render_qualified(t), "(Eq a, Show a) => a -> String");
  // Only leading dictionary parameters are split off. Here the first parameter is `a`, so the
  // constraint list is empty and the type prints like an ordinary one.
  CoreType later = Core::ty_arrow(a, eq);
  EXPECT_EQ(split_qualified(later).first.size(), 0u);
  EXPECT_EQ(render_qualified(later), Core::pp_ty(later));
  Tcx ctx = fresh_ctx();
  ctx->declared_signatures.set(Sym("f"), DeclaredSig{"f : x -> x", {}, std::nullopt, {}});
  // The declared text is returned as written, even though it does not match the type `t` passed
  // along with it.
  EXPECT_EQ(render_declared_sig(ctx, Sym("f"), t), "f : x -> x");
}

TEST(Depth, DeepTypesWalkWithoutCrashing) {
  Tcx ctx = fresh_ctx();
  Ity t = Itys::int_ty();
  // The chain nests to the right, 10000 arrows deep, with a separate unsolved variable in each
  // parameter, so a walk using one native stack frame per level would go very deep.
  for (int i = 0; i < 10000; ++i) t = Itys::arrow(Itys::lazy(fresh_var(ctx, 2)), t);
  // Ids start at 0, so -1 matches no variable and the walk has to reach the end of the chain,
  // lowering the variables from level 2 to 0 on the way.
  EXPECT_TRUE(occurs_check(nullptr, -1, 0, t).ok());
  EXPECT_TRUE(ity_open(t));
  CoreType z = zonk(ctx, t);
  EXPECT_TRUE(std::holds_alternative<Ty::Arrow>(z->desc));
  Rc<Names> names = msg_names(ctx);
  EXPECT_FALSE(pp_ity_msg(ctx, *names, t).empty());
}

}  // namespace
}  // namespace zorv
