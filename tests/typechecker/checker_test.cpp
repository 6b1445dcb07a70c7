// The checker's driver, side tables and queries, expression inference, name occurrences
// and subsumption, on hand-built Core and contexts. A test that reaches an operation still
// being written elsewhere skips itself, naming that operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/con_key.h"
#include "diagnostics/ity_dump.h"
#include "elaborator/name_scope.h"
#include "errors/false_friends.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "typechecker/checker.h"
#include "typechecker/constructors.h"
#include "typechecker/resolve.h"

namespace zorv {
namespace {

using namespace Typechecker;

// Runs `body`; an InternalError from an operation not built yet turns the test into a skip.
#define TC_OR_SKIP(body)                                                          \
  try {                                                                           \
    body;                                                                         \
  } catch (const InternalError& e) {                                              \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;  \
    GTEST_SKIP() << "needs " << e.what();                                         \
  }

const OrderedMap<Sym, std::shared_ptr<const Eviction>> chk_no_evictions;
Tcx chk_ctx(DataEnv data = Core::empty_data_env()) {
  Tcx ctx = Tcx::create(std::move(data), Core::empty_iface_env());
  ctx->evicted_values = &chk_no_evictions;
  return ctx;
}
Ity chk_con(const char* n) { return Itys::con(Sym(n)); }
Ity chk_app(const char* head, Ity arg) { return Itys::app(chk_con(head), std::move(arg)); }
Span chk_span(int64_t start, int64_t stop, int line = 1, int64_t fabricated = 0) {
  Span s;
  s.file = Sym("t.zv");
  s.start = Position{start, line, 1};
  s.stop = Position{stop, line, 1};
  s.fabricated = fabricated;
  return s;
}
CoreTerm chk_var(const char* n, Span s = Span::none) { return Core::mk(Kind::Var{Sym(n)}, s); }
CoreTerm chk_apply(CoreTerm f, CoreTerm a, Span s = Span::none) {
  return Core::mk(Kind::App{std::move(f), std::move(a)}, s);
}
Scheme chk_mono(Ity t) { return mono(std::move(t)); }
std::string chk_slot(const Diagnostic& d, std::string_view name) {
  for (const auto& [k, v] : d.slots)
    if (k == name) return v;
  return "<none>";
}

// A data environment with a covariant Box, a contravariant Sink and a phantom Tag.
DataEnv variance_env() {
  DataEnv env = Core::empty_data_env();
  auto add = [&](const char* type, std::vector<CoreType> fields) {
    ConstructorInfo c;
    c.type_name = Sym(type);
    c.key = Con_key::qualified(type, type);
    c.type_params = {Sym("a")};
    c.fields = std::move(fields);
    c.result_args = {Core::ty_var(Sym("a"))};
    env.constructors_by_name.set(Sym(type), {c});
    env.constructors_by_key.set(c.key, c);
    env.type_constructors.set(Sym(type), {c.key});
    env.type_params.set(Sym(type), {Sym("a")});
  };
  add("Box", {Core::ty_var(Sym("a"))});
  add("Sink", {Core::ty_arrow(Core::ty_var(Sym("a")), Core::ty_int())});
  add("Tag", {Core::ty_int()});
  return env;
}

// ---- subsumption -------------------------------------------------------------------------------

TEST(Subsume, EdgeCases) {
  struct Case {
    const char* what;
    std::function<std::pair<Ity, Ity>(const Tcx&)> types;  // (expected, actual)
    bool ok;
    const char* rel_key;  // "rel_expected_key" slot of the mismatch, "" when not checked
    const char* part_n;
  };
  auto arrows = [](std::vector<Ity> ts) {
    Ity t = ts.back();
    for (size_t i = ts.size() - 1; i-- > 0;) t = Itys::arrow(ts[i], t);
    return t;
  };
  const Ity I = Itys::int_ty();
  const Ity B = chk_con("Bool");
  std::vector<Case> cases = {
      {"a lazy value where a value is expected", [&](const Tcx&) { return std::pair{I, Itys::lazy(I)}; }, true, "", ""},
      {"no laziness adaptation inside a parameter",
       [&](const Tcx&) { return std::pair{Itys::arrow(I, I), Itys::arrow(Itys::lazy(I), I)}; }, false, "", ""},
      {"a value where an action is expected",
       [&](const Tcx& c) { return std::pair{Itys::comp(fresh_row_var(c, 1), I), I}; }, true, "", ""},
      {"a function returning a value where one returning an action is expected",
       [&](const Tcx& c) {
         return std::pair{Itys::arrow(I, Itys::comp(fresh_row_var(c, 1), chk_con("Unit"))),
                          Itys::arrow(I, chk_con("Unit"))};
       },
       true, "", ""},
      {"an action parameter is unified",
       [&](const Tcx& c) {
         return std::pair{Itys::arrow(Itys::comp(fresh_row_var(c, 1), I), chk_con("Unit")),
                          Itys::arrow(I, chk_con("Unit"))};
       },
       false, "", ""},
      {"second parameter differs", [&](const Tcx&) { return std::pair{arrows({I, I, I}), arrows({I, B, I})}; }, false,
       "rel_accepts_expected", "2"},
      {"final result differs", [&](const Tcx&) { return std::pair{arrows({I, I, I}), arrows({I, I, B})}; }, false,
       "rel_returns_expected", "<none>"},
      {"a covariant argument does not flip",
       [&](const Tcx& c) { return std::pair{chk_app("Box", I), chk_app("Box", Itys::comp(fresh_row_var(c, 1), I))}; },
       false, "", ""},
      {"a contravariant argument flips",
       [&](const Tcx& c) {
         return std::pair{chk_app("Sink", I), chk_app("Sink", Itys::comp(fresh_row_var(c, 1), I))};
       },
       true, "", ""},
      {"a phantom argument is still unified", [&](const Tcx&) { return std::pair{chk_app("Tag", I), chk_app("Tag", B)}; },
       false, "", ""},
      {"an expected label the actual row lacks: the actual row fits",
       [&](const Tcx& c) {
         return std::pair{Itys::comp(Itys::extend(chk_con("Stdout"), fresh_row_var(c, 1)), I),
                          Itys::comp(Itys::empty_row(), I)};
       },
       true, "", ""},
      {"an actual label missing from a closed expected row",
       [&](const Tcx&) {
         return std::pair{Itys::comp(Itys::empty_row(), I), Itys::comp(Itys::extend(chk_con("Stdout"), Itys::empty_row()), I)};
       },
       false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tcx ctx = chk_ctx(variance_env());
    auto [expected, actual] = c.types(ctx);
    TcResult<Unit> r = Unit{};
    TC_OR_SKIP(r = subsume_meet(ctx, chk_span(0, 5), 1, false, expected, actual));
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : Ity_dump::diagnostic(r.error().front()));
    if (!r && *c.rel_key) {
      EXPECT_EQ(chk_slot(r.error().front(), "rel_expected_key"), c.rel_key);
      EXPECT_EQ(chk_slot(r.error().front(), "part_n"), c.part_n);
    }
    // The cells a comparison changes come back, also after a failure.
    EXPECT_FALSE(ctx->mismatch_context);
    EXPECT_EQ(ctx->lazy_rigidity, 0);
    EXPECT_TRUE(ctx->lazy_expected == false);
  }
}

TEST(Subsume, PureActionLeavesAnOpenRowUnbound) {
  Tcx ctx = chk_ctx();
  Irow open = fresh_row_var(ctx, 1);
  TcResult<Unit> r = Unit{};
  TC_OR_SKIP(r = subsume_meet(ctx, chk_span(0, 1), 1, false, Itys::comp(open, Itys::int_ty()),
                              Itys::comp(Itys::empty_row(), Itys::int_ty())));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<Ir::RVar>(row_repr(open)->desc));
}

// ---- inference records -------------------------------------------------------------------------

TEST(Records, SpinesAndDefinitionLinks) {
  Tcx ctx = chk_ctx();
  CoreTerm f = chk_var("f");
  CoreTerm a1 = chk_apply(f, chk_var("x"));
  CoreTerm a2 = chk_apply(a1, chk_var("y"));
  EXPECT_EQ(spine_apps(a2), (std::vector<CoreTerm>{a1, a2}));
  EXPECT_TRUE(spine_apps(f).empty());

  // Only as many partial applications as the type has arrows get a type.
  record_spine_types(ctx, f, {a1, a2}, Itys::arrow(Itys::int_ty(), Itys::char_ty()));
  std::vector<std::pair<CoreTerm, Ity>> recorded(ctx->inferred_nodes.rbegin(), ctx->inferred_nodes.rend());  // newest first
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].first, a1);
  EXPECT_EQ(Ity_dump::type(recorded[0].second), "Char");
  EXPECT_EQ(recorded[1].first, f);

  Tcx ctx2 = chk_ctx();
  record_ite_spine(ctx2, f, a1, a2, Itys::int_ty());
  std::vector<std::pair<CoreTerm, Ity>> ite(ctx2->inferred_nodes.rbegin(), ctx2->inferred_nodes.rend());
  ASSERT_EQ(ite.size(), 3u);
  EXPECT_EQ(ite[0].first, a2);
  EXPECT_EQ(Ity_dump::type(ite[0].second), "Lazy Int -> Int");
  EXPECT_EQ(Ity_dump::type(ite[2].second), "Bool -> Lazy Int -> Lazy Int -> Int");

  // Let x = .. in (LetRec .. in target): both bodies on the way are joined to the target.
  CoreTerm target = chk_var("t");
  CoreTerm inner = Core::mk(Kind::LetRec{{}, target});
  CoreTerm outer = Core::mk(Kind::Let{Sym("x"), std::nullopt, chk_var("v"), inner});
  record_definition_links(ctx2, outer, target, Itys::int_ty());
  std::vector<JoinedNode> joined(ctx2->joined_nodes.begin(), ctx2->joined_nodes.end());
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].node, inner);
  EXPECT_EQ(joined[0].parts, std::vector<CoreTerm>{target});
}

// ---- value occurrences -------------------------------------------------------------------------

Scheme two_dict_scheme() {
  Scheme s;
  s.n_vars = 1;
  Ity a = Itys::gen(0);
  s.body = Itys::arrow(Itys::dict(Sym("Eq"), {a}), Itys::arrow(Itys::dict(Sym("Show"), {a}), Itys::arrow(a, a)));
  return s;
}
Candidate chk_cand(const char* q, Scheme s) { return Candidate{q, std::move(s), ProvRank::R1, CandKind::Direct}; }
CoreTerm chk_hole(int64_t n) { return Core::mk(Kind::DictHole{n}, chk_span(0, 1)); }
std::vector<int64_t> hole_numbers(const CoreTerm& node) {
  std::vector<int64_t> out;
  for (const CoreTerm& a : Core::app_spine(node).second)
    if (const auto* h = std::get_if<Kind::DictHole>(&a->kind)) out.push_back(h->hole);
  return out;
}

TEST(ValueOccurrence, HolesAtTheHead) {
  struct Case {
    std::vector<int64_t> given;
    size_t placed;  // dictionary holes at the head afterwards
  };
  for (const Case& c : std::vector<Case>{{{100}, 2}, {{100, 101, 102}, 2}}) {
    Tcx ctx = chk_ctx();
    CoreTerm head = chk_var("f", chk_span(0, 1));
    CoreTerm node = head;
    for (int64_t n : c.given) node = chk_apply(node, chk_hole(n));
    node = chk_apply(node, chk_var("x"));
    TcResult<Ity> r = Err(Diagnostics{});
    TC_OR_SKIP(r = value_occurrence(ctx, 1, {}, node, head, false, Sym("f"), chk_cand("M.f", two_dict_scheme())));
    ASSERT_TRUE(r);
    std::vector<int64_t> holes = hole_numbers(node);
    ASSERT_EQ(holes.size(), c.placed);
    EXPECT_EQ(holes[0], 100);  // given holes first: one new hole after one, the third of three dropped
    if (c.given.size() == 1) {
      EXPECT_NE(holes[1], 100);
    } else {
      EXPECT_EQ(holes[1], 101);
    }
    EXPECT_EQ(Ity_dump::type(r.value()).find("Dict"), std::string::npos);
  }

  // No dictionary parameter: written holes are taken off the head.
  Tcx ctx = chk_ctx();
  CoreTerm head = chk_var("g", chk_span(0, 1));
  CoreTerm node = chk_apply(chk_apply(head, chk_hole(7)), chk_var("x"));
  TcResult<Ity> r = Err(Diagnostics{});
  TC_OR_SKIP(r = value_occurrence(ctx, 1, {}, node, head, false, Sym("g"),
                                  chk_cand("g", chk_mono(Itys::arrow(Itys::int_ty(), Itys::int_ty())))));
  ASSERT_TRUE(r);
  EXPECT_TRUE(hole_numbers(node).empty());
}

TEST(ValueOccurrence, OverloadedWithoutCandidatesIsQueued) {
  Tcx ctx = chk_ctx();
  CoreTerm head = chk_var("h", chk_span(0, 1));
  TcResult<Ity> r = Err(Diagnostics{});
  TC_OR_SKIP(r = value_occurrence(ctx, 1, {}, head, head, false, Sym("h"), std::vector<Candidate>{}));
  ASSERT_TRUE(r);
  ASSERT_EQ(ctx->pending_apps.size(), 1u);
  const PendingApplication& p = *ctx->pending_apps.head();
  EXPECT_TRUE(p.hole_ids.empty());
  EXPECT_EQ(p.occurrence, r.value());
  EXPECT_EQ(p.name, Sym("h"));
  EXPECT_TRUE(ctx->dict_holes.empty());
}

// ---- expression inference ----------------------------------------------------------------------

TEST(Infer, LiteralsAndHoles) {
  Tcx ctx = chk_ctx();
  EXPECT_EQ(Ity_dump::type(infer_node(ctx, 0, {}, Core::mk(Kind::IntLit{Big_int(3)})).value()), "Nat");

  // Three locals above a floor of one: x shadowed, a compiler name left out.
  TcEnv env;
  env = env.push({Sym("floor"), chk_mono(Itys::int_ty())});
  ctx->scope_floor_length = 1;
  env = env.push({Sym("x"), chk_mono(Itys::int_ty())});
  env = env.push({Sym("$tmp"), chk_mono(Itys::int_ty())});
  env = env.push({Sym("x"), chk_mono(Itys::char_ty())});
  CoreTerm hole = Core::mk(Kind::Hole{Holes::User{Sym("goal")}}, chk_span(4, 9));
  ASSERT_TRUE(infer_node(ctx, 0, env, hole));
  const TypedHole* h = ctx->typed_holes.find(hole->span);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->text, "?goal");
  ASSERT_EQ(h->locals.size(), 1u);
  EXPECT_EQ(Ity_dump::type(h->locals[0].second), "Char");

  // A synthetic span counts the hole but records nothing; a floor above the environment
  // gives no locals.
  ctx->scope_floor_length = 10;
  ASSERT_TRUE(infer_node(ctx, 0, env, Core::mk(Kind::Hole{Holes::User{std::nullopt}}, Span::none)));
  CoreTerm bare = Core::mk(Kind::Hole{Holes::User{std::nullopt}}, chk_span(20, 21));
  ASSERT_TRUE(infer_node(ctx, 0, env, bare));
  EXPECT_EQ(ctx->typed_hole_count, 3);
  EXPECT_EQ(ctx->typed_holes.size(), 2u);
  EXPECT_TRUE(ctx->typed_holes.find(bare->span)->locals.empty());
  // Holes of the other kinds record nothing.
  ASSERT_TRUE(infer_node(ctx, 0, env, Core::mk(Kind::Hole{Holes::Fall{}}, chk_span(30, 31))));
  EXPECT_EQ(ctx->typed_hole_count, 3);
}

// Lambdas nested n deep around a variable.
CoreTerm nested_lambdas(int n) {
  CoreTerm t = chk_var("x0", chk_span(0, 1));
  for (int i = n; i > 0; --i) t = Core::mk(Kind::Lam{Core::written(Sym("x" + std::to_string(i % 7))), std::nullopt, t},
                                          chk_span(0, 1));
  return t;
}

TEST(Infer, DeepNestingInfersOrFailsCleanly) {
  // Too little stack for even one level: an InternalError, not a crash.
  std::string failure;
  Big_stack::run(
      [&] {
        try {
          (void)infer_node(chk_ctx(), 0, {}, Core::mk(Kind::IntLit{Big_int(1)}));
        } catch (const InternalError& e) {
          failure = e.what();
        }
        return 0;
      },
      192 * 1024);
  EXPECT_NE(failure.find("nested too deeply"), std::string::npos);

  int depth = Big_stack::depth_limited() ? 2000 : 10000;
  CoreTerm deep = nested_lambdas(depth);
  std::string skipped;
  bool ok = false;
  Big_stack::run([&] {
    try {
      TcEnv env;
      env = env.push({Sym("x0"), chk_mono(Itys::int_ty())});
      ok = bool(infer(chk_ctx(), 0, env, deep));
    } catch (const InternalError& e) {
      skipped = e.what();
    }
    return 0;
  });
  if (skipped.find("not built yet") != std::string::npos) GTEST_SKIP() << "needs " << skipped;
  EXPECT_EQ(skipped, "");
  EXPECT_TRUE(ok);
}

// ---- unbound names -------------------------------------------------------------------------------

TEST(UnboundName, Ladder) {
  struct Row {
    const char* name;
    std::function<void(const Tcx&, const CoreTerm&)> setup;
    const char* code;
    const char* key;
    Slots slots;
    const char* suggestion;  // "" for none
  };
  Span s = chk_span(10, 13);
  std::vector<Row> rows = {
      {"Foo", [](const Tcx& c, const CoreTerm&) { c->data_env.redeclared_constructors.set(Sym("Foo"), Sym("T")); },
       "E0200", "unbound_shadowed_ctor", {{"name", "Foo"}, {"type", "T"}}, ""},
      {"old", [](const Tcx& c, const CoreTerm&) {
         static OrderedMap<Sym, std::shared_ptr<const Eviction>> evicted;
         evicted.set(Sym("old"), std::make_shared<const Eviction>(Eviction{Sym("M")}));
         c->evicted_values = &evicted;
       },
       "E0200", "unbound_shadowed_value", {{"name", "old"}, {"type", "M"}}, ""},
      {"main", [&](const Tcx& c, const CoreTerm&) { c->entry_names = {{Sym("main"), s}}; }, "E0200", "forgot_equals",
       {{"name", "main"}}, ""},
      {"print", [](const Tcx& c, const CoreTerm&) {
         OrderedSet<Sym> hidden;
         hidden.set(Sym("print"), Unit{});
         c->hidden_names.set(Sym(""), hidden);
       },
       "E0200", "hidden_by_import", {{"name", "print"}, {"module", "Prelude"}}, ""},
      // A top-level name of a unit this one does not import, spelled as written.
      {"helper", [](const Tcx& c, const CoreTerm&) { c->top_units.set(Sym("helper"), Sym("Other")); }, "E0200",
       "qualified_not_imported_here", {{"name", "helper"}, {"modules", "`Other`"}}, ""},
      // A qualified homonym in a namespace that needs an import.
      {"map", [](const Tcx& c, const CoreTerm&) {
         c->top_units.set(Sym("List.map"), Sym("List"));
         c->import_gated_modules.set(Sym("List"), Unit{});
       },
       "E0200", "unbound_not_visible_here", {{"name", "map"}, {"candidates", "`List.map`"}, {"modules", "`List`"}}, ""},
      {"secret", [](const Tcx& c, const CoreTerm&) {
         c->top_units.set(Sym("Secret.secret"), Sym("Secret"));
         Name_scope::set_private_names({"Secret.secret"});
       },
       "E0030", "private_name", {{"name", "Secret.secret"}, {"module", "Secret"}}, ""},
      {"return", [](const Tcx&, const CoreTerm&) {}, "E0200", "", {{"name", "return"}}, ""},
      {"hello", [](const Tcx& c, const CoreTerm&) {
         c->expect_origins = c->expect_origins.push(
             std::make_shared<const ExpectOrigin>(ExpectOrigin{Span::none, Reason::Annotation{}, Itys::string_ty()}));
       },
       "E0200", "unbound_expected_string", {{"name", "hello"}}, ""},
      {"lenth", [](const Tcx& c, const CoreTerm&) { c->top_level_names.set(Sym("length"), Unit{}); }, "E0200",
       "unbound_variable", {{"name", "lenth"}}, "length"},
  };
  std::string waiting;  // rows that reach an operation not built yet
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tcx ctx = chk_ctx();
    CoreTerm node = chk_var(row.name, s);
    row.setup(ctx, node);
    ScopeExit forget([] { Name_scope::reset(); });
    TcEnv env;
    for (const char* q : {"helper", "List.map", "Secret.secret"}) env = env.push({Sym(q), chk_mono(Itys::int_ty())});
    Diagnostics ds;
    try {
      ds = unbound_name_error(ctx, env, node, Sym(row.name));
    } catch (const InternalError& e) {
      if (std::string(e.what()).find("not built yet") == std::string::npos) throw;
      waiting += std::string(" ") + row.name + " (" + e.what() + ")";
      continue;
    }
    ASSERT_EQ(ds.size(), 1u);
    const Diagnostic& d = ds.front();
    if (*row.code) {
      EXPECT_EQ(d.code, row.code);
    }
    EXPECT_EQ(d.key, *row.key ? std::string(row.key) : False_friends::name_variant_of(row.name).value_or("?"));
    EXPECT_EQ(d.primary.span, s);
    for (const auto& [k, v] : row.slots) EXPECT_EQ(chk_slot(d, k), v) << k;
    if (*row.suggestion) {
      ASSERT_EQ(d.suggestions.size(), 1u);
      EXPECT_EQ(d.suggestions[0].replacement, row.suggestion);
      EXPECT_EQ(d.suggestions[0].span, s);
    } else {
      EXPECT_TRUE(d.suggestions.empty());
    }
  }
  if (!waiting.empty()) GTEST_SKIP() << "rows waiting for other operations:" << waiting;
}

// ---- side tables and queries ---------------------------------------------------------------------

TEST(SideTables, NodeTypesAndQueries) {
  Tcx ctx = chk_ctx();
  Span wide = chk_span(0, 10), narrow_a = chk_span(2, 5), narrow_b = chk_span(4, 7);
  ctx->node_types.set(wide, Itys::int_ty());
  ctx->node_types.set(narrow_a, Itys::char_ty());
  ctx->node_types.set(narrow_b, Itys::string_ty());
  ctx->node_types.set(chk_span(4, 5, 0), Itys::double_ty());     // synthetic
  ctx->node_types.set(chk_span(4, 4, 1, 3), Itys::double_ty());  // fabricated
  ctx->resolutions.set(wide, Sym("M.f"));
  ctx->resolutions.set(narrow_b, Sym("M.g"));
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  ASSERT_EQ(t.node_types.size(), 3u);
  EXPECT_EQ(type_at_query(t, 4), "Char");  // equal widths: the first listed wins
  EXPECT_EQ(type_at_query(t, 6), "String");
  EXPECT_EQ(type_at_query(t, 0), "Int");
  EXPECT_EQ(type_at_query(t, 11), std::nullopt);
  EXPECT_EQ(tdnr_resolution_at(t, 5), Sym("M.g"));
  EXPECT_EQ(tdnr_resolution_at(t, 9), Sym("M.f"));
  EXPECT_EQ(type_at_dump(t).size(), 3u);
}

// Types built apart that print alike are printed once; each entry must still read as its own
// type printed alone (unsolved variables keep their own names, rows and dictionaries too).
TEST(SideTables, NodeTypesBuiltApartPrintAsAlone) {
  Tcx ctx = chk_ctx();
  auto list_int = [] { return Itys::app(Itys::con(Sym("List")), Itys::int_ty()); };
  Ity a = Itys::var(Itys::unbound_cell(1, 1)), b = Itys::var(Itys::unbound_cell(2, 1));
  std::vector<Ity> types = {
      list_int(),
      list_int(),
      Itys::var(Itys::link_cell(list_int())),
      Itys::arrow(a, a),
      Itys::arrow(b, b),
      Itys::arrow(Itys::var(Itys::link_cell(a)), a),
      Itys::lazy(list_int()),
      Itys::arrow(Itys::gen(0), Itys::gen(0)),
      Itys::comp(Itys::extend(Itys::con(Sym("Stdout")), Itys::empty_row()), list_int()),
      Itys::comp(Itys::extend(Itys::con(Sym("Stdin")), Itys::empty_row()), list_int()),
      Itys::arrow(Itys::dict(Sym("Show"), {a}), a),
      Itys::arrow(Itys::dict(Sym("Eq"), {a}), a),
  };
  for (size_t i = 0; i < types.size(); ++i) ctx->node_types.set(chk_span(int64_t(i), int64_t(i) + 1), types[i]);
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  ASSERT_EQ(t.node_types.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(t.node_types[i].second, pp_ity(ctx, types[i])) << i;
  EXPECT_NE(t.node_types[3].second, t.node_types[4].second);
  EXPECT_NE(t.node_types[8].second, t.node_types[9].second);
  EXPECT_NE(t.node_types[10].second, t.node_types[11].second);
}

TEST(SideTables, HoleRecordQueries) {
  EXPECT_TRUE(original_instance_holes({}).empty());
  DictHoleRecord ev{1, DictHoleRecord::Evidence{Sym("d")}, {}, false, true, std::nullopt};
  DictHoleRecord inst{2, DictHoleRecord::Instance{Core::ty_int()}, {{Sym("Eq"), {Core::ty_int()}, Sym("e")}}, true,
                      false, std::pair{std::vector<Sym>{Sym("a")}, std::optional<Sym>{}}};
  SplitResolutions s = split_resolutions({ev, inst});
  EXPECT_EQ(s.evidence.size(), 1u);
  EXPECT_EQ(s.instances.size(), 1u);
  EXPECT_EQ(s.scoped.size(), 1u);
  EXPECT_EQ(s.undetermined.size(), 1u);
  EXPECT_EQ(s.c_style, std::vector<int64_t>{1});
  EXPECT_EQ(original_instance_holes({ev, inst}), std::vector<int64_t>{2});
}

// ---- the driver ----------------------------------------------------------------------------------

TEST(Driver, PhaseLinesStopAtAFailedInference) {
  TypecheckArgs args;
  args.data_env = Core::empty_data_env();
  args.program = chk_var("nowhere", chk_span(0, 7));
  setenv("ZORV_PHASES", "1", 1);
  testing::internal::CaptureStderr();
  std::optional<TypingOutcome> out;
  std::string skipped;
  try {
    out = typecheck(args);
  } catch (const InternalError& e) {
    skipped = e.what();
  }
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("ZORV_PHASES");
  if (skipped.find("not built yet") != std::string::npos) GTEST_SKIP() << "needs " << skipped;
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->result);
  EXPECT_EQ(out->result.error().front().key, "unbound_variable");
  // Exactly the first two lines.
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_EQ(err.rfind("[tc] contexte tcx construit     ", 0), 0u) << err;
  EXPECT_NE(err.find("\n[tc] prelude_types -> schemas   "), std::string::npos) << err;
  EXPECT_NE(err.find(" ms\n"), std::string::npos);
  // The failed outcome still carries its side tables.
  EXPECT_EQ(out->tables.resolutions.size(), 0u);
}

TEST(Driver, PhaseLinesOnlyUnderTheSwitch) {
  auto lines = [](const char* value) {
    setenv("ZORV_PHASES", value, 1);
    testing::internal::CaptureStderr();
    PhaseTimer timer;
    timer.mark("infer (LetTop)");
    unsetenv("ZORV_PHASES");
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(lines("yes"), "");
  std::string line = lines("1");
  // "[tc] %-28s %8.1f ms\n"
  ASSERT_EQ(line.size(), 46u) << line;
  EXPECT_EQ(line.substr(0, 34), "[tc] infer (LetTop)               ");
  EXPECT_EQ(line.substr(42), " ms\n");
  EXPECT_NE(line.find('.'), std::string::npos);
}

}  // namespace
}  // namespace zorv
