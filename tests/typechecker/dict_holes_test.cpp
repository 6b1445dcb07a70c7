// Dictionary holes (registration, reservation, placement, evidence, snapshots) and the
// defaulting of containers and numeric variables.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "inference_types/ity_dump.h"
#include "typechecker/explanations/hole_set.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv {
namespace {

using namespace Typechecker;

Tcx holes_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
CoreTerm holes_var(const char* n) { return Core::mk(Kind::Var{Sym(n)}); }
int64_t hole_of(const CoreTerm& t) { return std::get<Kind::DictHole>(t->kind).hole; }
// The spine's arguments, in order, as hole numbers (-1 for a non-hole).
std::vector<int64_t> spine_holes(const CoreTerm& t) {
  std::vector<int64_t> out;
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::App>(&cur->kind)) {
    out.insert(out.begin(), is_dict_hole_term(a->arg) ? hole_of(a->arg) : -1);
    cur = a->fn;
  }
  return out;
}

TEST(DictHoles, ReservedHolesAreReleasedOrPlaced) {
  Tcx ctx = holes_ctx();
  CoreTerm head = holes_var("show");
  CoreTerm call = Core::mk(Kind::App{head, holes_var("x")});
  CoreTerm outer = Core::mk(Kind::App{call, holes_var("y")});
  auto reserved = reserve_dict_holes(ctx, 0, Span::none, 3);
  ASSERT_EQ(reserved.size(), 3u);
  auto [callee, placed] = place_reserved_holes(ctx, outer, head, reserved, 1);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(hole_of(placed[0]), reserved[0]);
  EXPECT_TRUE(ctx->dict_holes.contains(reserved[0]));
  EXPECT_FALSE(ctx->dict_holes.contains(reserved[1]));
  EXPECT_FALSE(ctx->dict_holes.contains(reserved[2]));
  EXPECT_EQ(callee, head);
  EXPECT_EQ(spine_holes(outer), (std::vector<int64_t>{reserved[0], -1, -1}));  // outer nodes kept

  // One reserved, arity 3: two fresh numbers, not registered until typed.
  CoreTerm h2 = holes_var("f");
  auto one = reserve_dict_holes(ctx, 0, Span::none, 1);
  auto [c2, placed2] = place_reserved_holes(ctx, Core::mk(Kind::App{h2, holes_var("z")}), h2, one, 3);
  ASSERT_EQ(placed2.size(), 3u);
  EXPECT_FALSE(ctx->dict_holes.contains(hole_of(placed2[2])));
}

TEST(DictHoles, HeadRewritesKeepIdentity) {
  Tcx ctx = holes_ctx();
  // A bare occurrence becomes, in place, the application of a copy of itself.
  CoreTerm occ = holes_var("eq");
  CoreTerm parent = Core::mk(Kind::App{occ, holes_var("a")});
  CoreTerm h = dict_hole_term(Span::none, Core::fresh_dict_hole());
  auto [callee, rewritten] = set_head_holes(occ, occ, {h});
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->get(), occ.get());
  EXPECT_NE(callee.get(), occ.get());
  EXPECT_EQ(spine_holes(parent), (std::vector<int64_t>{hole_of(h), -1}));
  EXPECT_EQ(named_occurrence(occ), std::optional<Sym>(Sym("eq")));
  // The same holes again: untouched.
  auto [same_callee, none] = set_head_holes(occ, callee, {dict_hole_term(Span::none, hole_of(h))});
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(same_callee, callee);
  // No holes: removed from the term.
  set_head_holes(occ, callee, {});
  EXPECT_TRUE(spine_holes(occ).empty());
  EXPECT_TRUE(std::holds_alternative<Kind::Var>(occ->kind));
}

TEST(DictHoles, EvidenceTypingAndSnapshots) {
  Tcx ctx = holes_ctx();
  Ity a = fresh_skolem(Sym("a"), ctx), b = fresh_skolem(Sym("b"), ctx);
  push_evidence(ctx, Sym("outer"), Itys::dict(Sym("Show"), {a}));
  push_evidence(ctx, Sym("inner"), Itys::dict(Sym("Show"), {a}));
  push_evidence(ctx, Sym("other"), Itys::dict(Sym("Show"), {b}));
  DictHoleSnapshot snap = dict_hole_ids(ctx);
  int64_t n = Core::fresh_dict_hole(), m = Core::fresh_dict_hole(), gone = Core::fresh_dict_hole();
  CoreTerm hn = dict_hole_term(Span::none, n), hm = dict_hole_term(Span::none, m);
  type_dict_holes(ctx, 0, Span::none, {hn, hm}, {Itys::dict(Sym("Show"), {a}), Itys::dict(Sym("Show"), {Itys::int_ty()})});
  EXPECT_EQ(ctx->inferred_nodes.size(), 2u);
  auto found = resolve_hole_by_evidence(ctx, n, *ctx->dict_holes.find(n));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->binder, Sym("inner"));  // the innermost matching assumption wins
  EXPECT_FALSE(resolve_hole_by_evidence(ctx, m, *ctx->dict_holes.find(m)).has_value());  // a base type
  register_dict_hole(ctx, 0, gone, Span::none);
  release_dict_hole(ctx, gone);
  auto fresh = new_dict_holes_since(ctx, snap);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].first, n);  // oldest first; the released one is not reported
  EXPECT_TRUE(blocking_new_dict_holes(ctx, snap));  // m has no evidence
  EXPECT_FALSE(blocking_new_dict_holes(ctx, dict_hole_ids(ctx)));
  // A re-registration gives a fresh type, without a second log entry.
  size_t log = ctx->dict_holes.log().size();
  Ity before = (*ctx->dict_holes.find(n))->type;
  register_dict_hole(ctx, 0, n, Span::none);
  EXPECT_NE((*ctx->dict_holes.find(n))->type, before);
  EXPECT_EQ(ctx->dict_holes.log().size(), log);
  note_unsigned_binder_holes(ctx, snap, Sym("f"), Itys::int_ty());
  EXPECT_TRUE(ctx->unsigned_binder_holes.contains(m));
}

// A hole released and registered again is live again at the end of the live order, its
// sequence counting itself; its earlier membership stays readable through the versions.
TEST(DictHoles, TableKeepsLiveOrderSequencesAndVersions) {
  Dict_hole_table t;
  auto ref = [] { return make_rc<Ity_ref>(Itys::int_ty()); };
  auto live = [&] {
    std::vector<int64_t> out;
    for (const auto& [n, r] : t) out.push_back(n);
    return out;
  };
  Span at = Span::fresh();
  EXPECT_TRUE(t.enter(10, ref(), at, {}));
  EXPECT_TRUE(t.enter(11, ref(), Span::none, {}));
  EXPECT_TRUE(t.enter(12, ref(), Span::none, {}));
  const Dict_hole_table::Version before = t.version();
  t.release(10);
  EXPECT_FALSE(t.contains(10));
  EXPECT_EQ(*t.span_of(10), at);  // noted facts outlive the release
  EXPECT_EQ(live(), (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(t.size(), 2u);
  // Live again: last in the live order, and logged a second time.
  EXPECT_TRUE(t.enter(10, ref(), Span::none, {}));
  EXPECT_EQ(live(), (std::vector<int64_t>{11, 12, 10}));
  EXPECT_EQ(t.log(), (std::vector<int64_t>{10, 11, 12, 10}));
  // Registered while live: the obligation is replaced in place, not logged.
  EXPECT_FALSE(t.enter(11, ref(), Span::none, {}));
  EXPECT_EQ(live(), (std::vector<int64_t>{11, 12, 10}));
  struct Case {
    int64_t hole;
    int sequence;
    bool at_before, now;
  };
  for (const Case& c : std::vector<Case>{{10, 3, true, true}, {11, 3, true, true}, {12, 2, true, true}}) {
    SCOPED_TRACE(c.hole);
    EXPECT_EQ(*t.sequence_of(c.hole), c.sequence);
    EXPECT_EQ(t.contained_at(c.hole, before), c.at_before);
    EXPECT_EQ(t.contained_at(c.hole, t.version()), c.now);
  }
  EXPECT_FALSE(t.contained_at(10, before + 1));  // released then
  EXPECT_EQ(t.sequence_of(99), nullptr);
}

TEST(DictHoles, DictionaryParameters) {
  Tcx ctx = holes_ctx();
  Ity d = Itys::dict(Sym("Eq"), {Itys::int_ty()});
  Ity t = mk_arrows({d, d, Itys::int_ty()}, Itys::char_ty());
  EXPECT_EQ(dict_arity(t), 2);
  EXPECT_EQ(take_params(5, t).size(), 3u);
  EXPECT_EQ(Ity_dump::type(drop_arrows(2, t)), "Int -> Char");
  EXPECT_EQ(value_arity_if_concrete(t), std::optional<int>(1));
  EXPECT_FALSE(value_arity_if_concrete(mk_arrows({d, Itys::int_ty()}, fresh_var(ctx, 0))).has_value());
  EXPECT_FALSE(value_arity_if_concrete(d).has_value());
  EXPECT_TRUE(returns_dict(mk_arrows({Itys::int_ty()}, d)));

  // A term builds evidence when its head's visible binding returns a dictionary.
  TcEnv env = TcEnv().push({Sym("mkEq"), mono(mk_arrows({Itys::int_ty()}, d))}).push({Sym("n"), mono(Itys::int_ty())});
  EXPECT_TRUE(built_evidence(ctx, env, Core::mk(Kind::App{holes_var("mkEq"), holes_var("n")})));
  EXPECT_FALSE(built_evidence(ctx, env, Core::mk(Kind::App{holes_var("n"), holes_var("mkEq")})));
  EXPECT_FALSE(built_evidence(ctx, env, holes_var("absent")));
  EXPECT_FALSE(built_evidence(ctx, env, Core::mk(Kind::IntLit{Big_int(1)})));
}

// The holes relayed to a metavariable: a set across its move from the short vector to the
// hash set, through merges with overlaps and the swap that keeps the larger set in place.
TEST(DictHoles, RelayedHolesStayASet) {
  auto contents = [](const Hole_bag& b) {
    std::vector<int64_t> out;
    b.each([&](int64_t n) { out.push_back(n); });
    std::sort(out.begin(), out.end());
    return out;
  };
  auto bag_of = [](std::initializer_list<int64_t> ns) {
    Hole_bag b;
    for (int64_t n : ns) b.insert(n);
    return b;
  };
  struct Case {
    std::vector<int64_t> inserted;
    std::vector<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{5, 5, 5}, {5}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 1, 9, 2, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 20, 10}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    Hole_bag b;
    for (int64_t n : c.inserted) b.insert(n);
    EXPECT_EQ(contents(b), c.expected);
    EXPECT_EQ(b.size(), c.expected.size());
    EXPECT_EQ(b.empty(), c.expected.empty());
  }

  Hole_bag large = bag_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Hole_bag small = bag_of({3, 11});
  small.swap(large);
  EXPECT_EQ(contents(large), (std::vector<int64_t>{3, 11}));
  small.insert_all(large);
  EXPECT_EQ(contents(small), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(small.size(), 11u);
  Hole_bag few = bag_of({4, 2});
  few.insert_all(bag_of({2, 4, 6}));
  EXPECT_EQ(contents(few), (std::vector<int64_t>{2, 4, 6}));
}

// The table of bags by variable id: a bag taken out leaves nothing behind, and its place, given
// to the next variable, starts empty (no hole of the old variable is relayed to the new one).
TEST(DictHoles, WaitingHolesByIdGiveBackEmptyPlaces) {
  auto contents = [](const Hole_bag& b) {
    std::vector<int64_t> out;
    b.each([&](int64_t n) { out.push_back(n); });
    std::sort(out.begin(), out.end());
    return out;
  };
  Waiting_holes table;
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(-1), nullptr);
  table.at(7).insert(70);
  table.at(7).insert(71);
  table.at(2).insert(20);
  EXPECT_EQ(table.find(5), nullptr);
  EXPECT_EQ(table.find(1000), nullptr);
  ASSERT_NE(table.find(7), nullptr);
  EXPECT_EQ(contents(*table.find(7)), (std::vector<int64_t>{70, 71}));

  Hole_bag out;
  table.take(7, out);
  EXPECT_EQ(contents(out), (std::vector<int64_t>{70, 71}));
  EXPECT_EQ(table.find(7), nullptr);
  Hole_bag none;
  table.take(7, none);
  EXPECT_TRUE(none.empty());

  EXPECT_TRUE(table.at(40).empty());
  table.at(40).insert(400);
  EXPECT_TRUE(table.at(7).empty());
  EXPECT_EQ(contents(*table.find(2)), (std::vector<int64_t>{20}));
  EXPECT_EQ(contents(*table.find(40)), (std::vector<int64_t>{400}));
}

TEST(Defaulting, NumericRulesAndContainers) {
  Tcx ctx = holes_ctx();
  Ity x = fresh_var(ctx, 0), n = fresh_var(ctx, 0), y = fresh_var(ctx, 0), z = fresh_var(ctx, 0);
  auto cell = [](const Ity& t) { return std::get<It::IVar>(t->desc).cell; };
  std::vector<NumericObligation> obs = {
      {Sym("FromNat"), {x}},
      {Sym("FromDecimal"), {Itys::lazy(x)}},
      {Sym("Pow"), {y, n}},
      {Sym("FromNat"), {y}},
      {Sym("AdditiveGroup"), {z}},
      {Sym("FromNat"), {z}},
      {Sym("FromNat"), {Itys::app(Itys::con(Sym("List")), n)}},
  };
  EXPECT_EQ(Ity_dump::type(*numeric_default_in(obs, cell(x))), "Double");
  EXPECT_EQ(Ity_dump::type(*numeric_default_in(obs, cell(n))), "Nat");
  EXPECT_EQ(Ity_dump::type(*numeric_default_in(obs, cell(y))), "Int");
  EXPECT_EQ(Ity_dump::type(*numeric_default_in(obs, cell(z))), "Int");
  EXPECT_FALSE(numeric_default_in({{Sym("Pow"), {n, y}}}, cell(n)).has_value());

  // Obligations from the hole table; one filled by evidence is ignored.
  Ity sk = fresh_skolem(Sym("a"), ctx);
  push_evidence(ctx, Sym("d"), Itys::dict(Sym("FromNat"), {sk}));
  type_dict_holes(ctx, 0, Span::none,
                  {dict_hole_term(Span::none, Core::fresh_dict_hole()), dict_hole_term(Span::none, Core::fresh_dict_hole()),
                   dict_hole_term(Span::none, Core::fresh_dict_hole())},
                  {Itys::dict(Sym("FromNat"), {sk}), Itys::dict(Sym("FromDecimal"), {x}),
                   Itys::dict(Sym("FromNat"), {Itys::int_ty()})});
  // Neither the one met by evidence nor the one on a known type is an obligation to default.
  auto found = numeric_obligations(ctx);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, Sym("FromDecimal"));

  // Containers: a bare statement keeps its type; f a becomes List a; c becomes List e.
  Ity f = fresh_var(ctx, 2), c = fresh_var(ctx, 3), kept = fresh_var(ctx, 0);
  Ity fa = Itys::app(f, Itys::int_ty());
  register_islist_site(std::nullopt, ctx, Span::none, fa, false);
  register_islist_site(std::nullopt, ctx, Span::none, c, false);
  Span stmt{Sym("s"), {0, 1, 1}, {3, 1, 4}};
  register_islist_site(std::nullopt, ctx, stmt, kept, true);
  mark_islist_stmt_bare(ctx, stmt);
  EXPECT_TRUE(default_stuck_containers(nullptr, ctx));
  EXPECT_EQ(Ity_dump::type(fa), "List Int");
  EXPECT_EQ(Ity_dump::type(c).substr(0, 6), "List ?");
  EXPECT_NE(Ity_dump::type(c).find("@3"), std::string::npos);
  EXPECT_EQ(Ity_dump::type(kept).substr(0, 1), "?");
  EXPECT_FALSE(default_stuck_containers(nullptr, ctx));
}

}  // namespace
}  // namespace zorv
