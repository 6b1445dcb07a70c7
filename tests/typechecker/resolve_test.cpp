// Instance matching and family reduction, binder probes, type-directed candidates, name
// resolution with its trace, and the arbitration between homonyms.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {
namespace {

using namespace Typechecker;

Ity rc(const char* n) { return Itys::con(Sym(n)); }
Ity rapp(const char* h, std::vector<Ity> args) { return Itys::apps(rc(h), args); }
CoreType cvar(const char* n) { return Core::ty_var(Sym(n)); }
CoreType cnamed(const char* n) { return Core::ty_named(Sym(n)); }

ImplInfo res_impl(const char* iface, std::vector<CoreType> heads) {
  ImplInfo i;
  i.iface = Sym(iface);
  i.head_types = std::move(heads);
  return i;
}

// Show Int, Show (List a), Eq (Pair a a), and an associated type Elem with two
// implementations of Container for List: the first one in the table decides.
IfaceEnv res_env() {
  IfaceEnv env = Core::empty_iface_env();
  env.impls.set(Sym("Show$Int"), res_impl("Show", {Core::ty_int()}));
  env.impls.set(Sym("Show$List"), res_impl("Show", {Core::ty_app(cnamed("List"), cvar("a"))}));
  env.impls.set(Sym("Eq$Pair"), res_impl("Eq", {Core::ty_apps(cnamed("Pair"), {cvar("a"), cvar("a")})}));
  ImplInfo first = res_impl("Container", {Core::ty_app(cnamed("List"), cvar("e"))});
  first.family_eqs = {{Sym("Elem"), cvar("e")}};
  first.effect_rows = {{Sym("Eff"), {cnamed("Console")}}};
  ImplInfo second = res_impl("Container", {Core::ty_app(cnamed("List"), cvar("e"))});
  second.family_eqs = {{Sym("Elem"), cnamed("Never")}};
  env.impls.set(Sym("Container$List"), first);
  env.impls.set(Sym("Container$List2"), second);
  InterfaceInfo container;
  container.families = {{Sym("Elem"), 1}};
  container.effects = {{Sym("Eff"), 1}};
  env.interfaces.set(Sym("Container"), container);
  return env;
}

Tcx res_ctx() { return Tcx::create(Core::empty_data_env(), res_env()); }
TypeCell cell_of(const Ity& v) { return std::get<It::IVar>(v->desc).cell; }
int id_of(const Ity& v) { return std::get<Unbound>(cell_of(v)->state).id; }

TEST(ResolveProbes, FreedCopiesTagsAndBinders) {
  Tcx ctx = res_ctx();
  Ity a = fresh_var(ctx, 0);
  Ity fn = Itys::arrow(rc("A"), Itys::arrow(rc("B"), rc("C")));
  EXPECT_EQ(Ity_dump::type(*free_result(ctx, fn)), "A -> B -> ?1@0");
  EXPECT_FALSE(free_result(ctx, Itys::arrow(rc("A"), a)).has_value());
  EXPECT_FALSE(free_result(ctx, Itys::comp(Itys::empty_row(), a)).has_value());
  // Later parameters draw their variables first.
  EXPECT_EQ(Ity_dump::type(free_args(ctx, fn)), "?3@0 -> ?2@0 -> C");

  struct Case { Ity type; std::optional<std::string> tag; };
  std::vector<Case> cases = {{rapp("List", {Itys::int_ty()}), "List"}, {fn, "->"},      {a, std::nullopt},
                             {Itys::string_ty(), "String"},             {rc("$sk4"), std::nullopt},
                             {Itys::lazy(Itys::int_ty()), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(type_tag(c.type), c.tag) << Ity_dump::type(c.type);

  Span synthetic{Sym("f"), {0, 0, 0}, {1, 0, 1}};
  Span written{Sym("f"), {4, 2, 3}, {5, 2, 4}};
  record_pat_binder(ctx, synthetic, rc("T"));
  record_pat_binder(ctx, written, rc("T"));
  EXPECT_EQ(ctx->node_types.size(), 1u);

  note_skolem_binder(ctx, Sym("$x"), rc("$sk9"));
  note_skolem_binder(ctx, Sym("x"), rc("$sk9"));
  note_skolem_binder(ctx, Sym("y"), rc("$sk9"));
  EXPECT_EQ(*ctx->skolem_origins.find(Sym("$sk9")), Sym("x"));

  // A constraint on a lazy argument is asked of its inner type.
  EXPECT_TRUE(implementation_may_exist(ctx, Sym("Show"), {Itys::lazy(Itys::int_ty())}));
  EXPECT_FALSE(implementation_may_exist(ctx, Sym("Show"), {Itys::double_ty()}));
  EXPECT_TRUE(implementation_may_exist(ctx, Sym("Show"), {a}));
}

TEST(ResolveInstances, DeterminedMatching) {
  Tcx ctx = res_ctx();
  Ity a = fresh_var(ctx, 0);
  EXPECT_TRUE(match_det({cell_of(a)}, rapp("List", {a}), rapp("List", {Itys::int_ty()})));
  EXPECT_EQ(Ity_dump::type(a), "Int");
  Ity b = fresh_var(ctx, 0);
  Ity free = fresh_var(ctx, 0);
  EXPECT_FALSE(match_det({cell_of(b)}, rapp("List", {b}), free));

  auto pair = [](Ity x, Ity y) { return rapp("Pair", {x, y}); };
  EXPECT_TRUE(match_instance(ctx, Sym("Eq"), [](const ImplInfo&) { return true; },
                             {pair(Itys::int_ty(), Itys::int_ty())}));
  EXPECT_FALSE(match_instance(ctx, Sym("Eq"), [](const ImplInfo&) { return true; },
                              {pair(Itys::int_ty(), rc("Bool"))}));
  // An unbound variable of the obligation never matches a constructor of the head.
  EXPECT_FALSE(match_instance(ctx, Sym("Show"), [](const ImplInfo&) { return true; }, {fresh_var(ctx, 0)}));

  // The first implementation in table order wins.
  auto m = match_instance(ctx, Sym("Container"), [](const ImplInfo&) { return true; },
                          {rapp("List", {rc("Char")})});
  ASSERT_TRUE(m);
  EXPECT_EQ(Ity_dump::type(core_ty_to_ity_with_vars(m->assignment, {}, m->impl->family_eqs[0].second)), "Char");
  auto labels = ctx->assoc_effect_reducer(ctx, Sym("Eff"), rapp("List", {rc("Char")}));
  ASSERT_TRUE(labels && labels->size() == 1);
  EXPECT_EQ(Ity_dump::type(labels->front()), "Console");
}

TEST(ResolveInstances, ConstraintsUnderSubstitution) {
  Tcx ctx = res_ctx();
  Ity a = fresh_var(ctx, 0);
  Ity b = fresh_var(ctx, 0);
  Ity hole = register_dict_hole(ctx, 0, 1, Span::none);
  ASSERT_TRUE(unify(ctx, Span::none, hole, Itys::dict(Sym("Show"), {a})).ok());
  Ity hole2 = register_dict_hole(ctx, 0, 2, Span::none);
  ASSERT_TRUE(unify(ctx, Span::none, hole2, Itys::dict(Sym("Eq"), {a, b})).ok());

  EXPECT_TRUE(constraints_ok(ctx, {}));
  EXPECT_FALSE(constraints_ok(ctx, {{id_of(a), Itys::double_ty()}}));
  EXPECT_TRUE(constraints_ok(ctx, {{id_of(a), Itys::int_ty()}}));  // Eq stays open on b
  EXPECT_TRUE(constraints_ok(ctx, {{id_of(b), Itys::double_ty()}}));

  // Once a is linked to a newer variable c, a substitution of c must still find Show a.
  Ity c = fresh_var(ctx, 0);
  ASSERT_TRUE(unify(ctx, Span::none, a, c).ok());
  EXPECT_FALSE(constraints_ok(ctx, {{id_of(c), Itys::double_ty()}}));
  // A hole registered later is seen too.
  Ity d = fresh_var(ctx, 0);
  Ity hole3 = register_dict_hole(ctx, 0, 3, Span::none);
  ASSERT_TRUE(unify(ctx, Span::none, hole3, Itys::dict(Sym("Show"), {d})).ok());
  EXPECT_FALSE(constraints_ok(ctx, {{id_of(d), rc("Bool")}}));
  // A hole registered again stands for a new obligation.
  Ity g = fresh_var(ctx, 0);
  Ity again = register_dict_hole(ctx, 0, 3, Span::none);
  EXPECT_FALSE(constraints_ok(ctx, {{id_of(again), Itys::dict(Sym("Show"), {rc("Bool")})}}));
  ASSERT_TRUE(unify(ctx, Span::none, again, Itys::dict(Sym("Show"), {g})).ok());
  EXPECT_TRUE(constraints_ok(ctx, {{id_of(d), rc("Bool")}}));
  EXPECT_FALSE(constraints_ok(ctx, {{id_of(g), rc("Bool")}}));

  // Two refuted constraints: the later one is named; tags name heads only.
  Ity e = fresh_var(ctx, 0);
  Trial_subst s{{id_of(e), rapp("Tree", {Itys::int_ty()})}};
  std::vector<Ity> cons = {Itys::dict(Sym("Show"), {Itys::double_ty()}), Itys::dict(Sym("Show"), {e}),
                           Itys::dict(Sym("Show"), {fresh_var(ctx, 0)})};
  EXPECT_EQ(refuted_candidate_constraint(ctx, s, cons), "Show Tree");
  EXPECT_FALSE(refuted_candidate_constraint(ctx, s, {}).has_value());
}

TEST(ResolveInstances, FamilyHolesMergeThenReduce) {
  Tcx ctx = res_ctx();
  ASSERT_TRUE(ctx->has_families);
  Ity arg = fresh_var(ctx, 0);
  Ity h1 = fresh_var(ctx, 0);
  Ity h2 = fresh_var(ctx, 0);
  ctx->family_holes = ctx->family_holes.push(FamilyHole{Sym("Elem"), Sym("Container"), {arg}, h1, Span::none});
  ctx->family_holes = ctx->family_holes.push(FamilyHole{Sym("Elem"), Sym("Container"), {arg}, h2, Span::none});
  improve_pending(ctx);  // argument still free: merged, not reduced
  EXPECT_EQ(ctx->family_holes.size(), 1u);
  EXPECT_EQ(Ity_dump::type(h1), Ity_dump::type(h2));
  ASSERT_TRUE(unify(ctx, Span::none, arg, rapp("List", {rc("Char")})).ok());
  ctx->reduce_families_hook();
  EXPECT_TRUE(ctx->family_holes.empty());
  EXPECT_EQ(Ity_dump::type(h1), "Char");
  EXPECT_EQ(Ity_dump::type(h2), "Char");
  EXPECT_TRUE(ctx->family_errors.empty());

  Tcx plain = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  Ity x = fresh_var(plain, 0);
  plain->family_holes = plain->family_holes.push(FamilyHole{Sym("Elem"), Sym("Container"), {x}, x, Span::none});
  plain->family_holes = plain->family_holes.push(FamilyHole{Sym("Elem"), Sym("Container"), {x}, x, Span::none});
  reduce_families_once(plain);
  EXPECT_EQ(plain->family_holes.size(), 2u);
}

// ---- candidates, resolution, arbitration -------------------------------------------------

Scheme res_scheme(const char* con) { return mono(rc(con)); }

// Prelude: map, List.map with their aliases; top level: Main.map (unit Main), a local x.
struct Scope_fixture {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  TcEnv prelude, top, scope;
  Scope_fixture() {
    prelude = TcEnv()
                  .push({Sym("Prelude.List.map"), res_scheme("ListMap")})
                  .push({Sym("List.map"), res_scheme("ListMap")})
                  .push({Sym("Prelude.map"), res_scheme("PreludeMap")})
                  .push({Sym("map"), res_scheme("PreludeMap")})
                  .push({Sym("filter"), res_scheme("Filter")});
    ctx->prelude_segments = prelude;
    ctx->prelude_cells.set(Sym("map"), prelude.tail().head().second);
    top = prelude.push({Sym("Main.map"), res_scheme("MainMap")}).push({Sym("map"), res_scheme("MainMap")});
    ctx->lexical_cells.set(Sym("map"), top.head().second);
    set_scope_floor(ctx, top);
    scope = top.push({Sym("x"), res_scheme("Local")});
    ctx = at_unit(ctx, "Main", "Main");
  }
};

std::vector<std::string> qnames(const NamedSchemes& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.first.str());
  return out;
}

TEST(ResolveCandidates, TypeDirectedCandidatesAndSuggestions) {
  Scope_fixture f;
  // The program's own map takes the bare name: the Prelude's is offered under its alias.
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, f.scope, Sym("map"))),
            (std::vector<std::string>{"Main.map", "Prelude.map", "List.map"}));
  TcEnv twice = f.scope.push({Sym("Main.map"), res_scheme("MainMap")}).push({Sym("main.map"), res_scheme("Low")});
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, twice, Sym("map"))),
            (std::vector<std::string>{"Main.map", "Prelude.map", "List.map"}));
  // Without the program's map the alias is no fallback.
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, f.prelude, Sym("map"))), (std::vector<std::string>{"List.map"}));

  auto names = suggestion_names(f.ctx, f.scope);
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("Main.map") && has("map") && has("Prelude.map") && has("x"));
  EXPECT_EQ(names.front(), "Prelude.List.map");  // last collected first

  f.ctx->probe = Sym("map");
  probe_scope(f.ctx, f.scope, Sym("map"));
  ASSERT_EQ(f.ctx->probe_results.size(), 4u);
  EXPECT_EQ(f.ctx->probe_results.head()->qname, Sym("Main.map"));
}

// Qualified local binders are candidates of their bare name, innermost first, before those
// from the floors on, whether the scope's local binders are walked (few of them) or read from
// their index (many), and whichever list their walk ends at: the top floor, the Prelude floor
// or, with no floor in the way, the list's end.
TEST(ResolveCandidates, QualifiedLocalBindersAtEveryDepth) {
  Scope_fixture f;
  auto locals = [](TcEnv base, int plain) {
    base = base.push({Sym("Out.map"), res_scheme("Out")});
    for (int i = 0; i < plain; ++i) base = base.push({Sym("v" + std::to_string(i)), res_scheme("V")});
    return base.push({Sym("In.map"), res_scheme("In")});
  };
  const std::vector<std::string> on_top{"In.map", "Out.map", "Main.map", "Prelude.map", "List.map"};
  const std::vector<std::string> on_prelude{"In.map", "Out.map", "List.map"};
  const std::vector<std::string> alone{"In.map", "Out.map"};
  for (int plain : {0, 1, local_walk_limit - 3, local_walk_limit - 2, local_walk_limit - 1, local_walk_limit,
                    3 * local_walk_limit}) {
    EXPECT_EQ(qnames(tdnr_candidates(f.ctx, locals(f.scope, plain), Sym("map"))), on_top) << plain;
    EXPECT_EQ(qnames(tdnr_candidates(f.ctx, locals(f.prelude, plain), Sym("map"))), on_prelude) << plain;
    EXPECT_EQ(qnames(tdnr_candidates(f.ctx, locals(TcEnv(), plain), Sym("map"))), alone) << plain;
    // The direct lookup beyond the locals reaches the same floors.
    auto hit = direct_cell(f.ctx, locals(f.scope, plain), Sym("filter"));
    ASSERT_TRUE(hit.has_value()) << plain;
    EXPECT_TRUE(hit->from_prelude);
    EXPECT_EQ(Ity_dump::type(direct_cell(f.ctx, locals(f.scope, plain), Sym("map"))->cell.body), "MainMap");
    EXPECT_FALSE(direct_cell(f.ctx, locals(TcEnv(), plain), Sym("filter")).has_value());
  }
  // From the floor on, the entries filed under a bare name are its qualified forms, however
  // many namespaces they hold and whatever the bare name's characters.
  TcEnv forms = f.top.push({Sym("A.B.map"), res_scheme("AB")})
                    .push({Sym("Ab.map"), res_scheme("Ab")})
                    .push({Sym("Fn.."), res_scheme("Compose")})
                    .push({Sym("Fn.<>"), res_scheme("Append")});
  set_scope_floor(f.ctx, forms);
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, forms.push({Sym("y"), res_scheme("Y")}), Sym("map"))),
            (std::vector<std::string>{"Ab.map", "A.B.map", "Main.map", "Prelude.map", "List.map"}));
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, forms, Sym("."))), std::vector<std::string>{"Fn.."});
  EXPECT_EQ(qnames(tdnr_candidates(f.ctx, forms, Sym("<>"))), std::vector<std::string>{"Fn.<>"});
}

TEST(ResolveNames, RulesRecordsAndTrace) {
  Scope_fixture f;
  Span s1{Sym("f"), {10, 3, 5}, {13, 3, 8}};
  Span s2{Sym("f"), {20, 4, 5}, {23, 4, 8}};
  // A local binding: no record, no search.
  auto local = std::get<Res::Bound>(resolve_name(f.ctx, f.scope, s1, Sym("x")));
  EXPECT_EQ(candidate_text(local.cand), "x:binder:R1");
  EXPECT_TRUE(f.ctx->resolutions.empty());

  // The traced name is read from the environment once, when the checker is initialised.
  setenv("ZORV_DEBUG_RESOLVE", "map", 1);
  init();
  unsetenv("ZORV_DEBUG_RESOLVE");
  testing::internal::CaptureStderr();
  Resolution r = resolve_name(f.ctx, f.scope, s1, Sym("map"));
  resolve_name(f.ctx, f.scope, s2, Sym("filter"));
  std::string trace = testing::internal::GetCapturedStderr();
  globals().reset();
  EXPECT_EQ(trace, "[resolve map @f:3:5-8] by_type [map:direct:R1; Main.map:ns:R1; Prelude.map:alias:R4; "
                   "List.map:ns:R4]\n");
  EXPECT_TRUE(std::holds_alternative<Res::ByType>(r));

  // Inside the definition of map in unit Main, the bare name is that definition, recorded.
  f.ctx->defining = f.ctx->defining.push(Sym("Main.map"));
  auto def = std::get<Res::Bound>(resolve_name(f.ctx, f.scope, s2, Sym("map")));
  EXPECT_EQ(candidate_text(def.cand), "Main.map:defining:R1");
  EXPECT_EQ(*f.ctx->resolutions.find(s2), Sym("Main.map"));

  // One type-directed candidate and no direct binding: recorded once, found again by its record.
  Span s3{Sym("f"), {30, 5, 1}, {34, 5, 5}};
  TcEnv geo = f.scope.push({Sym("Geo.size"), res_scheme("Size")});
  f.ctx->top_units.set(Sym("Geo.size"), Sym("Geo"));
  f.ctx->direct_imports.set(Sym("Main"), OrderedSet<Sym>{});
  f.ctx->direct_imports.find(Sym("Main"))->set(Sym("Geo"), Unit{});
  for (int pass = 0; pass < 2; ++pass) {
    auto size = std::get<Res::Bound>(resolve_name(f.ctx, geo, s3, Sym("size")));
    EXPECT_EQ(candidate_text(size.cand), "Geo.size:ns:R3");
  }
  EXPECT_EQ(*f.ctx->resolutions.find(s3), Sym("Geo.size"));
  EXPECT_EQ(import_for(f.ctx, "Geo.size"), "Geo");
  // Another unit that does not import Geo cannot see it: an invisible homonym.
  Tcx other = at_unit(f.ctx, "Other", "Other");
  EXPECT_TRUE(std::holds_alternative<Res::Unbound>(resolve_name(other, geo, s3, Sym("size"), false)));
  NamedSchemes homonyms = {{Sym("Geo.size"), res_scheme("Size")}, {Sym("size"), res_scheme("Size")}};
  f.ctx->import_gated_modules.set(Sym("Geo"), Unit{});
  EXPECT_EQ(qnames(invisible_homonyms(other, homonyms, Sym("size"))), (std::vector<std::string>{"Geo.size"}));
  EXPECT_TRUE(invisible_homonyms(f.ctx, homonyms, Sym("size")).empty());

  EXPECT_EQ(std::get<Res::Bound>(known_resolution(f.ctx, f.scope, Known_names::map)).cand.qname, Sym("Prelude.map"));
  EXPECT_TRUE(designates_known(f.ctx, f.scope, Core::mk(Kind::Known{Known_names::map}), Known_names::map));
  EXPECT_FALSE(designates_known(f.ctx, f.scope, Core::mk(Kind::Var{Sym("x")}), Known_names::map));
  try {
    known_cell(f.ctx, f.scope, Known_names::foldr);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "bug du compilateur : " + Known_names::debug(Known_names::foldr) +
                                         " n'est pas li\xc3\xa9 dans Prelude");
  }
}

Candidate res_cand(const char* q, ProvRank r, CandKind k, Scheme s) { return Candidate{q, std::move(s), r, k}; }

TEST(ResolveArbitration, EdgeCases) {
  Tcx ctx = res_ctx();
  Scheme int_fn = mono(Itys::arrow(Itys::int_ty(), Itys::int_ty()));
  Scheme poly_fn{1, 0, {}, Itys::arrow(Itys::gen(0), Itys::gen(0))};
  Scheme show_fn{1, 0, {}, Itys::arrow(Itys::dict(Sym("Show"), {Itys::gen(0)}), Itys::arrow(Itys::gen(0), rc("Unit")))};
  Scheme string_fn = mono(Itys::arrow(Itys::string_ty(), Itys::int_ty()));

  struct Case {
    const char* what;
    std::vector<Candidate> cands;
    std::vector<Ity> args;
    std::string first, last;  // winner qname or "undecided" / "nofit"
  };
  auto verdict = [](const Arbitration& a) {
    return std::visit(overloaded{[](const Arb::Undecided&) -> std::string { return "undecided"; },
                                 [](const Arb::NoFit&) -> std::string { return "nofit"; },
                                 [](const Arb::Winner& w) { return w.judged.cand.qname.str(); }},
                      a);
  };
  std::vector<Case> cases = {
      {"R3 against R4", {res_cand("Lib.f", ProvRank::R3, CandKind::Ns, int_fn),
                         res_cand("Prelude.f", ProvRank::R4, CandKind::Ns, poly_fn)},
       {Itys::int_ty()}, "undecided", "Lib.f"},
      {"Alias beats Ns in the Prelude", {res_cand("Prelude.Seg.f", ProvRank::R4, CandKind::Ns, int_fn),
                                         res_cand("Prelude.f", ProvRank::R4, CandKind::Alias, poly_fn)},
       {Itys::int_ty()}, "Prelude.f", "Prelude.f"},
      {"one fit wins at once", {res_cand("A.f", ProvRank::R1, CandKind::Ns, string_fn),
                                res_cand("B.f", ProvRank::R3, CandKind::Ns, int_fn)},
       {Itys::int_ty()}, "B.f", "B.f"},
      {"no fit", {res_cand("A.f", ProvRank::R1, CandKind::Ns, string_fn)}, {Itys::int_ty()}, "nofit", "nofit"},
      {"refuted is no fit", {res_cand("A.f", ProvRank::R1, CandKind::Ns, show_fn)}, {Itys::double_ty()}, "nofit",
       "nofit"},
  };
  for (const Case& c : cases) {
    Judgement j = arb_judge(ctx, 1, c.args, fresh_var(ctx, 1), c.cands);
    EXPECT_EQ(verdict(arbitrate(false, j)), c.first) << c.what;
    EXPECT_EQ(verdict(arbitrate(true, j)), c.last) << c.what;
  }

  // A candidate reached by type whose result is an action, where the call wants a value,
  // stands in no list unless actions are kept.
  Scheme act_fn = mono(Itys::arrow(Itys::int_ty(), Itys::comp(Itys::empty_row(), Itys::int_ty())));
  std::vector<Candidate> acting = {res_cand("A.run", ProvRank::R3, CandKind::Ns, act_fn)};
  Judgement left_out = arb_judge(ctx, 1, {Itys::int_ty()}, fresh_var(ctx, 1), acting);
  EXPECT_TRUE(left_out.fits.empty() && left_out.refuted.empty() && left_out.rejected.empty());
  EXPECT_EQ(arb_judge_inner(ctx, 1, true, {Itys::int_ty()}, fresh_var(ctx, 1), acting).fits.size(), 1u);
  EXPECT_TRUE(arb_judge(ctx, 1, {}, fresh_var(ctx, 1), acting).open_call);

  // W0007 only for a refuted candidate closer than the winner.
  Judgement j = arb_judge(ctx, 1, {Itys::double_ty()}, fresh_var(ctx, 1),
                          {res_cand("Near.f", ProvRank::R1, CandKind::Ns, show_fn),
                           res_cand("Prelude.f", ProvRank::R4, CandKind::Alias, poly_fn)});
  ASSERT_EQ(j.refuted.size(), 1u);
  EXPECT_EQ(j.refuted[0].second, "Show Double");
  auto winner = std::get<Arb::Winner>(arbitrate(true, j)).judged.cand;
  Span sp{Sym("f"), {0, 2, 1}, {1, 2, 2}};
  note_constraint_passover(ctx, sp, Sym("f"), winner, j.refuted);
  ASSERT_EQ(ctx->warnings.size(), 1u);
  EXPECT_EQ(Ity_dump::diagnostic(ctx->warnings.head()),
            "W0007 closer_candidate_constraint_skipped 2:1\n  name = f\n  skipped = Near.f\n  winner = Prelude.f\n"
            "  constraint = Show Double\n");
  Candidate near = res_cand("Near.f", ProvRank::R1, CandKind::Ns, poly_fn);
  note_constraint_passover(ctx, sp, Sym("f"), near,
                           {{res_cand("Far.f", ProvRank::R3, CandKind::Ns, show_fn), "Show Double"}});
  EXPECT_EQ(ctx->warnings.size(), 1u);

  EXPECT_EQ(arb_designate({res_cand("A.f", ProvRank::R4, CandKind::Ns, poly_fn),
                           res_cand("f", ProvRank::R4, CandKind::Direct, poly_fn)})->qname,
            Sym("f"));
  EXPECT_FALSE(arb_designate({res_cand("A.f", ProvRank::R3, CandKind::Ns, poly_fn),
                              res_cand("B.f", ProvRank::R3, CandKind::Ns, poly_fn)}));
}

}  // namespace
}  // namespace zorv
