// The checker's last steps on hand-typed Core: stamping, numeric defaulting, the launched
// row, joined nodes, array literals and the laziness coercion.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/core_children.h"
#include "core/core_dump.h"
#include "core/self_read.h"
#include "inference_types/ity_dump.h"
#include "typechecker/checking/checker.h"
#include "typechecker/finishing/tc_final.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv {
namespace {

using namespace Typechecker;

Tcx final_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
CoreTerm typed(CoreKind k, std::optional<CoreType> t) {
  CoreTerm n = Core::mk(std::move(k));
  n->node_type = std::move(t);
  return n;
}
CoreType int_t() { return Core::ty_int(); }
CoreType lazy_int() { return Core::ty_lazy(Core::ty_int()); }
CoreTerm var(const char* n, std::optional<CoreType> t) { return typed(Kind::Var{Sym(n)}, std::move(t)); }
std::string dump(const CoreTerm& t) { return Core_dump::dump(t, {false, 1000}); }

// ---- laziness coercion ---------------------------------------------------------------------

TEST(LazinessCoercion, PositionsGetTheirMode) {
  struct Case {
    const char* what;
    CoreTerm term;
    std::string expected;
  };
  CoreType lazy_fn = Core::ty_arrow(lazy_int(), int_t());
  auto app = [&](CoreTerm arg) { return typed(Kind::App{var("f", lazy_fn), std::move(arg)}, int_t()); };
  CoreTerm lam = typed(Kind::Lam{Core::written(Sym("y")), std::nullopt, var("y", int_t())},
                       Core::ty_arrow(int_t(), int_t()));
  std::vector<Case> cases = {
      {"a lazy variable for a lazy parameter is shared", app(var("x", lazy_int())), "(App (Var f :type (TArrow (TLazy Int) Int)) (Var x :type (TLazy Int)) :type Int)"},
      {"a strict argument for a lazy parameter is delayed", app(typed(Kind::IntLit{Big_int(1)}, int_t())),
       "(App (Var f :type (TArrow (TLazy Int) Int)) (Delay (IntLit 1 :type Int) :type (TLazy Int)) :type Int)"},
      {"a lazy value in a primitive argument is forced",
       typed(Kind::Prim{Core::prim(Prim::Op::negate), {var("x", lazy_int())}}, int_t()),
       "(Prim negate (Force (Var x :type (TLazy Int)) :type Int) :type Int)"},
      {"a case whose first arm does not inspect leaves its scrutinee alone",
       typed(Kind::Case{var("x", lazy_int()),
                        {CaseArm{Core::mk_pat(Pat::Wild{}), typed(Kind::IntLit{Big_int(0)}, int_t())},
                         CaseArm{Core::mk_pat(Pat::IntLit{Big_int(1)}), typed(Kind::IntLit{Big_int(2)}, int_t())}},
                        CaseOrigin::Written},
             int_t()),
       ""},
      {"an annotated term is demanded", typed(Kind::Annot{var("x", lazy_int()), int_t()}, int_t()),
       "(Annot (Force (Var x :type (TLazy Int)) :type Int) Int :type Int)"},
  };
  for (Case& c : cases) {
    Tcx ctx = final_ctx();
    std::string before = dump(c.term);
    coerce_laziness(ctx, c.term, false);
    EXPECT_EQ(dump(c.term), c.expected.empty() ? before : c.expected) << c.what;
  }
  // The delayed node is typed Lazy.
  CoreTerm one = typed(Kind::IntLit{Big_int(1)}, int_t());
  CoreTerm call = app(one);
  coerce_laziness(final_ctx(), call, false);
  ASSERT_TRUE(one->node_type);
  EXPECT_EQ(Core::pp_ty(*one->node_type), "Lazy Int");
}

TEST(LazinessCoercion, LazyParameterReadsAndLint) {
  // \y -> negate y, with y : Lazy Int: the read takes the parameter's type and is forced.
  CoreTerm body = typed(Kind::Prim{Core::prim(Prim::Op::negate), {var("y", int_t())}}, int_t());
  CoreTerm lam =
      typed(Kind::Lam{Core::written(Sym("y")), std::nullopt, body}, Core::ty_arrow(lazy_int(), int_t()));
  coerce_laziness(final_ctx(), lam, false);
  EXPECT_EQ(dump(lam), "(Lam y #none (Prim negate (Force (Var y :type (TLazy Int)) :type Int) :type Int) :type (TArrow (TLazy Int) Int))");

  // Under the lint, an application whose function has no type is a typer bug.
  CoreTerm untyped = typed(Kind::App{var("g", std::nullopt), typed(Kind::IntLit{Big_int(1)}, int_t())}, int_t());
  EXPECT_THROW(coerce_laziness(final_ctx(), untyped, true), InternalError);
  CoreTerm untyped2 = typed(Kind::App{var("g", std::nullopt), typed(Kind::IntLit{Big_int(1)}, int_t())}, int_t());
  EXPECT_NO_THROW(coerce_laziness(final_ctx(), untyped2, false));
}

// ---- stamping ----------------------------------------------------------------------------------

TEST(Stamping, KnownNamesHolesAndLazyParameters) {
  Tcx ctx = final_ctx();
  CoreTerm known = Core::mk(Kind::Known{Known_names::all().front()});
  std::string name(Known_names::name(Known_names::all().front()));
  CoreTerm copy = Core::mk(Kind::Known{Known_names::all().front()});
  Core::each_node(known, [&](const CoreTerm& t) { write_known_ref(ctx, t); });
  EXPECT_EQ(std::get<Kind::Var>(known->kind).name.str(), "Prelude." + name);
  ctx->checking_prelude = true;
  Core::each_node(copy, [&](const CoreTerm& t) { write_known_ref(ctx, t); });
  EXPECT_EQ(std::get<Kind::Var>(copy->kind).name.str(), name);

  // Only a direct argument of a Prelude head escapes.
  CoreTerm direct = Core::mk(Kind::DictHole{7});
  CoreTerm nested = Core::mk(Kind::DictHole{8});
  CoreTerm inner = Core::mk(Kind::App{Core::mk(Kind::Var{Sym("g")}), nested});
  CoreTerm prog = Core::mk(Kind::App{Core::mk(Kind::App{Core::mk(Kind::Var{Sym("Prelude.show")}), direct}), inner});
  std::unordered_set<int64_t> escaping;
  Core::each_node(prog, [&](const CoreTerm& t) { note_escaping_hole(escaping, t); });
  EXPECT_EQ(escaping, (std::unordered_set<int64_t>{7}));

  CoreTerm lam = typed(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("x", lazy_int())},
                       Core::ty_arrow(lazy_int(), int_t()));
  stamp_lazy_param(lam);
  ASSERT_TRUE(std::get<Kind::Lam>(lam->kind).type);
  EXPECT_EQ(Core::pp_ty(*std::get<Kind::Lam>(lam->kind).type), "Lazy Int");
  CoreTerm strict = typed(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("x", int_t())},
                          Core::ty_arrow(int_t(), int_t()));
  stamp_lazy_param(strict);
  EXPECT_FALSE(std::get<Kind::Lam>(strict->kind).type);
}

TEST(Stamping, JoinedRowsAreUnited) {
  Tcx ctx = final_ctx();
  auto comp = [](std::vector<const char*> labels) {
    CoreEffectRow row;
    for (const char* l : labels) row.labels.push_back(Core::ty_named(Sym(l)));
    return Core::ty(Ty::Comp{row, Core::ty_int()});
  };
  CoreTerm a = typed(Kind::Var{Sym("a")}, comp({"A"}));
  CoreTerm b = typed(Kind::Var{Sym("b")}, comp({"B", "A"}));
  CoreTerm node = Core::mk(Kind::Var{Sym("join")});
  Ity expected = Itys::comp(fresh_row_var(ctx, 0), Itys::int_ty());
  ctx->joined_nodes = ctx->joined_nodes.push(JoinedNode{node, expected, {a, b}, {}});
  Zonk_memo memo;
  drain_joined(ctx, memo);
  ASSERT_TRUE(node->node_type);
  EXPECT_EQ(Core::pp_ty(*node->node_type), Core::pp_ty(comp({"A", "B"})));
}

TEST(Stamping, RecordsGoInMemoryOrderAndTheLastTypeStays) {
  // Nodes recorded in an order unrelated to their addresses, some twice.
  std::vector<CoreTerm> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(Core::mk(Kind::IntLit{Big_int(i)}));
  InferredLog recorded;
  for (int i = 0; i < 40; ++i) recorded.push_back({nodes[size_t(i * 7 % 40)], Itys::int_ty()});
  for (int i = 0; i < 40; i += 5) recorded.push_back({nodes[size_t(i)], Itys::string_ty()});
  std::vector<uint32_t> order = tc_stamp_detail::in_memory_order(recorded);
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
  std::vector<size_t> place(order.size());
  for (size_t k = 0; k < order.size(); ++k) place[order[k]] = k;
  for (size_t i = 0; i < recorded.size(); ++i)
    for (size_t j = i + 1; j < recorded.size(); ++j)
      if (recorded[i].node == recorded[j].node) {
        EXPECT_LT(place[i], place[j]) << "a node's records swapped";
      }

  Tcx ctx = final_ctx();
  ctx->inferred_nodes = recorded;
  stamp_types(ctx);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(Core::pp_ty(*nodes[size_t(i)]->node_type), i % 5 == 0 ? "String" : "Int") << i;
}

TEST(Stamping, MemosNoteNothingOnceTheirNumbersRunOut) {
  // A memo numbered 1 notes a cell and is gone; once the numbers run out, a later memo must not
  // take that stale entry (a type since freed) for its own, as a count that wrapped would.
  Tcx ctx = final_ctx();
  Ity v = fresh_var(ctx, 0);
  std::get<It::IVar>(v->desc).cell->set(Link{Itys::int_ty()});
  const TypeCellNode& cell = *std::get<It::IVar>(v->desc).cell;
  const uint32_t before = Zonk_memo::set_last_number(0);
  {
    Zonk_memo first;
    EXPECT_EQ(Core::pp_ty(zonk_stamped(first, ctx, v)), "Int");
    EXPECT_NE(first.find(cell), nullptr);
  }
  Zonk_memo::set_last_number(UINT32_MAX - 1);
  {
    Zonk_memo last;  // takes the last number
    EXPECT_EQ(last.find(cell), nullptr);
    Zonk_memo none;  // none left
    EXPECT_EQ(none.find(cell), nullptr);
    EXPECT_EQ(Core::pp_ty(zonk_stamped(none, ctx, v)), "Int");
    EXPECT_EQ(none.find(cell), nullptr);
  }
  Zonk_memo::set_last_number(before);
}

TEST(Stamping, TypesOfOneShapeAreOneNodeForTheWholeCheck) {
  // Each top-level group converts its closed types with a memo of its own, and the stamping
  // with another: `Int -> Int`, `Num Int` and `Lazy Int` are still built once for the whole
  // check, not once per definition.
  Tcx ctx = final_ctx();
  auto fn = [] { return Itys::arrow(Itys::int_ty(), Itys::int_ty()); };
  auto dict = [] { return Itys::dict(Sym("Num"), {Itys::int_ty()}); };
  auto lazy = [] { return Itys::lazy(Itys::int_ty()); };
  std::vector<CoreTerm> nodes;
  auto record = [&](Ity t) {
    nodes.push_back(Core::mk(Kind::IntLit{Big_int(0)}));
    ctx->inferred_nodes.push_back({nodes.back(), std::move(t)});
  };
  for (int group = 0; group < 2; ++group) {
    record(fn());
    record(dict());
    record(lazy());
    convert_closed_types(ctx);
  }
  Ity later = fresh_var(ctx, 0);  // still open when its group is done
  record(later);
  convert_closed_types(ctx);
  std::get<It::IVar>(later->desc).cell->set(Link{fn()});
  stamp_types(ctx);
  auto node_of = [&](size_t i) { return (*nodes[i]->node_type).get(); };
  EXPECT_EQ(Core::pp_ty(*nodes[0]->node_type), "Int -> Int");
  EXPECT_EQ(node_of(0), node_of(3));
  EXPECT_EQ(node_of(0), node_of(6)) << "the stamping builds a new Int -> Int";
  EXPECT_EQ(node_of(1), node_of(4));
  EXPECT_EQ(node_of(2), node_of(5));
  EXPECT_EQ(ctx->zonk_shares, nullptr) << "the shared types are held past the stamping";
}

TEST(Stamping, StampedZonkAgreesWithTheZonkThenTheDemotion) {
  // The stamped zonk builds named and dictionary types once per name and per arguments
  // (small dictionaries from arguments kept on the stack, larger ones from a vector); its
  // answers must be the plain zonk's with the signatures' skolems shown as written.
  Tcx ctx = final_ctx();
  Ity solved = fresh_var(ctx, 0);
  std::get<It::IVar>(solved->desc).cell->set(Link{Itys::con(Sym("$sk7$a"))});
  auto con = [](const char* n) { return Itys::con(Sym(n)); };
  auto many = [&](size_t n) {
    std::vector<Ity> args;
    for (size_t i = 0; i < n; ++i) args.push_back(i % 2 ? solved : con("Bool"));
    return Itys::dict(Sym("Wide"), std::move(args));
  };
  const std::vector<Ity> types = {
      con("Bool"),
      con("$sk7$a"),
      con("$sk8"),  // an existential skolem keeps its name
      Itys::arrow(solved, Itys::arrow(con("$sk7$a"), con("Bool"))),
      Itys::dict(Sym("Num"), {solved}),
      Itys::dict(Sym("Eq"), {}),
      many(2),
      many(4),
      many(5),
      Itys::arrow(many(6), many(6)),
  };
  Zonk_memo memo(check_zonk_shares(ctx));
  std::vector<CoreType> stamped;
  for (const Ity& t : types) {
    stamped.push_back(zonk_stamped(memo, ctx, t));
    EXPECT_EQ(Core::pp_ty(stamped.back()), Core::pp_ty(demote_named_skolems(zonk(ctx, t)))) << Ity_dump::type(t);
  }
  for (size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(zonk_stamped(memo, ctx, types[i]).get(), stamped[i].get()) << "built again: " << Ity_dump::type(types[i]);
  const auto* fn = std::get_if<Ty::Arrow>(&stamped.back()->desc);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->arg.get(), fn->result.get());
}

TEST(Stamping, ClosedNodesAreNotedInTheNodeUnderTheirMemoOnly) {
  // Converting a group's types ahead notes each function, application or dictionary type
  // found closed in its node. One found open is converted again once its variable is solved,
  // and a node noted under one memo answers nothing to the next one, whose cells may have
  // moved on since.
  Tcx ctx = final_ctx();
  Ity a = fresh_var(ctx, 0);
  TypeCellNode& cell = *std::get<It::IVar>(a->desc).cell;
  Ity fn = Itys::arrow(a, Itys::int_ty());
  Ity list = Itys::app(Itys::con(Sym("List")), fn);
  Ity dict = Itys::dict(Sym("Show"), {list});
  {
    Zonk_memo memo(check_zonk_shares(ctx));
    EXPECT_FALSE(zonk_stamped_closed(memo, ctx, dict).has_value());
    EXPECT_EQ(memo.find_closed(*fn), nullptr);
    EXPECT_EQ(memo.find_closed(*dict), nullptr);
    cell.set(Link{Itys::int_ty()});
    std::optional<CoreType> closed = zonk_stamped_closed(memo, ctx, dict);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(Core::pp_ty(*closed), "$Dict_Show (List (Int -> Int))");
    for (const Ity& t : {fn, list, dict}) EXPECT_NE(memo.find_closed(*t), nullptr) << Ity_dump::type(t);
    EXPECT_EQ(zonk_stamped_closed(memo, ctx, list)->get(), memo.find_closed(*list));
    EXPECT_EQ(zonk_stamped_closed(memo, ctx, dict)->get(), closed->get());
  }
  cell.set(Link{Itys::con(Sym("Bool"))});
  Zonk_memo next(check_zonk_shares(ctx));
  EXPECT_EQ(next.find_closed(*dict), nullptr);
  std::optional<CoreType> again = zonk_stamped_closed(next, ctx, dict);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Core::pp_ty(*again), "$Dict_Show (List (Bool -> Int))");
}

TEST(Stamping, ClosedTypesConvertedAheadKeepTheOrderOfTheRecords) {
  // A group records closed and open types; the open variable is bound after the group, as
  // defaulting would; a node recorded twice still gets its last type, whichever of its
  // records was converted ahead.
  Tcx ctx = final_ctx();
  CoreTerm a = Core::mk(Kind::IntLit{Big_int(1)}), b = Core::mk(Kind::IntLit{Big_int(2)});
  CoreTerm c = Core::mk(Kind::IntLit{Big_int(3)});
  Ity v = fresh_var(ctx, 0);
  ctx->inferred_nodes.push_back({a, Itys::arrow(Itys::int_ty(), Itys::char_ty())});
  ctx->inferred_nodes.push_back({b, v});
  ctx->inferred_nodes.push_back({b, Itys::string_ty()});
  ctx->inferred_nodes.push_back({c, Itys::string_ty()});
  ctx->inferred_nodes.push_back({c, Itys::app(Itys::con(Sym("List")), v)});
  // Joins too: of a lazy type, its inner type; an open one waits.
  CoreTerm j1 = Core::mk(Kind::Var{Sym("j1")}), j2 = Core::mk(Kind::Var{Sym("j2")});
  ctx->joined_nodes = ctx->joined_nodes.push(JoinedNode{j1, Itys::lazy(Itys::char_ty()), {}, {}});
  ctx->joined_nodes = ctx->joined_nodes.push(JoinedNode{j2, v, {}, {}});
  convert_closed_types(ctx);
  ASSERT_EQ(ctx->inferred_converted, 5u);
  std::vector<bool> converted;
  for (const InferredNode& r : ctx->inferred_nodes) converted.push_back(r.converted() && !r.type());
  EXPECT_EQ(converted, (std::vector<bool>{true, false, true, true, false}));
  for (const JoinedNode& j : ctx->joined_nodes) EXPECT_EQ(bool(j.stamped), j.node == j1);
  std::get<It::IVar>(v->desc).cell->set(Link{Itys::int_ty()});
  stamp_types(ctx);
  EXPECT_EQ(Core::pp_ty(*a->node_type), "Int -> Char");
  EXPECT_EQ(Core::pp_ty(*b->node_type), "String");
  EXPECT_EQ(Core::pp_ty(*c->node_type), "List Int");
  EXPECT_EQ(Core::pp_ty(*j1->node_type), "Char");
  EXPECT_EQ(Core::pp_ty(*j2->node_type), "Int");
}

TEST(Stamping, ARecordHoldsOneCountOfWhicheverTypeItHolds) {
  // The record packs either type into one word: copies, moves and conversions must count
  // each type exactly as a handle would, or a type is freed early or never.
  Ity t = Itys::arrow(Itys::int_ty(), Itys::char_ty());
  CoreType k = Core::ty_arrow(Core::ty_int(), Core::ty_char());
  const int32_t t0 = t->rc_count(), k0 = k->rc_count();
  {
    InferredNode r(Core::mk(Kind::IntLit{Big_int(1)}), t);
    InferredNode copy = r;
    EXPECT_EQ(t->rc_count(), t0 + 2);
    EXPECT_EQ(copy.type(), t);
    InferredNode moved = std::move(copy);
    EXPECT_EQ(t->rc_count(), t0 + 2);
    r.convert(k);
    EXPECT_TRUE(r.converted());
    EXPECT_FALSE(r.type());
    EXPECT_EQ(t->rc_count(), t0 + 1);
    EXPECT_EQ(k->rc_count(), k0 + 1);
    InferredNode again = r;
    EXPECT_EQ(k->rc_count(), k0 + 2);
    EXPECT_EQ(again.take_converted(), k);
    EXPECT_EQ(k->rc_count(), k0 + 1);
    moved = r;  // the Ity's last record gives way to a converted one
    EXPECT_EQ(t->rc_count(), t0);
    EXPECT_EQ(k->rc_count(), k0 + 2);
  }
  EXPECT_EQ(t->rc_count(), t0);
  EXPECT_EQ(k->rc_count(), k0);
}

TEST(Stamping, WithoutLinksKeepsTheTypeAndLetsGoOfItsLinkedCells) {
  Tcx ctx = final_ctx();
  Ity bound = fresh_var(ctx, 0), open = fresh_var(ctx, 0);
  std::get<It::IVar>(bound->desc).cell->set(Link{Itys::int_ty()});
  Irow row = fresh_row_var(ctx, 0);
  std::get<Ir::RVar>(row->desc).cell->set(RLink{Itys::empty_row()});
  const Ity plain = Itys::arrow(Itys::char_ty(), open);
  const Ity linked = Itys::arrow(bound, open);
  const Ity comp = Itys::comp(row, bound);
  EXPECT_EQ(without_links(plain), plain) << "a type without links is itself";
  EXPECT_EQ(without_links(bound), Itys::int_ty());
  EXPECT_EQ(without_links(open), open) << "an unbound variable keeps its cell";
  const Ity arrow = without_links(linked);
  const auto& parts = std::get<It::IArrow>(arrow->desc);
  EXPECT_EQ(parts.arg, Itys::int_ty());
  EXPECT_EQ(parts.result, open);
  const Ity pure = without_links(comp);
  EXPECT_EQ(std::get<It::IComp>(pure->desc).row, Itys::empty_row());
  EXPECT_EQ(std::get<It::IComp>(pure->desc).result, Itys::int_ty());
}

TEST(Stamping, AFinishedGroupLetsGoOfTheLinksOfItsRecordsOrOfItsNodeTypes) {
  // The node types and hole obligations a group recorded reach its metavariables, bound long
  // since: once the group is done they hold what the variables stand for instead, and the
  // variables are freed. Inside a trial, which may unwind the links, they stay.
  Tcx ctx = final_ctx();
  Ity v = fresh_var(ctx, 0);
  const Span at = Span::fresh(), also = Span::fresh();
  ctx->node_types.set(at, Itys::arrow(v, v));
  ctx->node_types.set(also, v);
  Ity hole = register_dict_hole(ctx, 0, Core::fresh_dict_hole(), Span::none);
  std::get<It::IVar>(hole->desc).cell->set(Link{Itys::dict(Sym("FromNat"), {v})});
  std::get<It::IVar>(v->desc).cell->set(Link{Itys::int_ty()});
  const int32_t held = v->rc_count();
  {
    Cell_trail trail;
    trail.install();
    release_finished_group(ctx);
    trail.undo_into(nullptr);
  }
  EXPECT_EQ(v->rc_count(), held);
  release_finished_group(ctx);
  EXPECT_EQ(*ctx->node_types.find(also), Itys::int_ty());
  EXPECT_EQ(pp_ity(ctx, *ctx->node_types.find(at)), "Int -> Int");
  const Rc<Ity_ref>& obligation = (*ctx->dict_holes.begin()).second;
  EXPECT_EQ(std::get<It::IDict>(obligation->type->desc).args, std::vector<Ity>{Itys::int_ty()});
  hole = Ity();
  EXPECT_EQ(v->rc_count(), 1) << "only this test still holds the variable";

  // When the caller reads no node types, a finished group's own go; those of the groups
  // before stay. A claim still to be judged at the end keeps them, as they may explain it.
  ctx->keep_node_types = false;
  const Span later = Span::fresh(), last = Span::fresh();
  ctx->claims = ctx->claims.push({nullptr, Itys::int_ty()});
  ctx->node_types.set(later, v);
  release_finished_group(ctx);
  EXPECT_EQ(ctx->node_types.size(), 3u);
  EXPECT_EQ(*ctx->node_types.find(later), Itys::int_ty());
  ctx->claims = {};
  ctx->node_types.set(last, Itys::char_ty());
  release_finished_group(ctx);
  EXPECT_EQ(ctx->node_types.size(), 3u);
  EXPECT_FALSE(ctx->node_types.contains(last));
  EXPECT_TRUE(ctx->node_types.contains(at));
}

TEST(Stamping, AFinishedGroupWithNoneBeforeItEmptiesTheNodeTypesForTheNextOne) {
  // When the caller reads no node types and no group before kept any, the first finished
  // group's all go at once; the next group's are then recorded, replaced and found as in a
  // fresh table, a span of the first group included.
  Tcx ctx = final_ctx();
  ctx->keep_node_types = false;
  std::vector<Span> first;
  for (int k = 0; k < 40; ++k) {
    first.push_back(Span::fresh());
    ctx->node_types.set(first.back(), Itys::int_ty());
  }
  release_finished_group(ctx);
  EXPECT_TRUE(ctx->node_types.empty());
  EXPECT_FALSE(ctx->node_types.contains(first[7]));
  const Span next = Span::fresh();
  ctx->node_types.set(next, Itys::char_ty());
  ctx->node_types.set(first[7], Itys::int_ty());
  ctx->node_types.set(first[7], Itys::string_ty());
  EXPECT_EQ(ctx->node_types.size(), 2u);
  EXPECT_EQ(*ctx->node_types.find(next), Itys::char_ty());
  EXPECT_EQ(*ctx->node_types.find(first[7]), Itys::string_ty());
  EXPECT_FALSE(ctx->node_types.contains(first[8]));
}

TEST(Stamping, NestedNodeTypesLetGoOfTheirLinksSharingEachLevel) {
  // A nest (lists of lists...) gives each level a node type linked to the type of the level
  // below: without its links, level k holds level k-1's result itself, not a copy of it (the
  // copies made memory and time quadratic in the depth).
  Tcx ctx = final_ctx();
  const int depth = 2000;
  std::vector<Ity> level{Itys::int_ty()};
  std::vector<Span> at;
  for (int k = 1; k <= depth; ++k) {
    Ity v = fresh_var(ctx, 0);
    std::get<It::IVar>(v->desc).cell->set(Link{Itys::arrow(Itys::char_ty(), level.back())});
    level.push_back(v);
    at.push_back(Span::fresh());
    ctx->node_types.set(at.back(), v);
  }
  release_finished_group(ctx);
  for (int k = 2; k <= depth; ++k) {
    const Ity& here = *ctx->node_types.find(at[size_t(k - 1)]);
    ASSERT_EQ(std::get<It::IArrow>(here->desc).result, *ctx->node_types.find(at[size_t(k - 2)])) << "level " << k;
  }
  EXPECT_EQ(pp_ity(ctx, *ctx->node_types.find(at[1])), "Char -> Char -> Int");
}

TEST(Stamping, HolesAskingForOneDictionaryOverNamedTypesShareItsType) {
  // Most holes of a long program ask for one of a few dictionaries (Additive Int): their
  // records share its converted type; a dictionary over a variable gets its own.
  Tcx ctx = final_ctx();
  auto oblige = [&](const char* iface, const Ity& arg) {
    Ity hole = register_dict_hole(ctx, 0, Core::fresh_dict_hole(), Span::none);
    std::get<It::IVar>(hole->desc).cell->set(Link{Itys::dict(Sym(iface), {arg})});
  };
  Ity bound = fresh_var(ctx, 0);
  std::get<It::IVar>(bound->desc).cell->set(Link{Itys::int_ty()});
  oblige("Additive", Itys::int_ty());
  oblige("Additive", bound);
  oblige("Additive", Itys::con(Sym("Bool")));
  oblige("Additive", fresh_var(ctx, 0));
  std::vector<DictHoleRecord> records = stamp_types(ctx);
  ASSERT_EQ(records.size(), 4u);
  std::reverse(records.begin(), records.end());  // the records come last hole first
  std::vector<CoreType> types;
  for (const DictHoleRecord& r : records) types.push_back(std::get<DictHoleRecord::Instance>(r.resolution).type);
  std::vector<std::string> shown;
  for (const CoreType& t : types) shown.push_back(Core::pp_ty(t));
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(types[0].get(), types[1].get());
  EXPECT_NE(types[2].get(), types[0].get());
  EXPECT_NE(shown[2], shown[0]);
  EXPECT_TRUE(records[3].undetermined);
}

// ---- after inference ------------------------------------------------------------------------

TEST(AfterInference, NumericDefaultsAndProtection) {
  Tcx ctx = final_ctx();
  Ity v = fresh_var(ctx, 0);
  auto oblige = [&](const char* iface, const Ity& arg) {
    Ity hole = register_dict_hole(ctx, 0, Core::fresh_dict_hole(), Span::none);
    std::get<It::IVar>(hole->desc).cell->set(Link{Itys::dict(Sym(iface), {arg})});
  };
  oblige("FromNat", v);
  oblige("FromDecimal", v);
  Ity w = fresh_var(ctx, 0);
  oblige("FromNat", w);
  TypeCell w_cell = std::get<It::IVar>(w->desc).cell;
  EXPECT_TRUE(default_stuck_numerics(ctx, {w_cell}));
  EXPECT_EQ(pp_ity(ctx, v), "Double");
  EXPECT_TRUE(std::holds_alternative<Unbound>(w_cell->state));
  EXPECT_TRUE(default_stuck_numerics(ctx, {}));
  EXPECT_EQ(pp_ity(ctx, w), "Int");
}

TEST(AfterInference, LaunchedRow) {
  Tcx ctx = final_ctx();
  Span rhs_span = Span::fresh_in(Sym("t.zorv"));
  CoreTerm rhs = Core::mk(Kind::Var{Sym("act")}, rhs_span);
  CoreTerm program = Core::mk(
      Kind::LetTop{{BindingGroup{false, {CoreBinding{Sym("main"), std::nullopt, rhs}}}}, Core::mk(Kind::Var{Sym("main")})});
  Ity throwing = Itys::comp(Itys::extend(Itys::con(Sym("Throw")), Itys::empty_row()), Itys::int_ty());
  auto r = launched_row_check(ctx, program, throwing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].key, "effect_not_handled_by_launcher");
  EXPECT_EQ(r.error()[0].primary.span, rhs_span);
  Ity console = Itys::comp(Itys::extend(Itys::con(Sym("Stdout")), Itys::empty_row()), Itys::int_ty());
  EXPECT_TRUE(launched_row_check(ctx, program, console).ok());
  EXPECT_TRUE(launched_row_check(ctx, program, Itys::int_ty()).ok());
  auto line = launched_row_check(ctx, Core::mk(Kind::IntLit{Big_int(1)}), throwing);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error()[0].key, "effect_not_handled_in_line");
}

TEST(AfterInference, ArrayLiteralSites) {
  struct Case {
    const char* what;
    bool repl;
    bool with_row;
    bool in_definition;
    bool executed;
    bool array;
    bool bare;
    const char* key;  // "" when the phase passes the site
  };
  std::vector<Case> cases = {
      {"repl line", true, true, false, true, true, false, "array_literal_in_repl_line"},
      {"definition without row", false, false, true, true, true, false, "array_literal_in_definition"},
      {"no definition, no row", false, false, false, true, true, false, "array_literal_needs_mut"},
      {"used as a value", false, true, false, false, true, false, "array_literal_as_value"},
      {"empty bare binding", false, true, false, true, false, true, "empty_literal_binding_needs_annotation"},
      {"empty literal elsewhere", false, true, false, true, false, false, ""},
  };
  for (const Case& c : cases) {
    Tcx ctx = final_ctx();
    Span span = Span::fresh_in(Sym("a.zorv"));
    auto site = std::make_shared<IsListSite>();
    site->span = span;
    site->ty = c.array ? Itys::app(Itys::con(Sym("Array")), Itys::int_ty()) : fresh_var(ctx, 0);
    site->bare = c.bare;
    if (c.with_row) site->site_row = fresh_row_var(ctx, 0);
    site->site_in_definition = c.in_definition;
    ctx->list_sites = ctx->list_sites.push(site);
    if (c.executed) ctx->executed_literals.set(span, Unit{});
    TypecheckArgs args;
    if (c.repl) args.repl_line = "line";
    CheckerRun run{ctx, Core::mk(Kind::IntLit{Big_int(0)}), &args, {}, 0, std::nullopt};
    // The phase that follows is another's; a passing site reaches it and stops there.
    try {
      auto r = check_array_literals(run);
      if (*c.key) {
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error()[0].key, c.key) << c.what;
      }
    } catch (const InternalError&) {
      EXPECT_FALSE(*c.key) << c.what << ": the site should have failed";
    }
  }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(FinalChecks, SelfReadWarnsAndTheCheckSucceeds) {
  // x = x + 1, with x's value read while it is computed.
  Tcx ctx = final_ctx();
  ctx->warn_self_read = true;
  Span read_span = Span::fresh_in(Sym("s.zorv"));
  CoreTerm read = Core::mk(Kind::Force{Core::mk(Kind::Var{Sym("x")})}, read_span);
  CoreTerm rhs = Core::mk(Kind::App{Core::mk(Kind::App{Core::mk(Kind::Var{Sym("+")}), read}),
                                   Core::mk(Kind::IntLit{Big_int(1)})});
  CoreTerm program = Core::mk(
      Kind::LetTop{{BindingGroup{true, {CoreBinding{Sym("x"), Core::ty_int(), rhs}}}}, Core::mk(Kind::Var{Sym("x")})});
  CheckerRun run{ctx, program, nullptr, {}, 0, Itys::int_ty()};
  auto r = final_checks(run);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Core::pp_ty(r.value().type), "Int");
  auto warnings = warnings_in_order(ctx);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "W0017");
  EXPECT_EQ(warnings[0].key, "self_read_argument");
  EXPECT_EQ(warnings[0].slots, (Slots{{"name", "x"}, {"callee", "+"}, {"n", "1"}}));
  EXPECT_EQ(warnings[0].primary.span, read_span);

  ctx->warn_self_read = false;
  ctx->warnings = {};
  CheckerRun quiet{ctx, program, nullptr, {}, 0, Itys::int_ty()};
  ASSERT_TRUE(final_checks(quiet).ok());
  EXPECT_TRUE(warnings_in_order(ctx).empty());
}

TEST(FinalChecks, SelfReadOfABlockStatement) {
  // do { let rec x = x + 1 in x ; 0 }: a group standing as a statement is in the block,
  // unless its type is Lazy and the statement forces it (the group then stands under the
  // Force). The warnings are what a scan of the typed program finds.
  for (bool lazy : {false, true}) {
    Tcx ctx = final_ctx();
    ctx->warn_self_read = true;
    CoreTerm read = Core::mk(Kind::Force{Core::mk(Kind::Var{Sym("x")})}, Span::fresh_in(Sym("s.zorv")));
    CoreTerm rhs = Core::mk(Kind::App{Core::mk(Kind::App{Core::mk(Kind::Var{Sym("+")}), read}),
                                     Core::mk(Kind::IntLit{Big_int(1)})});
    CoreTerm group = typed(Kind::LetRec{{CoreBinding{Sym("x"), Core::ty_int(), rhs}}, var("x", int_t())},
                           lazy ? lazy_int() : int_t());
    CoreTerm program = Core::mk(Kind::Do{{Stmt::Line{group}, Stmt::Line{typed(Kind::IntLit{Big_int(0)}, int_t())}}});
    CheckerRun run{ctx, program, nullptr, {}, 0, Itys::int_ty()};
    ASSERT_TRUE(final_checks(run).ok());
    EXPECT_EQ(std::holds_alternative<Kind::Force>(group->kind), lazy);
    auto warnings = warnings_in_order(ctx);
    std::vector<Self_read::Finding> scanned = Self_read::find(program);
    ASSERT_EQ(warnings.size(), 1u) << "lazy: " << lazy;
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned[0].in_block, !lazy);
    EXPECT_EQ(warnings[0].key, lazy ? "self_read_argument" : "self_read_block");
    EXPECT_EQ(warnings[0].primary.span, scanned[0].span);
  }
}

}  // namespace
}  // namespace zorv
