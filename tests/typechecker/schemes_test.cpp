// Generalisation and instantiation, written types, constructors, enclosing frames and
// the types of primitives, on hand-built inference types and contexts.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "typechecker/checking/prim_types.h"
#include "typechecker/engine/schemes.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;

// A new context numbers from 0, and one counter serves type variables, row variables and skolems
// alike. The expected dumps spell these numbers out, so adding, removing or moving a fresh_var or
// fresh_row_rest call in a test renumbers what follows it.
Tcx sch_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
Ity sch_con(const char* n) { return Itys::con(Sym(n)); }
CoreType sch_tvar(const char* n) { return Core::ty_var(Sym(n)); }
// A label may be a type variable as well as a named effect: the tests below put sch_tvar("e")
// among the labels to stand for a row variable written in label position.
CoreType sch_comp(std::vector<CoreType> labels, std::optional<Sym> tail, CoreType result) {
  return Core::ty(Ty::Comp{CoreEffectRow{std::move(labels), tail, false}, std::move(result)});
}

TEST(Generalize, IndicesFollowTheWalkOrder) {
  Tcx ctx = sch_ctx();
  Ity a = fresh_var(ctx, 1), b = fresh_var(ctx, 1), outer = fresh_var(ctx, 0);
  // Variables deeper than the given level 0 become generic, and an arrow's result is walked before
  // its argument. So b, at the far right, takes '0 and a takes '1, while outer sits at level 0
  // itself and remains the free ?2@0.
  Scheme s = generalize(ctx, 0, Itys::arrow(a, Itys::arrow(outer, b)));
  EXPECT_EQ(Ity_dump::scheme(s), "<2 vars, 0 rows, rest []> '1 -> ?2@0 -> '0");
  EXPECT_EQ(Ity_dump::type(a), "'1");  // destructive: the cell now holds its generic node

  // The ids 0 to 2 are already used, so '0 becomes ?3 and '1 becomes ?4, both at the requested
  // level 3. The free ?2@0 is shared with the scheme, not renewed.
  Ity inst = instantiate(ctx, 3, s);
  EXPECT_EQ(Ity_dump::type(inst), "?4@3 -> ?2@0 -> ?3@3");  // ids drawn in index order
}

TEST(Generalize, RestRowsVanishAloneAndStayWhenShared) {
  Tcx ctx = sch_ctx();
  // A rest row met in one place links nothing together, so generalising closes its cell to the
  // empty row instead of counting it as a quantified row. That is why the scheme has 0 rows and
  // the dump of lone itself changes.
  Irow lone = fresh_row_rest(ctx, 1);
  Scheme s = generalize(ctx, 0, Itys::arrow(Itys::int_ty(), Itys::comp(lone, Itys::int_ty())));
  EXPECT_EQ(Ity_dump::scheme(s), "<0 vars, 0 rows, rest []> Int -> Int");
  EXPECT_EQ(Ity_dump::row(lone), "{}");

  // The same rest row stands on the parameter and on the result, and closing it would lose that
  // link. It is quantified instead, and its index 1 is listed under rest so that it can be told
  // from the ordinary row at index 0.
  Irow shared = fresh_row_rest(ctx, 1);
  Irow ord = fresh_row_var(ctx, 1);
  Ity t = Itys::arrow(Itys::comp(shared, Itys::int_ty()),
                      Itys::comp(Itys::extend(sch_con("Stdout"), ord), Itys::comp(shared, Itys::char_ty())));
  Scheme s2 = generalize(ctx, 0, t);
  // The result is walked first: the Stdout row's tail is 'e0, the shared rest 'e1.
  EXPECT_EQ(Ity_dump::scheme(s2),
            "<0 vars, 2 rows, rest [1]> (Int with {| 'e1}) -> (Char with {| 'e1}) with {Stdout | 'e0}");
  // A shallow row stays.
  Irow shallow = fresh_row_rest(ctx, 0);
  // Level 0 is not deeper than the generalisation level, so this row belongs to the surroundings.
  // It is neither closed nor quantified, although it occurs once, like lone above.
  EXPECT_EQ(Ity_dump::type(generalize(ctx, 0, Itys::comp(shallow, Itys::int_ty())).body), "Int with {| ?e3:rest}");
}

TEST(Generalize, DeferredResolutionsKeepTheirVariablesFree) {
  Tcx ctx = sch_ctx();
  Ity held = fresh_var(ctx, 1), occurrence = fresh_var(ctx, 1), free = fresh_var(ctx, 1);
  Irow row = fresh_row_var(ctx, 1);
  auto pending = std::make_shared<PendingApplication>();
  // Both sides of the pending application hold type variables back: held through its argument and
  // occurrence through the type of its occurrence. The row is in the argument too, yet it is still
  // generalised to 'e0 below, so the restriction covers type variables and not this row.
  pending->args = {Itys::comp(row, held)};
  pending->occurrence = Itys::arrow(Itys::int_ty(), occurrence);
  ctx->pending_apps = ctx->pending_apps.push(pending);
  Scheme s = generalize(ctx, 0, Itys::arrow(held, Itys::arrow(free, Itys::comp(Itys::extend(sch_con("E"), row), occurrence))));
  // Only free gets an index. The two held variables keep their ids and level 1, so resolving the
  // application later can still bind them for the whole definition.
  EXPECT_EQ(Ity_dump::scheme(s), "<1 vars, 1 rows, rest []> ?0@1 -> '0 -> ?1@1 with {E | 'e0}");
  // The result reference is the variable beneath the arrow Int -> occurrence, not the arrow
  // itself, which is why the cell of occurrence is the one recognised.
  auto refs = pending_result_refs(ctx);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(is_pending_result(ctx, std::get<It::IVar>(occurrence->desc).cell));
}

TEST(Generalize, OpenBindersLevelsAndMonomorphicPath) {
  Tcx ctx = sch_ctx();
  // The three binders differ in what should decide their fate at level 1: two are deeper, at level
  // 2, and one of those is about to be tied to a list site; the third is at level 0.
  auto [held_binder, held_var] = fresh_open_binder(ctx, 2);
  auto [dropped_binder, dropped_var] = fresh_open_binder(ctx, 2);
  auto [shallow_binder, shallow_var] = fresh_open_binder(ctx, 0);
  auto site = std::make_shared<IsListSite>();
  site->ty = held_binder;
  // The site has to carry a payload as well as the binder as its type; together they make the held
  // binder survive close_binders.
  site->payload = std::make_pair(CoreTerm(), PList<LocalEvidence>());
  ctx->list_sites = ctx->list_sites.push(site);
  // Closing at level 1 drops the binder at level 2 that no site refers to. The held one and the
  // one at level 0 stay, so three entries become two.
  close_binders(ctx, 1);
  EXPECT_EQ(ctx->open_binders.size(), 2u);
  EXPECT_TRUE(open_binder(ctx, held_binder).has_value());
  EXPECT_FALSE(open_binder(ctx, dropped_binder).has_value());
  EXPECT_TRUE(open_binder(ctx, shallow_binder).has_value());

  Ity deep = fresh_var(ctx, 5), in_dict = fresh_var(ctx, 5);
  Irow r = fresh_row_rest(ctx, 5);
  Ity t = Itys::arrow(Itys::dict(Sym("Show"), {in_dict}), Itys::comp(r, deep));
  // Nothing is quantified here; levels are lowered in place instead. The variable deep goes from 5
  // to 1, but in_dict keeps level 5 because it stands inside a dictionary type.
  Scheme m = mono_at(ctx, 1, t);
  EXPECT_EQ(m.n_vars, 0);
  EXPECT_EQ(Ity_dump::type(t), "Dict Show [?4@5] -> ?3@1 with {| ?e5:rest}");
  EXPECT_EQ(Ity_dump::row(r), "{| ?e5:rest}");
  // The dump of a row variable shows its id and kind but not its level, so the lowering from 5 to
  // 1 has to be read from the cell.
  EXPECT_EQ(std::get<RUnbound>(std::get<Ir::RVar>(r->desc).cell->state).level, 1);
}

TEST(Instantiate, OpensClosedResultRowsOnly) {
  DataEnv env = Core::empty_data_env();
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  // Parameter and result share this closed row, which lets the next check tell them apart: the
  // parameter must keep {Stdout}, while the result gains a rest variable so that it can be joined
  // with further effects.
  Irow closed = Itys::extend(sch_con("Stdout"), Itys::empty_row());
  Ity act = Itys::comp(closed, sch_con("Unit"));
  // Monomorphic: the body is not copied, but the function's result row is opened.
  Ity opened = instantiate(ctx, 2, mono(Itys::arrow(act, act)));
  EXPECT_EQ(Ity_dump::type(opened), "(Unit with {Stdout}) -> Unit with {Stdout | ?e0:rest}");
  // A computation scheme keeps its closed row.
  EXPECT_EQ(instantiate(ctx, 2, mono(act)), act);
  // With one quantified variable the sole valid index is 0. Index 3 must raise an internal error
  // rather than read past the fresh variables.
  EXPECT_THROW(instantiate(ctx, 0, Scheme{1, 0, {}, Itys::gen(3), Binder_origin::written()}), InternalError);
}

// Every instance of a body with a family application gets its own family hole, however often
// the body is instantiated; a body without one is copied alone; a body holding a metavariable
// is flattened as that variable stands at each instantiation.
TEST(Instantiate, FamilyApplicationsAtEveryInstance) {
  // Elem is declared as a family of one argument, so an application of it to one type is what
  // instantiation has to turn into a hole.
  Tcx ctx = checker_test::chk_ctx_with_families(Sym("Coll"), {{Sym("Elem"), 1}});
  auto poly = [](Ity body) { return Scheme{1, 0, {}, std::move(body), Binder_origin::written()}; };
  const Ity a = Itys::gen(0);
  struct Case {
    const char* label;
    Scheme scheme;
    size_t holes_added;
  };
  // The forall case adds no hole: its argument b is bound inside the type, so the application is
  // left in place until the forall is opened.
  const std::vector<Case> cases = {
      {"a -> Elem a", poly(Itys::arrow(a, Itys::app(sch_con("Elem"), a))), 1},
      {"List a -> Int", poly(Itys::arrow(Itys::app(sch_con("List"), a), Itys::int_ty())), 0},
      {"under a forall", poly(Itys::forall({Sym("b")}, Itys::app(sch_con("Elem"), sch_con("b")))), 0},
  };
  // The second round instantiates the same scheme again. An answer remembered from the first must
  // not make the second instance reuse its hole or skip creating one.
  for (const Case& c : cases)
    for (int round = 0; round < 2; ++round) {
      const size_t before = ctx->family_holes.size();
      (void)instantiate(ctx, 1, c.scheme);
      EXPECT_EQ(ctx->family_holes.size() - before, c.holes_added) << c.label << ", round " << round;
    }
  const Ity v = fresh_var(ctx, 0);
  const Scheme open = mono(Itys::arrow(v, Itys::int_ty()));
  size_t before = ctx->family_holes.size();
  (void)instantiate(ctx, 1, open);
  EXPECT_EQ(ctx->family_holes.size(), before);
  // The link is written straight into the cell, without unify, so the scheme object stays the same
  // while the meaning of its body changes from v -> Int to Elem Int -> Int. An earlier finding
  // that the body has no family application would now be stale.
  std::get<It::IVar>(v->desc).cell->set(Link{Itys::app(sch_con("Elem"), Itys::int_ty())});
  Ity flat = instantiate(ctx, 1, open);
  EXPECT_EQ(ctx->family_holes.size(), before + 1);
  // The parameter is now the variable standing for the hole's result, not the application Elem
  // Int.
  EXPECT_TRUE(std::holds_alternative<It::IVar>(deref(std::get<It::IArrow>(flat->desc).arg)->desc));
}

TEST(WrittenTypes, ConversionRowGroupsAndScopes) {
  Tcx ctx = sch_ctx();
  // forall a. a -> b: the bound a stays a rigid name even when a is in the environment.
  CoreType fa = Core::ty(Ty::Forall{{Sym("a")}, Core::ty_arrow(sch_tvar("a"), sch_tvar("b"))});
  // The parameter a is bound by the forall and is left out. In the conversion that follows, the
  // entry a = Int is likewise ignored inside the forall, and only b is replaced, by Char.
  EXPECT_EQ(free_tvars(fa), std::vector<Sym>{Sym("b")});
  EXPECT_EQ(Ity_dump::type(core_ty_to_ity_with_vars({{Sym("a"), Itys::int_ty()}, {Sym("b"), Itys::char_ty()}}, {}, fa)),
            "forall a. a -> Char");
  // Labels [Var e] tail r, result with tail s: [e, s, r].
  CoreType inner = sch_comp({}, Sym("s"), Core::ty_int());
  CoreType rows = sch_comp({sch_tvar("e")}, Sym("r"), inner);
  EXPECT_EQ(free_row_vars(rows), (std::vector<Sym>{Sym("e"), Sym("s"), Sym("r")}));
  // Names written in the same row describe one unknown row, so e in label position and the tail r
  // fall into one group, while s, from the inner row, forms its own.
  EXPECT_EQ(row_var_groups({}, rows), (RowGroups{{Sym("s")}, {Sym("e"), Sym("r")}}));
  // Three names get entries but only two variables are drawn, one for each group: s maps to ?e0,
  // and e and r both map to ?e1. The outer row therefore prints as its tail alone.
  RowVarEnv env = fresh_row_env(ctx, 0, {}, rows);
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(Ity_dump::type(core_ty_to_ity_with_vars({}, env, rows)), "(Int with {| ?e0:ordinary}) with {| ?e1:ordinary}");
  // A tail without an entry is dropped: the row is closed.
  EXPECT_EQ(Ity_dump::type(core_ty_to_ity_with_vars({}, {}, sch_comp({Core::ty_named(Sym("IO"))}, Sym("z"), Core::ty_int()))),
            "Int with {IO}");

  // A scoped type variable and row keep their scoped values; the others are fresh.
  Irow scoped_row = fresh_row_var(ctx, 0);
  Tcx scoped = with_type_vars(ctx, {{Sym("a"), sch_con("$sk9$a")}}, {{Sym("e"), scoped_row}});
  // The name f has no scoped value, but it shares a row with e and so takes the scoped ?e2 too.
  // Only c draws a new variable, ?3, at the requested level 1.
  CoreType sig = Core::ty_arrow(sch_tvar("a"), sch_comp({sch_tvar("e")}, Sym("f"), sch_tvar("c")));
  EXPECT_EQ(Ity_dump::type(core_ty_to_ity(scoped, 1, sig)), "$sk9$a -> ?3@1 with {| ?e2:ordinary}");
}

// A nested literal's types: each level a linked cell reached again by the next type. Past a
// handful of cells the walks keep their seen cells in a set; answers and order must not move.
TEST(WrittenTypes, SharedChainsAnsweredOnce) {
  Tcx ctx = sch_ctx();
  std::vector<Ity> metas, levels;
  Ity inner = Itys::int_ty();
  // Each pass links level k to List (meta k -> inner), then names that level twice in the next
  // inner. Walked without remembering cells, level 0 would be reached 2^40 times, so a lost
  // seen-check shows as a test that does not finish.
  for (int k = 0; k < 40; ++k) {
    metas.push_back(fresh_var(ctx, 0));
    Ity level = fresh_var(ctx, 0);
    std::get<It::IVar>(level->desc).cell->set(Link{Itys::app(sch_con("List"), Itys::arrow(metas.back(), inner))});
    levels.push_back(level);
    inner = Itys::arrow(level, level);  // each level reached twice from the next
  }
  // The walk meets the outermost meta first, and the list comes back in reverse order of first
  // occurrence, so index k is the meta made in pass k.
  std::vector<TypeCell> found = free_metas(inner);
  ASSERT_EQ(found.size(), 40u);
  for (size_t k = 0; k < 40; ++k) EXPECT_EQ(found[k], std::get<It::IVar>(metas[k]->desc).cell) << k;
  // Ids keep the order of first occurrence, unlike free_metas. Starting from levels[3], the first
  // one met is its own meta 3; metas 0 to 3 are met again under inner without being repeated,
  // which leaves 40.
  OrderedSet<int> ids = free_meta_ids({levels[3], inner});
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.at_index(0).first, std::get<Unbound>(std::get<It::IVar>(metas[3]->desc).cell->state).id);

  // Binding the even metas makes level 0 ground, as it becomes List (Int -> Int). Level 1 still
  // holds its unbound meta, and so do the levels above it through nesting, even those whose own
  // meta is bound.
  for (int k = 0; k < 40; k += 2) std::get<It::IVar>(metas[size_t(k)]->desc).cell->set(Link{Itys::int_ty()});
  Ground_answers known;
  // One table of answers is carried from the innermost level outwards, and each answer must equal
  // the one computed without it.
  for (size_t k = 0; k < 40; ++k) EXPECT_EQ(ity_ground(levels[k], known), ity_ground(levels[k])) << k;
  EXPECT_TRUE(ity_ground(levels[0], known));
  EXPECT_FALSE(ity_ground(levels[1], known));
}

TEST(WrittenTypes, FreeMetasSkolemsAndForalls) {
  Tcx ctx = sch_ctx();
  // The variable a occurs twice and is listed once; solved is linked to Int and adds nothing. The
  // first occurrences are a, then b, so the result is b, then a.
  Ity a = fresh_var(ctx, 0), b = fresh_var(ctx, 0), solved = fresh_var(ctx, 0);
  std::get<It::IVar>(solved->desc).cell->set(Link{Itys::int_ty()});
  auto metas = free_metas(Itys::arrow(a, Itys::app(b, Itys::arrow(a, solved))));
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0], std::get<It::IVar>(b->desc).cell);  // reverse order of first occurrence
  EXPECT_TRUE(free_metas(solved).empty());
  CoreType sk = Core::ty_arrow(Core::ty_named(Sym("$sk1$a")), Core::ty_app(Core::ty_named(Sym("$sk2")), Core::ty_named(Sym("$sk1$a"))));
  // Skolems are recognised among named types and follow the same rule as metas: reversed first
  // occurrence, with the second $sk1$a ignored.
  EXPECT_EQ(skolem_names_in(sk), (std::vector<Sym>{Sym("$sk2"), Sym("$sk1$a")}));

  Ity nested = Itys::forall({Sym("x")}, Itys::forall({Sym("y")}, Itys::arrow(sch_con("x"), sch_con("y"))));
  // Instantiation looks beneath Lazy and opens both nested foralls in one call, giving x and y the
  // variables ?3 and ?4.
  EXPECT_EQ(Ity_dump::type(inst_rho(ctx, 2, Itys::lazy(nested))), "Lazy (?3@2 -> ?4@2)");
  // A forall reached through a linked cell is not opened: skolemise_forall looks at the node it is
  // given, so a caller that wants the link followed must dereference first.
  Ity linked = Itys::var(Itys::link_cell(nested));
  EXPECT_TRUE(skolemise_forall(ctx, linked).first.empty());
  // Only the outer forall is opened. The name carries the next number of the shared counter, 5,
  // and the binder's own name x; the inner forall y is left for another call.
  auto [names, body] = skolemise_forall(ctx, nested);
  EXPECT_EQ(names, std::vector<Sym>{Sym("$sk5$x")});
  EXPECT_EQ(Ity_dump::type(body), "forall y. $sk5$x -> y");

  // Frozen: no cell anywhere, bound or not, in types or rows.
  Ity io = sch_con("IO");
  for (const auto& [type, frozen] : std::vector<std::pair<Ity, bool>>{
           {Itys::arrow(Itys::gen(0), Itys::app(sch_con("List"), Itys::int_ty())), true},
           {Itys::comp(Itys::extend(io, Itys::rgen(1)), Itys::gen(0)), true},
           {Itys::arrow(Itys::int_ty(), solved), false},
           {Itys::app(sch_con("List"), a), false},
           {Itys::comp(Itys::extend(io, fresh_row_var(ctx, 0)), Itys::int_ty()), false},
           {Itys::comp(Itys::extend(Itys::app(io, b), Itys::empty_row()), Itys::int_ty()), false},
       })
    EXPECT_EQ(ity_frozen(type), frozen) << Ity_dump::type(type);
}

// The types whose parts are each a base type or a variable alone are answered without the
// walk; wrapped in Lazy, the same types are walked. Both must give the same cells in the same
// order, also after cells already in the list (which are kept, repeated or not).
TEST(WrittenTypes, FreeMetasOfShallowTypesAsTheWalkGivesThem) {
  Tcx ctx = sch_ctx();
  Ity a = fresh_var(ctx, 0), b = fresh_var(ctx, 0), c = fresh_var(ctx, 0);
  // These cells are already linked, to a variable, to a base type and to an application. The short
  // path has to follow the links to b and Int, and to notice that the last one hides a further
  // type inside.
  Ity to_b = Itys::var(Itys::link_cell(b));
  Ity to_int = Itys::var(Itys::link_cell(Itys::int_ty()));
  Ity to_app = Itys::var(Itys::link_cell(Itys::app(sch_con("List"), c)));
  Ity list = sch_con("List");
  const std::vector<Ity> types{
      Itys::dict(Sym("Num"), {a, Itys::int_ty(), b, a}),
      Itys::dict(Sym("Eq"), {to_b, b, to_int, c}),
      Itys::dict(Sym("Eq"), {}),
      Itys::dict(Sym("Eq"), {a, to_app, b}),  // a part with something inside: the walk
      Itys::app(a, a),
      Itys::app(list, to_b),
      Itys::app(to_b, Itys::app(list, c)),
      Itys::arrow(a, to_int),
      Itys::arrow(to_b, a),
      Itys::arrow(Itys::string_ty(), Itys::arrow(c, b)),
      Itys::var(Itys::link_cell(Itys::dict(Sym("Ord"), {c, a}))),
      to_b,
      to_int,
  };
  for (const Ity& t : types) {
    EXPECT_EQ(free_metas(t), free_metas(Itys::lazy(t))) << Ity_dump::type(t);
    // The list starts with the cell of a, which several of the types contain as well. Both routes
    // must treat that earlier entry alike, whether or not they add the cell again.
    std::vector<TypeCell> shallow{std::get<It::IVar>(a->desc).cell};
    std::vector<TypeCell> walked = shallow;
    append_free_metas(t, shallow);
    append_free_metas(Itys::lazy(t), walked);
    EXPECT_EQ(shallow, walked) << Ity_dump::type(t);
  }
  // The loop compares two routes with each other and would miss a mistake they share, so this
  // fixes one answer outright: a, Int, b, a yields b, then a.
  std::vector<TypeCell> both = free_metas(types[0]);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], std::get<It::IVar>(b->desc).cell);  // reverse order of first occurrence
}

TEST(Constructors, PatternAndConstructionModes) {
  Tcx ctx = sch_ctx();
  ConstructorInfo con;
  con.type_name = Sym("Box");
  con.type_params = {Sym("a")};
  con.existentials = {Sym("x")};
  con.constraints = {Core::ty(Ty::Dict{Sym("Show"), {sch_tvar("x")}})};
  CoreType action = Core::ty_arrow(Core::ty_named(Sym("Unit")), sch_comp({}, Sym("e"), Core::ty_named(Sym("Unit"))));
  con.fields = {sch_tvar("a"), sch_tvar("x"), action, action};
  con.result_args = {sch_tvar("a")};
  // In pattern mode the parameter a is flexible (?0) and the existential x is rigid ($sk1), since
  // a match may not choose the hidden type. The constraint comes first, as a dictionary field. The
  // two actions both name the row e, yet each field gets its own row variable.
  auto [pf, pr] = instantiate_con(true, ctx, 1, con);
  std::vector<std::string> dumped;
  for (const Ity& f : pf) dumped.push_back(Ity_dump::type(f));
  EXPECT_EQ(dumped, (std::vector<std::string>{"Dict Show [$sk1]", "?0@1", "$sk1", "Unit -> Unit with {| ?e2:ordinary}",
                                              "Unit -> Unit with {| ?e3:ordinary}"}));
  EXPECT_EQ(Ity_dump::type(pr), "Box ?0@1");
  // Construction turns the roles round: the existential is now a fresh variable, ?5, and each
  // field's row is a rigid label of its own. Index 0 is the dictionary, so x is at index 2 and the
  // actions are at 3 and 4.
  auto [cf, cr] = instantiate_con(false, ctx, 1, con);
  EXPECT_EQ(Ity_dump::type(cf[2]), "?5@1");
  EXPECT_EQ(Ity_dump::type(cf[3]), "Unit -> Unit with {$sk6$e}");
  EXPECT_EQ(Ity_dump::type(cf[4]), "Unit -> Unit with {$sk7$e}");
  EXPECT_EQ(Ity_dump::type(cr), "Box ?4@1");
  // An explicit result type wins over the owner applied to its parameters.
  con.result_args = {Core::ty_int()};
  EXPECT_EQ(Ity_dump::type(instantiate_con(false, ctx, 0, con).second), "Box Int");

  // A dictionary gets a made-up head built from its interface name, Lazy is looked through to the
  // type inside, and an unbound variable has no head.
  EXPECT_EQ(type_head(Itys::dict(Sym("Show"), {Itys::int_ty()})), std::optional<Sym>(Sym("$Dict_Show")));
  EXPECT_EQ(type_head(Itys::lazy(Itys::app(sch_con("List"), Itys::int_ty()))), std::optional<Sym>(Sym("List")));
  EXPECT_FALSE(type_head(fresh_var(ctx, 0)).has_value());
}

TEST(Enclosing, FramesSitesAndCopies) {
  Tcx ctx = sch_ctx();
  EXPECT_FALSE(current_enclosing_row(ctx).has_value());
  EXPECT_FALSE(current_in_definition(ctx));
  Span sp{Sym("f"), {0, 1, 1}, {4, 1, 5}};
  // No frame is open yet, so the site records no row. The later site uses the same span, which
  // lets the marking step below meet both.
  register_islist_site(std::nullopt, ctx, sp, Itys::int_ty(), true);
  EXPECT_FALSE(ctx->list_sites.head()->site_row.has_value());
  Irow row = Itys::extend(sch_con("Stdout"), Itys::empty_row());
  with_definition_barrier(ctx, std::nullopt, [&] {
    EXPECT_TRUE(current_in_definition(ctx));
    // The inner barrier hides the outer one: a barrier with a row is not a definition, even inside
    // a barrier that is. The site registered here captures that row.
    with_definition_barrier(ctx, row, [&] {
      EXPECT_FALSE(current_in_definition(ctx));
      EXPECT_EQ(*current_enclosing_row(ctx), row);
      register_islist_site(std::nullopt, ctx, sp, Itys::char_ty(), false);
    });
    return 0;
  });
  // The frame must be taken down when the body throws as well; otherwise later sites would pick up
  // a row that no longer encloses them.
  EXPECT_THROW(with_enclosing_row(ctx, row, [&]() -> int { throw InternalError("x"); }), InternalError);
  EXPECT_EQ(ctx->enclosing_frame, nullptr);
  mark_islist_stmt_bare(ctx, sp);
  // The list is pushed at its head, so index 0 is the site registered last, with the row, and
  // index 1 is the first one.
  auto sites = ctx->list_sites.to_vector();
  EXPECT_FALSE(sites[0]->bare);  // registered with may_be_statement false
  EXPECT_TRUE(sites[1]->bare);
  EXPECT_EQ(*sites[0]->site_row, row);
  EXPECT_EQ(declared_row_of(Itys::comp(row, Itys::int_ty())), std::optional<Irow>(row));
}

TEST(PrimTypes, Table) {
  struct Case {
    CorePrim prim;
    const char* params;
    const char* result;
  };
  auto sys = [](const char* n) { return CorePrim(Prim::Sys{Sym(n), 0}); };
  // The last rows show that names are matched by case: readFile takes a String and has {FileRead},
  // whereas ReadFile gives the same parameterless action as exit and pure. In the fixed-width rows
  // the flag picks Int16 or Word8, and the shift count stays a plain Int.
  std::vector<Case> cases = {
      {Core::prim(Prim::Op::Z), "", "Nat"},
      {Core::prim(Prim::Op::toNat), "Int", "Maybe Nat"},
      {Prim::FixShl{true, 16}, "Int16, Int", "Int16"},
      {Prim::Val{false, 8}, "Word8", "Int"},
      {Core::prim(Prim::Op::renderScene), "Bool, Unit",
       "Unit with {Stdin, Stdout, Stderr, FileRead, FileWrite, Clock, Process, Env}"},
      {Core::prim(Prim::Op::printLine), "String", "Unit with {Stdout}"},
      {Core::prim(Prim::Op::runMut), "", "Unit"},
      {sys("hClose"), "Int", "Unit with {FileRead, FileWrite}"},
      {sys("hPutStr"), "Int, String", "Result String Unit with {FileRead, FileWrite}"},
      {sys("runProcess"), "String, List String", "Pair String (Pair String Int) with {Process}"},
      {sys("exit"), "", "Unit with {FileRead, FileWrite}"},
      {sys("pure"), "", "Unit with {FileRead, FileWrite}"},
      {sys("ReadFile"), "", "Unit with {FileRead, FileWrite}"},
      {sys("readFile"), "String", "Result String String with {FileRead}"},
  };
  for (const Case& c : cases) {
    auto [params, result] = prim_type(c.prim);
    // The parameters are joined with commas, so an empty string in the table means that the
    // primitive takes none.
    std::string ps;
    for (const Ity& p : params) ps += (ps.empty() ? "" : ", ") + Ity_dump::type(p);
    EXPECT_EQ(ps, c.params) << Core::prim_name(c.prim);
    EXPECT_EQ(Ity_dump::type(result), c.result) << Core::prim_name(c.prim);
  }
}

TEST(PrimTypes, EffectDeclarationRequired) {
  Tcx ctx = sch_ctx();
  Span sp{Sym("f"), {10, 2, 1}, {13, 2, 4}};
  Ity io = stdout_comp(sch_con("Unit"));
  EXPECT_TRUE(require_effect_decl(ctx, 0, Sym("main"), sp, io).ok());  // setting off
  ctx->require_effect_annotations = true;
  // Each accepted call changes one thing from the refused one at the end: here level 1 instead of
  // 0, then a type that is no computation, then a row with a variable but no named effect.
  EXPECT_TRUE(require_effect_decl(ctx, 1, Sym("main"), sp, io).ok());
  EXPECT_TRUE(require_effect_decl(ctx, 0, Sym("main"), sp, sch_con("Unit")).ok());
  EXPECT_TRUE(require_effect_decl(ctx, 0, Sym("main"), sp, Itys::comp(fresh_row_var(ctx, 0), sch_con("Unit"))).ok());
  auto r = require_effect_decl(ctx, 0, Sym("main"), sp, io);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Ity_dump::diagnostic(r.error()[0]), "E0200 effect_annotation_required 2:1\n  name = main\n  effect = Stdout\n");
}

}  // namespace
}  // namespace zorv
