// Direct lookup through the scope floors, visibility from units, provenance ranks, and
// the resolution records and W0008.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv {
namespace {

using namespace Typechecker;

// Builds small contexts and scope lists by hand and checks which binding a name denotes from a
// given unit, how close a candidate ranks, and what gets recorded about the choice. A scope is a
// list with the newest entry first: locals lie above the scope floor, top-level entries between
// the floor and the Prelude segment, and Prelude entries below. The lookup tests therefore set the
// Prelude segment and its floor first, push top-level entries, raise the floor over them, and only
// then push locals. The later tests reuse the same helpers for ranks, warnings and scopes of over
// a hundred entries.
Tcx vis_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
// The constructor name acts as a label: printing the scheme's body shows which of several
// same-named entries a lookup returned.
Scheme vis_scheme(const char* con) { return mono(Itys::con(Sym(con))); }
// All candidates share the type X, so the tests tell them apart by name, rank and kind.
Candidate vis_cand(const char* q, ProvRank r, CandKind k) { return Candidate{q, vis_scheme("X"), r, k}; }

TEST(NameVisibility, HiddenTopLevelNameIsNotThePreludeOne) {
  Tcx ctx = vis_ctx();
  TcEnv prelude = TcEnv().push({Sym("size"), vis_scheme("PreludeSize")}).push({Sym("other"), vis_scheme("O")});
  ctx->prelude_segments = prelude;
  set_scope_floor(ctx, prelude);
  // This second `size` sits above the Prelude's, so a lookup meets it first and has to decide
  // whether the asking unit may see it.
  TcEnv top = prelude.push({Sym("size"), vis_scheme("TopSize")});
  set_scope_floor(ctx, top);
  // The length counts down to the end of the list, not just the top-level part: two Prelude
  // entries plus one top-level entry.
  EXPECT_EQ(ctx->scope_floor_length, 3);
  // Giving the name an owning unit is what makes the top-level `size` hidden from units that
  // neither are Geometry nor import it.
  ctx->top_units.set(Sym("size"), Sym("Geometry"));
  TcEnv scope = top.push({Sym("x"), vis_scheme("Local")});

  Tcx in_geometry = at_unit(ctx, "", "Geometry");
  auto own = direct_cell(in_geometry, scope, Sym("size"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(Ity_dump::type(own->cell.body), "TopSize");

  Tcx elsewhere = at_unit(ctx, "", "Main");
  auto hit = direct_cell(elsewhere, scope, Sym("size"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->from_prelude && hit->passed_hidden_top);
  // A cell was found, but it lies behind a hidden top-level entry of the same name, so it does not
  // count as the direct binding and ranks at R4.
  EXPECT_EQ(direct_binding_of_cell(elsewhere, Sym("size"), hit), nullptr);
  EXPECT_EQ(prov_rank_of_cell(elsewhere, Sym("size"), hit), ProvRank::R4);
  ctx->direct_imports.set(Sym("Main"), OrderedSet<Sym>{});
  // The import is added to ctx after `elsewhere` was derived from it, so the next check also
  // relies on both contexts sharing this table.
  ctx->direct_imports.find(Sym("Main"))->set(Sym("Geometry"), Unit{});
  EXPECT_EQ(Ity_dump::type(direct_binding(elsewhere, scope, Sym("size"))->body), "TopSize");

  // x was pushed above the floor, so its cell is a local one and covers the name.
  EXPECT_TRUE(covered_by_lexical_cell(ctx, Sym("x"), direct_cell(ctx, scope, Sym("x"))));
  EXPECT_TRUE(direct_cell(ctx, scope, Sym("other"))->from_prelude);
  EXPECT_FALSE(direct_cell(ctx, scope, Sym("nope")).has_value());

  // An owner that is the empty string: only the wiring unit sees it.
  EXPECT_FALSE(unit_sees(ctx, "Main", ""));
  EXPECT_TRUE(unit_sees(ctx, wiring_unit, ""));
  // `wire` has no entry in top_units; being in wiring_names is enough to give it the wiring unit
  // as owner.
  ctx->wiring_names.set(Sym("wire"), Unit{});
  EXPECT_EQ(unit_of_top(ctx, Sym("wire")), std::string(wiring_unit));
}

// A name hidden from the unit loses only its Prelude binding: a local binder or a top-level
// binding of that name is still the one a use denotes.
TEST(NameVisibility, HiddenNameKeepsItsCloserBindings) {
  Tcx ctx = vis_ctx();
  TcEnv prelude = TcEnv().push({Sym("print"), vis_scheme("PreludePrint")});
  ctx->prelude_segments = prelude;
  set_scope_floor(ctx, prelude);
  TcEnv top = prelude.push({Sym("show"), vis_scheme("TopShow")});
  set_scope_floor(ctx, top);
  OrderedSet<Sym> hidden;
  hidden.set(Sym("print"), Unit{});
  // `show` is hidden as well but has no Prelude entry, which shows that hiding leaves a top-level
  // binding usable.
  hidden.set(Sym("show"), Unit{});
  ctx->hidden_names.set(Sym("Main"), hidden);
  Tcx main = at_unit(ctx, "", "Main");
  auto binding = [&](const TcEnv& scope, const char* name) -> std::string {
    auto hit = direct_cell(main, scope, Sym(name));
    // The cell alone does not settle what the name denotes; this second step can still give null,
    // printed here as "none".
    const Scheme* s = direct_binding_of_cell(main, Sym(name), hit);
    return s ? Ity_dump::type(s->body) : "none";
  };
  EXPECT_EQ(binding(top, "print"), "none");
  EXPECT_EQ(binding(top, "show"), "TopShow");
  EXPECT_EQ(binding(top.push({Sym("print"), vis_scheme("Local")}), "print"), "Local");
  // Another unit sees the Prelude's.
  Tcx other = at_unit(ctx, "", "Other");
  auto hit = direct_cell(other, top, Sym("print"));
  ASSERT_NE(direct_binding_of_cell(other, Sym("print"), hit), nullptr);
  EXPECT_EQ(Ity_dump::type(direct_binding_of_cell(other, Sym("print"), hit)->body), "PreludePrint");
}

TEST(NameVisibility, RanksOfCandidates) {
  Tcx ctx = vis_ctx();
  ctx->direct_imports.set(Sym("U"), OrderedSet<Sym>{});
  ctx->direct_imports.find(Sym("U"))->set(Sym("Prelude.List"), Unit{});
  // A lower rank is closer. With no import or exposure to bring it nearer, a Prelude name stays at
  // R4.
  EXPECT_EQ(rank_of_candidate(ctx, "M", "U", "Prelude.map"), ProvRank::R4);
  EXPECT_EQ(rank_of_candidate(ctx, "M", "U", "Prelude.List.map"), ProvRank::R3);
  // V has no imports, so the same name that is R3 from U falls back to R4.
  EXPECT_EQ(rank_of_candidate(ctx, "M", "V", "Prelude.List.map"), ProvRank::R4);
  EXPECT_EQ(rank_of_candidate(ctx, "M", "U", "M.f"), ProvRank::R1);
  // The module is A.B, yet A.f is still R1 because its qualifier matches the unit A.
  EXPECT_EQ(rank_of_candidate(ctx, "A.B", "A", "A.f"), ProvRank::R1);
  ctx->exposed_names.set(Sym("U"), OrderedSet<Sym>{});
  // Exposing the exact qualified name lifts it from R4 to R2 for this unit.
  ctx->exposed_names.find(Sym("U"))->set(Sym("Prelude.map"), Unit{});
  EXPECT_EQ(rank_of_candidate(ctx, "M", "U", "Prelude.map"), ProvRank::R2);

  std::vector<Candidate> cs = {vis_cand("C.a", ProvRank::R3, CandKind::Ns), vis_cand("M.a", ProvRank::R1, CandKind::Ns),
                               vis_cand("a", ProvRank::R1, CandKind::Binder)};
  // Ranks R3, R1, R1 give a best of R1 and keep the last two in input order, so M.a comes first;
  // ties are not broken here.
  auto [best, kept] = keep_closest([](const Candidate& c) { return c.rank; }, cs);
  EXPECT_EQ(best, ProvRank::R1);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].qname, Sym("M.a"));
  // With no candidates the best rank is R4 and no element is read.
  EXPECT_EQ(keep_closest([](const Candidate& c) { return c.rank; }, {}).first, ProvRank::R4);
}

TEST(NameVisibility, RecordsTdnrAndPassover) {
  Tcx ctx = vis_ctx();
  Span sp{Sym("f"), {0, 1, 1}, {3, 1, 4}};
  record_resolution(ctx, sp, Sym("List.map"));
  // Both names end in `map` and share a span, so they compete for one record; the first one
  // written stays.
  record_resolution(ctx, sp, Sym("Array.map"));
  EXPECT_EQ(resolved_name(ctx, sp, Sym("map")), Sym("List.map"));
  // With no record for this bare name at the span, the name comes back unchanged.
  EXPECT_EQ(resolved_name(ctx, sp, Sym("filter")), Sym("filter"));

  EXPECT_EQ(tdnr_bare_of("A.x"), std::optional<std::string>("x"));
  // The qualifier must start with an upper-case letter, and both sides of the dot must be
  // non-empty.
  EXPECT_FALSE(tdnr_bare_of("a.x").has_value());
  EXPECT_FALSE(tdnr_bare_of(".x").has_value());
  EXPECT_FALSE(tdnr_bare_of("A.").has_value());

  Candidate winner = vis_cand("Prelude.size", ProvRank::R4, CandKind::Ns);
  // Neither skipped candidate warrants a warning: Lib.size is only R3, and Other.size is R1 but is
  // not qualified by Main.
  note_type_passover(ctx, sp, "Main", Sym("size"), winner,
                     {vis_cand("Lib.size", ProvRank::R3, CandKind::Ns), vis_cand("Other.size", ProvRank::R1, CandKind::Ns)});
  EXPECT_TRUE(ctx->warnings.empty());
  // Main.size triggers the warning; the local binder beside it has the same rank but adds no
  // second one.
  note_type_passover(ctx, sp, "Main", Sym("size"), winner,
                     {vis_cand("Main.size", ProvRank::R1, CandKind::Ns), vis_cand("size", ProvRank::R1, CandKind::Binder)});
  ASSERT_EQ(ctx->warnings.size(), 1u);
  EXPECT_EQ(Ity_dump::diagnostic(ctx->warnings.head()),
            "W0008 closer_candidate_type_skipped 1:1\n  name = size\n  skipped = Main.size\n  winner = Prelude.size\n");

  std::vector<Candidate> cs = {vis_cand("Lib.size", ProvRank::R3, CandKind::Ns),
                               vis_cand("Prelude.size", ProvRank::R4, CandKind::Ns)};
  auto rank = [](const Candidate& c) { return c.rank; };
  auto name = [](const Candidate& c) { return c.qname.str(); };
  // An R3 winner over an R4 candidate of the same name is noted as a capture.
  note_capture(ctx, "Main", Sym("size"), rank, name, cs[0], cs);
  ASSERT_EQ(ctx->capture_notes.size(), 1u);
  EXPECT_EQ(ctx->capture_notes.head().winner, Sym("Lib.size"));
  note_capture(ctx, "Main", Sym("size"), rank, name, cs[1], cs);  // an R4 winner captures nothing
  EXPECT_EQ(ctx->capture_notes.size(), 1u);
}

// Scopes deeper than the walked prefix go through the index of local binders: every lookup
// must still find the innermost binder, across moves into a body, to a sibling branch (a
// group checked under stand-in binders, then under its schemes), back to an enclosing scope,
// and after the top floor moves.
TEST(NameVisibility, DeepScopesFindTheInnermostBinder) {
  Tcx ctx = vis_ctx();
  TcEnv prelude = TcEnv().push({Sym("plus"), vis_scheme("PreludePlus")});
  ctx->prelude_segments = prelude;
  set_scope_floor(ctx, prelude);
  TcEnv top = prelude.push({Sym("g"), vis_scheme("TopG")});
  set_scope_floor(ctx, top);
  auto deep = [](TcEnv base, int from, int to, const std::string& tag) {
    // Each multiple of 7 rebinds x and other indices get their own v name, so 0 to 99 leaves A98
    // as the innermost x.
    for (int i = from; i < to; ++i)
      base = base.push({Sym(i % 7 == 0 ? "x" : "v" + std::to_string(i)), vis_scheme((tag + std::to_string(i)).c_str())});
    return base;
  };
  auto type_of = [&](const TcEnv& scope, const char* name) -> std::string {
    auto hit = direct_cell(ctx, scope, Sym(name));
    return hit ? Ity_dump::type(hit->cell.body) : "none";
  };
  TcEnv a = deep(top, 0, 100, "A");
  TcEnv stand_in = a.push({Sym("x"), vis_scheme("StandIn")});
  // The sibling shares its whole tail with stand_in and differs in one cell, so an index left over
  // from one branch would give the wrong x in the other.
  TcEnv sibling = a.push({Sym("x"), vis_scheme("Scheme")});
  TcEnv body = deep(sibling, 100, 140, "B");
  const struct {
    const TcEnv* scope;
    const char* name;
    const char* type;
  } rows[] = {
      {&a, "x", "A98"},          {&a, "v1", "A1"},         {&a, "plus", "PreludePlus"},
      {&a, "g", "TopG"},         {&a, "nope", "none"},     {&stand_in, "x", "StandIn"},
      {&body, "x", "B133"},      {&body, "v99", "A99"},    {&sibling, "x", "Scheme"},
      {&stand_in, "v50", "A50"}, {&a, "x", "A98"},         {&body, "plus", "PreludePlus"},
  };
  // Row order matters, since each lookup may reuse what the previous one indexed. Asking `a` for x
  // again after `body` must give A98, not the deeper B133.
  for (const auto& r : rows) EXPECT_EQ(type_of(*r.scope, r.name), r.type) << r.name;
  // A new top floor: the binders above it are locals no more.
  set_scope_floor(ctx, a);
  // Index 120 lies above the new floor and is still local, while v99 and g are now found in the
  // top-level part.
  EXPECT_EQ(type_of(body, "v120"), "B120");
  EXPECT_EQ(type_of(body, "v99"), "A99");
  EXPECT_EQ(type_of(body, "g"), "TopG");

  // Qualified binders of a deep scope are type-directed candidates of their bare name.
  set_scope_floor(ctx, top);
  // M.size is the outermost local and N.size the innermost, with 60 binders between them, so the
  // result order below shows the search runs inside out.
  TcEnv qualified = deep(top.push({Sym("M.size"), vis_scheme("Outer")}), 0, 60, "Q").push({Sym("N.size"), vis_scheme("Inner")});
  auto locals = deep_local_candidates(ctx, qualified, Sym("size"));
  ASSERT_TRUE(locals.has_value());
  // The returned end is where the locals stop, which lets a caller carry on from the top floor.
  EXPECT_TRUE(TcEnv::same(locals->end, top));
  ASSERT_EQ(locals->qualified.size(), 2u);
  EXPECT_EQ(locals->qualified[0].first.str(), "N.size");
  EXPECT_EQ(locals->qualified[1].first.str(), "M.size");
  // One local is too shallow for the index, so the result is empty even though N.size matches; no
  // value does not mean no candidates.
  EXPECT_FALSE(deep_local_candidates(ctx, top.push({Sym("N.size"), vis_scheme("Inner")}), Sym("size")).has_value());
}

}  // namespace
}  // namespace zorv
