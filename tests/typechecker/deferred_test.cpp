// The deferred resolution on hand-built queues: the passes that decide overloaded
// applications and constructor sites late, the effects of a late commit, container
// agreement, and the reports of what stays undecided. A test that reaches an operation
// still being written elsewhere skips itself, naming that operation.
#include <gtest/gtest.h>

#include <string>

#include "core/con_key.h"
#include "inference_types/ity_dump.h"
#include "support/failure.h"
#include "typechecker/finishing/deferred.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv {
namespace {

using namespace Typechecker;

// Runs body and turns an InternalError whose text contains "not built yet" into a skip; any other
// InternalError is rethrown and fails the test. GTEST_SKIP returns from the enclosing function, so
// the macro belongs directly in a test body, and whatever follows it is not run after a skip. The
// preprocessor sees body as one argument, and braces do not shield commas, so commas in it must
// stand inside parentheses.
#define DEF_OR_SKIP(body)                                                         \
  try {                                                                           \
    body;                                                                         \
  } catch (const InternalError& e) {                                              \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;  \
    GTEST_SKIP() << "needs " << e.what();                                         \
  }

// Every run from def_run keeps the address of this empty map in its context, so it has to outlive
// them all; at namespace scope it does.
const OrderedMap<Sym, std::shared_ptr<const Eviction>> def_no_evictions;

// Fills in only the interface and the head types; the other fields of ImplInfo keep their
// defaults.
ImplInfo def_impl(const char* iface, std::vector<CoreType> heads) {
  ImplInfo i;
  i.iface = Sym(iface);
  i.head_types = std::move(heads);
  return i;
}

// Show has an implementation for Int only.
CheckerRun def_run() {
  IfaceEnv env = Core::empty_iface_env();
  env.impls.set(Sym("Show$Int"), def_impl("Show", {Core::ty_int()}));
  Tcx ctx = Tcx::create(Core::empty_data_env(), std::move(env));
  // The context holds a plain pointer here, which is why the map is a namespace-scope object and
  // not a local of this function.
  ctx->evicted_values = &def_no_evictions;
  return CheckerRun{ctx, CoreTerm{}, nullptr, PhaseTimer{}, 0, std::nullopt};
}

// Places are plain offsets in one file: the second position member is fixed at 1 and the third is
// one above the first, so def_span(4, 5) runs from {4, 1, 5} to {5, 1, 6}. Resolutions are looked
// up by head span, so two calls whose decisions a test tells apart need different offsets.
Span def_span(int64_t start, int64_t stop) {
  Span s;
  s.file = Sym("t.zv");
  s.start = Position{int32_t(start), 1, int(start) + 1};
  s.stop = Position{int32_t(stop), 1, int(stop) + 1};
  return s;
}
Ity def_named(const char* n) { return Itys::con(Sym(n)); }
Ity def_list(Ity a) { return Itys::app(def_named("List"), std::move(a)); }
Ity def_fn(std::vector<Ity> params, Ity result) { return mk_arrows(params, result); }
Candidate def_cand(const char* q, ProvRank r, Scheme s, CandKind k = CandKind::Ns) {
  return Candidate{q, std::move(s), r, k};
}
// The constraint is an ordinary leading parameter of dictionary type, which makes the scheme's
// dictionary arity 1. Passing an interface without implementations in def_run, such as "Pretty",
// gives a candidate that fits by type but is refuted by its constraint.
Scheme def_show(Ity result, const char* iface = "Show") {  // Show a => a -> result
  return Scheme{1, 0, {}, Itys::arrow(Itys::dict(Sym(iface), {Itys::gen(0)}), Itys::arrow(Itys::gen(0), result))};
}
std::string def_slot(const Diagnostic& d, std::string_view name) {
  for (const auto& [k, v] : d.slots)
    if (k == name) return v;
  return "<none>";
}

// Queues a call of `name` (written at 0..1) on arguments of the given types, as the
// inference of an overloaded occurrence does.
std::shared_ptr<PendingApplication> def_call(CheckerRun& run, const char* name, std::vector<Candidate> cands,
                                               std::vector<Ity> args, int64_t head_at = 0) {
  const Tcx& ctx = run.ctx;
  auto x = std::make_shared<PendingApplication>();
  // The head span is the key under which the resolution and the memo of this call are found later.
  x->head_span = def_span(head_at, head_at + 1);
  x->name = Sym(name);
  x->head = Core::mk(Kind::Var{Sym(name)}, x->head_span);
  CoreTerm node = x->head;
  // Builds the application left to right, one App per argument, each starting at the head. With
  // head_at 0 and two arguments, the arguments lie at 2..3 and 4..5, the inner App covers 0..3 and
  // the outer one 0..5.
  for (size_t i = 0; i < args.size(); ++i) {
    CoreTerm a = Core::mk(Kind::Var{Sym("arg" + std::to_string(i))}, def_span(head_at + 2 + 2 * int64_t(i),
                                                                             head_at + 3 + 2 * int64_t(i)));
    x->value_args.push_back(a);
    node = Core::mk(Kind::App{node, a}, def_span(head_at, head_at + 3 + 2 * int64_t(i)));
  }
  // The winner is not known yet, so holes are reserved for the candidate that needs the most
  // dictionaries. Arities 0, 1 and 1 reserve one hole; an empty candidate list reserves none.
  int m = 0;
  for (const Candidate& c : cands) m = std::max(m, dict_arity(c.scheme.body));
  x->hole_ids = reserve_dict_holes(ctx, 0, x->head_span, m);
  // The moves come last, since the loops above still read the candidates and the number of
  // arguments.
  x->candidates = std::move(cands);
  x->args = std::move(args);
  // Stands for the type of the whole call after all its arguments. It starts unbound, so a test
  // can read from it what a commit has unified, or bind it beforehand to play the expected type.
  x->occurrence = fresh_var(ctx, 0);
  // Without arguments the node is the head itself, which is how the tests queue a bare overloaded
  // name.
  x->node = node;
  x->node_span = node->span;
  x->spine = spine_apps(node);
  return x;
}

// A settling run: leftovers come back, nothing is defaulted or reported.
TcResult<std::pair<PendingApps, PendingCons>> def_settle(CheckerRun& run, PendingApps apps, PendingCons cons = {},
                                                     bool final = false) {
  // The predicate owns every type variable, so ownership holds nothing back. The final flag fills
  // two arguments of drive; with false, a call that no candidate fits simply comes back, and with
  // true the empty-pool step gets its turn.
  return drive(run, true, final, final, [](const TypeCell&) { return true; }, true, std::move(apps), std::move(cons));
}

Scheme def_int_int() { return mono(def_fn({Itys::int_ty()}, Itys::int_ty())); }
// The type a -> a accepts an Int just as Int -> Int does, so pairing the two at one rank makes an
// ambiguity. String -> Int below is the candidate that an Int argument rejects.
Scheme def_a_a() { return Scheme{1, 0, {}, def_fn({Itys::gen(0)}, Itys::gen(0))}; }
Scheme def_string_int() { return mono(def_fn({Itys::string_ty()}, Itys::int_ty())); }

// Each case settles a call of f on an Int beside a call of g that cannot be decided, so the
// leftovers show both whether f was decided and whether the order of the queue was kept.
TEST(DeferredApps, PassesDecideOrKeep) {
  struct Case {
    const char* what;
    std::vector<Candidate> cands;
    std::string winner;  // "" when the application stays pending
  };
  // Type fit comes before rank: in the first case A.f is closer at R1 but wants a String, so B.f
  // wins from R3. Rank counts only among candidates that fit, as in the second case, where R2
  // beats R3.
  std::vector<Case> cases = {
      {"one fit",
       {def_cand("A.f", ProvRank::R1, def_string_int()), def_cand("B.f", ProvRank::R3, def_int_int())}, "B.f"},
      {"closer rank wins in the decisive pass",
       {def_cand("A.f", ProvRank::R3, def_a_a()), def_cand("B.f", ProvRank::R2, def_int_int())}, "B.f"},
      {"equally close fits stay",
       {def_cand("A.f", ProvRank::R2, def_a_a()), def_cand("B.f", ProvRank::R2, def_int_int())}, ""},
      {"no fit stays without the empty-pool step", {def_cand("A.f", ProvRank::R2, def_string_int())}, ""},
  };
  for (const Case& c : cases) {
    CheckerRun run = def_run();
    // Two identical candidates at the same rank keep g pending in every case. It is queued first,
    // so a pending f must be left[1], and its offset 20 keeps its head span apart from that of f.
    auto other = def_call(run, "g",
                          {def_cand("A.g", ProvRank::R2, def_a_a()), def_cand("B.g", ProvRank::R2, def_a_a())},
                          {Itys::int_ty()}, 20);
    auto x = def_call(run, "f", c.cands, {Itys::int_ty()});
    auto r = def_settle(run, {other, x});
    ASSERT_TRUE(r.ok()) << c.what;
    const PendingApps& left = r.value().first;
    if (c.winner.empty()) {
      // Both stay, in recording order.
      ASSERT_EQ(left.size(), 2u) << c.what;
      EXPECT_EQ(left[1], x) << c.what;
      // A call left pending must not have recorded a choice, since later steps read this map as
      // the decision.
      EXPECT_EQ(run.ctx->resolutions.find(x->head_span), nullptr) << c.what;
    } else {
      ASSERT_EQ(left.size(), 1u) << c.what;
      const Sym* won = run.ctx->resolutions.find(x->head_span);
      ASSERT_NE(won, nullptr) << c.what;
      EXPECT_EQ(won->str(), c.winner) << c.what;
      // Committing also unifies the call's result; both winners in the table are Int -> Int.
      EXPECT_EQ(Ity_dump::type(x->occurrence), "Int") << c.what;
    }
  }
}

// A.f wants a String, so on the types alone B.f would be the one fit and would be committed, as in
// the first case of the test above. The memo entry overrides that and keeps the call pending.
TEST(DeferredApps, MemoFreezesAmbiguity) {
  CheckerRun run = def_run();
  auto x = def_call(run, "f",
                    {def_cand("A.f", ProvRank::R2, def_string_int()), def_cand("B.f", ProvRank::R2, def_int_int())},
                    {Itys::int_ty()});
  // The memo is keyed by head span and has to be in place before the settling run, which would
  // otherwise commit B.f.
  run.ctx->resolution_memo.set(x->head_span, {Sym("A.f"), Sym("B.f")});
  auto r = def_settle(run, {x});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().first.size(), 1u);
  // The report names the memoised pair, not the single fit of now.
  auto e = error_leftovers(run, {x});
  ASSERT_FALSE(e.ok());
  const Diagnostic& d = e.error().front();
  EXPECT_EQ(d.key, "ambiguous_name");
  ASSERT_EQ(d.suggestions.size(), 2u);
  EXPECT_EQ(d.suggestions[0].replacement, "A.f");
  EXPECT_EQ(d.suggestions[1].replacement, "B.f");
}

TEST(DeferredApps, LateCommitHasTheEffectsOfAnImmediateChoice) {
  CheckerRun run = def_run();
  const Tcx& ctx = run.ctx;
  // A closer local candidate rejected by type (W0008) and a closer one refuted by its
  // constraint (W0007, Pretty has no implementation); the Prelude's show wins.
  auto x = def_call(run, "show",
                      {def_cand("here.show", ProvRank::R1, def_string_int(), CandKind::Binder),
                       def_cand("Lib.show", ProvRank::R2, def_show(Itys::string_ty(), "Pretty")),
                       def_cand("Prelude.show", ProvRank::R4, def_show(Itys::string_ty()), CandKind::Alias)},
                      {Itys::int_ty()});
  auto r = def_settle(run, {x});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().first.empty());
  EXPECT_EQ(ctx->resolutions.find(x->head_span)->str(), "Prelude.show");
  EXPECT_EQ(Ity_dump::type(x->occurrence), "String");
  std::vector<Diagnostic> warnings = warnings_in_order(ctx);
  ASSERT_EQ(warnings.size(), 2u);
  // The refuted constraint is warned about first, although the candidate rejected by type stands
  // earlier in the candidate list.
  EXPECT_EQ(warnings[0].code, "W0007");
  EXPECT_EQ(def_slot(warnings[0], "skipped"), "Lib.show");
  EXPECT_EQ(warnings[1].code, "W0008");
  // The reserved hole sits at the head, typed with the winner's dictionary parameter.
  auto [head, args] = Core::app_spine(x->node);
  ASSERT_EQ(args.size(), 2u);
  const auto* hole = std::get_if<Kind::DictHole>(&args[0]->kind);
  ASSERT_NE(hole, nullptr);
  // The hole must be the one reserved when the call was queued, not a new one. Its type shows that
  // the scheme's variable was instantiated to Int.
  EXPECT_EQ(hole->hole, x->hole_ids[0]);
  EXPECT_EQ(Ity_dump::type((*ctx->dict_holes.find(hole->hole))->type), "Dict Show [Int]");
}

TEST(DeferredApps, EmptyPoolCommitsTheDesignatedCandidate) {
  CheckerRun run = def_run();
  // The only candidate ends in an action where the call wants a value, so it is in no list
  // of the judgement; designated, its photo succeeds and the commit unifies it.
  Scheme act = mono(def_fn({Itys::int_ty()}, Itys::comp(Itys::empty_row(), Itys::int_ty())));
  auto x = def_call(run, "run", {def_cand("A.run", ProvRank::R2, act)}, {Itys::int_ty()});
  // Needs the final flag: a plain settling run would hand this call back undecided.
  auto r = def_settle(run, {x}, {}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().first.empty());
  EXPECT_EQ(run.ctx->resolutions.find(x->head_span)->str(), "A.run");
  EXPECT_EQ(Ity_dump::type(x->occurrence), "Int");  // a pure action meets as its value

  // No designated candidate: reported at once.
  CheckerRun run2 = def_run();
  // With two candidates neither is designated, and the String argument fits neither of them, so
  // there is no single mismatch to explain.
  auto y = def_call(run2, "f",
                    {def_cand("A.f", ProvRank::R2, def_int_int()), def_cand("B.f", ProvRank::R2, def_int_int())},
                    {Itys::string_ty()});
  auto r2 = judge_empty_pools(run2, {y});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().front().key, "no_definition_accepts");

  // A designated candidate whose photo fails: its mismatch with the arguments is reported.
  CheckerRun run3 = def_run();
  // A lone candidate is the designated one, but its Int parameter cannot meet the String argument.
  // The failed attempt must leave no resolution behind.
  auto z = def_call(run3, "f", {def_cand("A.f", ProvRank::R2, def_int_int())}, {Itys::string_ty()});
  // Comes last in the test because a skip here ends it, after the checks above have already run.
  DEF_OR_SKIP({
    auto r3 = judge_empty_pools(run3, {z});
    ASSERT_FALSE(r3.ok());
    EXPECT_EQ(r3.error().front().code, "E0200");
    EXPECT_EQ(run3.ctx->resolutions.find(z->head_span), nullptr);
  });
}

TEST(DeferredApps, RowSubsumptionsDischarged) {
  CheckerRun run = def_run();
  const Tcx& ctx = run.ctx;
  // A row with the single effect Console, which the empty row does not contain.
  Irow console = Itys::extend(def_named("Console"), Itys::empty_row());
  // push returns the new list and leaves the old one alone, so the result has to be stored back in
  // the context.
  ctx->pending_row_subsumptions = ctx->pending_row_subsumptions.push(
      RowSubsumption{Itys::int_ty(), Itys::empty_row(), def_span(0, 1)});
  EXPECT_TRUE(discharge_row_subsume(run).ok());  // not a computation: dropped
  ctx->pending_row_subsumptions = ctx->pending_row_subsumptions.push(
      RowSubsumption{Itys::comp(console, Itys::int_ty()), Itys::empty_row(), def_span(4, 5)});
  // The first entry is gone by now: the error carries the span 4..5 stored with the Console entry,
  // not 0..1.
  auto r = discharge_row_subsume(run);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().front().primary.span, def_span(4, 5));
}

// ---- constructor sites ----------------------------------------------------------------

ConstructorInfo def_leaf(const char* type, Ity field) {
  ConstructorInfo c;
  c.type_name = Sym(type);
  c.key = Con_key::qualified(type, "Leaf");
  if (field == Itys::int_ty()) c.fields = {Core::ty_int()};
  else c.fields = {Core::ty_string()};
  return c;
}

// Queues a use of Leaf at at..at+4 on arguments of the given types. The flags in forward run
// parallel to args, one for each argument, and say which arguments are forward references.
std::shared_ptr<PendingCon> def_con_site(CheckerRun& run, std::vector<ConstructorInfo> cands, std::vector<Ity> args,
                                      std::vector<bool> forward, int64_t at) {
  auto site = std::make_shared<PendingCon>();
  site->span = def_span(at, at + 4);
  site->name = Sym("Leaf");
  site->candidates = std::move(cands);
  std::vector<CoreTerm> terms;
  // All argument terms share one name and one span. The tests tell arguments apart by their types
  // in site->args, so here only the number of terms matters.
  for (size_t i = 0; i < args.size(); ++i) terms.push_back(Core::mk(Kind::Var{Sym("v")}, def_span(at + 5, at + 6)));
  site->node = Core::mk(Kind::Con{Sym("Leaf"), terms}, site->span);
  site->args = std::move(args);
  site->forward_args = std::move(forward);
  site->occurrence = fresh_var(run.ctx, 0);
  return site;
}

TEST(DeferredCons, DecidedWhenOneOwnerFits) {
  CheckerRun run = def_run();
  std::vector<ConstructorInfo> owners = {def_leaf("Tree", Itys::int_ty()), def_leaf("Bush", Itys::string_ty())};
  // An unbound argument type meets the Int field of Tree as well as the String field of Bush, so
  // it cannot decide between them.
  Ity open_arg = fresh_var(run.ctx, 0);
  auto by_arg = def_con_site(run, owners, {Itys::int_ty()}, {false}, 0);
  auto open = def_con_site(run, owners, {open_arg}, {false}, 10);
  auto r = def_settle(run, {}, {by_arg, open});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Ity_dump::type(by_arg->occurrence), "Tree");
  // Deciding a site also writes the owner's qualified key into its Con node, so the term and the
  // type name the same owner.
  EXPECT_EQ(std::get<Kind::Con>(by_arg->node->kind).key, Con_key::qualified("Tree", "Leaf"));
  ASSERT_EQ(r.value().second.size(), 1u);  // two owners still fit the other

  // Its expected type known later, the next run decides it and the field meets the argument.
  ASSERT_TRUE(unify(run.ctx, Span::none, open->occurrence, def_named("Bush")).ok());
  auto again = def_settle(run, {}, r.value().second);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().second.empty());
  EXPECT_EQ(Ity_dump::type(open_arg), "String");

  // A node rewritten since it was queued keeps its flags out: fields meet one by one.
  auto rewritten = def_con_site(run, owners, {Itys::int_ty()}, {true}, 20);
  // The flag says forward reference, but the node is no longer a Con, which is what makes
  // resolve_con take the field-by-field way instead of the one tried below.
  rewritten->node = Core::mk(Kind::Var{Sym("eta")}, rewritten->span);
  EXPECT_TRUE(resolve_con(run, *rewritten).value());

  // All arguments forward references: confronted as a whole function type.
  auto forward = def_con_site(run, owners, {Itys::int_ty()}, {true}, 30);
  DEF_OR_SKIP(EXPECT_TRUE(resolve_con(run, *forward).value()));
}

TEST(DeferredCons, ADecidedSiteLetsTheNextSweepDecideACall) {
  CheckerRun run = def_run();
  std::vector<ConstructorInfo> owners = {def_leaf("Tree", Itys::int_ty()), def_leaf("Bush", Itys::string_ty())};
  auto site = def_con_site(run, owners, {Itys::int_ty()}, {false}, 0);
  // f's argument is the site: both of f's candidates fit until the site is decided.
  Scheme on_tree = mono(def_fn({def_named("Tree")}, Itys::int_ty()));
  Scheme on_bush = mono(def_fn({def_named("Bush")}, Itys::int_ty()));
  auto x = def_call(run, "f", {def_cand("A.f", ProvRank::R2, on_tree), def_cand("B.f", ProvRank::R2, on_bush)},
                    {site->occurrence}, 10);
  auto r = def_settle(run, {x}, {site});
  ASSERT_TRUE(r.ok());
  // Both queues must be empty after a single settling run, so the run has to look at the calls
  // again once a site is decided.
  EXPECT_TRUE(r.value().first.empty() && r.value().second.empty());
  EXPECT_EQ(run.ctx->resolutions.find(x->head_span)->str(), "A.f");
}

TEST(DeferredCons, ListDefaultingAndTheOldestReport) {
  CheckerRun run = def_run();
  ConstructorInfo list_empty;
  list_empty.type_name = Sym("List");
  list_empty.key = Con_key::qualified("List", "Empty");
  // The copy shares everything but type name and key. Neither constructor has fields, so only the
  // expected type can tell them apart.
  ConstructorInfo stack_empty = list_empty;
  stack_empty.type_name = Sym("Stack");
  stack_empty.key = Con_key::qualified("Stack", "Empty");
  auto free_site = def_con_site(run, {stack_empty, list_empty}, {}, {}, 0);
  auto known_site = def_con_site(run, {stack_empty, list_empty}, {}, {}, 10);
  // Bound before the defaulting, to show that a site whose type is already known is not turned
  // into a List.
  ASSERT_TRUE(unify(run.ctx, Span::none, known_site->occurrence, Itys::app(def_named("Stack"), Itys::int_ty())).ok());
  auto no_list = def_con_site(run, {stack_empty}, {}, {}, 20);
  auto nobody = [](const TypeCell&) { return false; };
  // Nothing is owned here, so nothing may be defaulted, and the result false says that no site
  // changed.
  EXPECT_FALSE(default_stuck_cons(run, nobody, {free_site}));
  EXPECT_TRUE(default_stuck_cons(run, [](const TypeCell&) { return true; }, {free_site, known_site, no_list}));
  // Searching backwards from position 0 is a prefix test. The element type stays an unbound
  // variable, whose printed name the test does not fix.
  EXPECT_EQ(Ity_dump::type(free_site->occurrence).rfind("List ?", 0), 0u);
  EXPECT_EQ(Ity_dump::type(known_site->occurrence), "Stack Int");
  // Without a List among its candidates a site has nothing to default to, so its occurrence stays
  // a bare variable.
  EXPECT_EQ(Ity_dump::type(no_list->occurrence).rfind("?", 0), 0u);

  // Oldest means first in the queue, not first in the source: no_list is reported although it lies
  // at 20 and free_site at 0. Only that one report is made.
  auto e = error_con(run, {no_list, free_site});
  ASSERT_FALSE(e.ok());
  ASSERT_EQ(e.error().size(), 1u);
  EXPECT_EQ(e.error().front().key, "ambiguous_constructor");
  EXPECT_EQ(e.error().front().primary.span, no_list->span);
  EXPECT_TRUE(error_con(run, {}).ok());
}

// ---- container agreement --------------------------------------------------------------

TEST(DeferredContainers, AgreementOfTheFittingCandidates) {
  Scheme to_list_int = mono(def_fn({Itys::int_ty()}, def_list(Itys::int_ty())));
  Scheme to_list_a = Scheme{1, 0, {}, def_fn({Itys::gen(0)}, def_list(Itys::gen(0)))};
  Scheme to_maybe = mono(def_fn({Itys::int_ty()}, Itys::app(def_named("Maybe"), Itys::int_ty())));
  Scheme to_pair = mono(def_fn({Itys::int_ty()}, Itys::apps(def_named("Pair"), {Itys::int_ty(), Itys::int_ty()})));
  auto owns_all = [](const TypeCell&) { return true; };
  struct Case {
    const char* what;
    std::vector<Candidate> cands;
    bool bound;
  };
  // A single fit does not count as agreement: in the last case B.f rejects the Int argument, which
  // leaves A.f alone, and the result stays unbound.
  std::vector<Case> cases = {
      {"both return lists",
       {def_cand("A.f", ProvRank::R2, to_list_int), def_cand("B.f", ProvRank::R2, to_list_a)}, true},
      {"different constructors",
       {def_cand("A.f", ProvRank::R2, to_list_int), def_cand("B.f", ProvRank::R2, to_maybe)}, false},
      {"different argument counts",
       {def_cand("A.f", ProvRank::R2, to_list_int), def_cand("B.f", ProvRank::R2, to_pair)}, false},
      {"a single fit",
       {def_cand("A.f", ProvRank::R2, to_list_int), def_cand("B.f", ProvRank::R2, def_string_int())}, false},
  };
  for (const Case& c : cases) {
    CheckerRun run = def_run();
    auto x = def_call(run, "f", c.cands, {Itys::int_ty()});
    EXPECT_EQ(agree_containers(run, owns_all, {x}), c.bound) << c.what;
    // Only the container is fixed. Both candidates would give List Int for this argument, yet the
    // element is left as a variable for the later choice to fill.
    if (c.bound) EXPECT_EQ(Ity_dump::type(x->occurrence).rfind("List ?", 0), 0u) << c.what;
    else EXPECT_EQ(Ity_dump::type(x->occurrence).rfind("?", 0), 0u) << c.what;
  }

  // Sites: an owned whole variable, an owned head, nothing for a known container or a
  // variable the run does not own.
  CheckerRun run = def_run();
  Ity v = fresh_var(run.ctx, 0);
  Ity h = fresh_var(run.ctx, 0);
  // Ownership goes by the identity of the cell, so this predicate accepts v and refuses h.
  auto only_v = [&](const TypeCell& c) { return c.get() == std::get<It::IVar>(v->desc).cell.get(); };
  EXPECT_EQ(site_of(owns_all, v)->kind, AgreementKind::Whole);
  // Here the constructor is the unknown, applied to a known argument, so only the head is up for
  // agreement.
  EXPECT_EQ(site_of(owns_all, Itys::app(h, Itys::int_ty()))->kind, AgreementKind::Head);
  EXPECT_FALSE(site_of(owns_all, def_list(v)).has_value());
  EXPECT_FALSE(site_of(only_v, h).has_value());
}

// ---- reports ----------------------------------------------------------------------------

TEST(DeferredReports, LeftoverDiagnostics) {
  struct Case {
    const char* what;
    std::vector<Candidate> cands;
    std::vector<Ity> args;
    std::string key;
    std::vector<std::string> suggestions;
  };
  // The last case fits by type but needs Show for Double, and def_run implements Show for Int
  // only.
  std::vector<Case> cases = {
      {"two equally close", {def_cand("A.f", ProvRank::R2, def_a_a()), def_cand("B.f", ProvRank::R2, def_int_int())},
       {Itys::int_ty()}, "ambiguous_name", {"A.f", "B.f"}},
      {"a candidate named as written gives no suggestion",
       {def_cand("f", ProvRank::R1, def_a_a(), CandKind::Binder), def_cand("B.f", ProvRank::R1, def_int_int())},
       {Itys::int_ty()}, "ambiguous_name", {"B.f"}},
      {"no candidate", {}, {Itys::int_ty()}, "unbound_variable", {}},
      {"refuted constraint", {def_cand("A.f", ProvRank::R2, def_show(Itys::int_ty()))}, {Itys::double_ty()},
       "no_implementation", {}},
  };
  for (const Case& c : cases) {
    CheckerRun run = def_run();
    auto x = def_call(run, "f", c.cands, c.args);
    // The second call has no candidates and would be an error by itself. The single diagnostic
    // expected below shows that reporting stops at the first leftover.
    auto e = error_leftovers(run, {x, def_call(run, "g", {}, {})});
    ASSERT_FALSE(e.ok()) << c.what;
    ASSERT_EQ(e.error().size(), 1u) << c.what;
    const Diagnostic& d = e.error().front();
    EXPECT_EQ(d.key, c.key) << c.what;
    EXPECT_EQ(d.primary.span, x->head_span) << c.what;
    std::vector<std::string> got;
    for (const Suggestion& s : d.suggestions) {
      got.push_back(s.replacement);
      // A suggestion replaces the written name alone, not the whole application.
      EXPECT_EQ(s.span, x->head_span);
    }
    EXPECT_EQ(got, c.suggestions) << c.what;
    if (c.key == "no_implementation") {
      EXPECT_EQ(def_slot(d, "iface"), "Show");
      EXPECT_EQ(def_slot(d, "type"), "Double");
    }
  }
  CheckerRun run = def_run();
  EXPECT_TRUE(error_leftovers(run, {}).ok());

  // A shadowed implementation key changes the key.
  run.ctx->iface_env.hidden_impls.set(Sym(Core::impl_key("Show", {"Double"})), Sym("Double"));
  auto shadowed = error_leftovers(
      run, {def_call(run, "f", {def_cand("A.f", ProvRank::R2, def_show(Itys::int_ty()))}, {Itys::double_ty()})});
  EXPECT_EQ(shadowed.error().front().key, "no_implementation_shadowed");
}

// Four ways in which no candidate fits, from the most precise report to the general one: a shared
// bad argument, a shared bad result, no common reason, and a single candidate with its own
// mismatch.
TEST(DeferredReports, NoFitReports) {
  Scheme int_int = mono(def_fn({Itys::int_ty(), Itys::int_ty()}, Itys::int_ty()));
  Scheme int_bool = mono(def_fn({Itys::int_ty(), Itys::int_ty()}, def_named("Bool")));
  Scheme bool_bool = mono(def_fn({def_named("Bool"), def_named("Bool")}, Itys::int_ty()));
  Scheme show_two = Scheme{1, 0, {}, Itys::arrow(Itys::dict(Sym("Show"), {Itys::gen(0)}),
                                                 def_fn({Itys::gen(0), Itys::gen(0)}, def_named("Bool")))};
  {
    // Every candidate rejects the second argument.
    CheckerRun run = def_run();
    auto x = def_call(run, "f", {def_cand("A.f", ProvRank::R2, int_int), def_cand("B.f", ProvRank::R2, int_bool)},
                        {Itys::int_ty(), Itys::string_ty()});
    auto e = error_leftovers(run, {x});
    ASSERT_FALSE(e.ok());
    const Diagnostic& d = e.error().front();
    EXPECT_EQ(d.key, "no_definition_accepts");
    // The slot counts arguments from 1, while value_args counts from 0: argument "2" is
    // value_args[1]. Both candidates accept the Int before it.
    EXPECT_EQ(def_slot(d, "n"), "2");
    EXPECT_EQ(def_slot(d, "type"), "String");
    EXPECT_EQ(d.primary.span, x->value_args[1]->span);
  }
  {
    // Every candidate rejects the result.
    CheckerRun run = def_run();
    auto x = def_call(run, "f", {def_cand("A.f", ProvRank::R2, int_int), def_cand("B.f", ProvRank::R2, int_bool)},
                        {Itys::int_ty(), Itys::int_ty()});
    // Both arguments fit, so the blame can only fall on the result: String is neither the Int of
    // A.f nor the Bool of B.f.
    ASSERT_TRUE(unify(run.ctx, Span::none, x->occurrence, Itys::string_ty()).ok());
    auto e = error_leftovers(run, {x});
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().front().key, "no_definition_returns");
    EXPECT_EQ(e.error().front().primary.span, x->node_span);
  }
  {
    // No agreement: the candidates listed, sorted, constraints before types.
    CheckerRun run = def_run();
    // The candidates fail in different places: A.f already refuses the Bool, while B.f accepts it
    // and refuses the Int. They are queued in reverse order to show that the list is sorted.
    auto x = def_call(run, "f",
                        {def_cand("C.f", ProvRank::R2, show_two), def_cand("B.f", ProvRank::R2, bool_bool),
                         def_cand("A.f", ProvRank::R2, int_int)},
                        {def_named("Bool"), Itys::int_ty()});
    auto e = error_leftovers(run, {x});
    ASSERT_FALSE(e.ok());
    const Diagnostic& d = e.error().front();
    EXPECT_EQ(d.key, "no_candidate_fits");
    // The undecided result of the call prints as a. The variable of C.f prints as b in the other
    // slot, so the names run on across the whole message.
    EXPECT_EQ(def_slot(d, "type"), "Bool -> Int -> a");
    EXPECT_EQ(def_slot(d, "candidates"),
      "A.f : Int -> Int -> Int, B.f : Bool -> Bool -> Int, C.f : Show b => b -> b -> Bool");
  }
  {
    // A designated candidate: its own mismatch is reported.
    CheckerRun run = def_run();
    // The candidate takes one argument and the call passes two.
    auto x = def_call(run, "f", {def_cand("A.f", ProvRank::R2, def_int_int())}, {Itys::int_ty(), Itys::int_ty()});
    auto e = error_leftovers(run, {x});
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().front().key, "too_many_arguments");
  }
}

TEST(DeferredReports, DefinitionAmbiguity) {
  CheckerRun run = def_run();
  // d = g, where g is an Int in one place and a String in another.
  Scheme an_int = mono(Itys::int_ty());
  Scheme a_string = mono(Itys::string_ty());
  auto x = def_call(run, "g", {def_cand("A.g", ProvRank::R2, an_int), def_cand("B.g", ProvRank::R2, a_string)}, {});
  // The type of d contains the occurrence of g, so each candidate yields its own signature: Int
  // gives List Int and String gives List String.
  auto e = report_definition_ambiguity(run, {Sym("d"), def_list(x->occurrence)}, {x}, {});
  ASSERT_FALSE(e.ok());
  const Diagnostic& d = e.error().front();
  EXPECT_EQ(d.key, "ambiguous_at_definition");
  EXPECT_EQ(def_slot(d, "candidates"), "`A.g : Int`, `B.g : String`");
  EXPECT_EQ(def_slot(d, "signatures"), "`d : List Int`, `d : List String`");
  // With no pending call there is nothing to be ambiguous about, even though the type of d is
  // still a variable.
  EXPECT_TRUE(report_definition_ambiguity(run, {Sym("d"), x->occurrence}, {}, {}).ok());

  // Ranks R2 and R3 differ, so the closer candidate settles it and the definition is not
  // ambiguous.
  auto one = def_call(run, "g", {def_cand("A.g", ProvRank::R2, an_int), def_cand("B.g", ProvRank::R3, a_string)}, {});
  EXPECT_TRUE(report_definition_ambiguity(run, {Sym("d"), one->occurrence}, {one}, {}).ok());

  // A photo that maps a variable to a type containing it stops there.
  Ity v = fresh_var(run.ctx, 0);
  // Maps v to List v. Replacing v again inside its own image would never end; the expected "List
  // ?" shows one replacement with the inner v left as it is.
  Trial_subst cyclic{{std::get<Unbound>(std::get<It::IVar>(v->desc).cell->state).id, def_list(v)}};
  EXPECT_EQ(Ity_dump::type(photo_substitute(cyclic, Itys::arrow(v, Itys::int_ty()))).rfind("List ?", 0), 0u);
}

// ---- the final run ---------------------------------------------------------------------

TEST(DeferredDrive, FinalRunReportsWhatStays) {
  // Defined outside the macro body and used by both runs inside it. Unlike def_settle, those runs
  // pass false for the first and last flags of drive, so what stays undecided becomes an error
  // instead of coming back.
  auto owns_all = [](const TypeCell&) { return true; };
  DEF_OR_SKIP({
    CheckerRun run = def_run();
    auto empty = drive(run, false, true, true, owns_all, false, {}, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().first.empty() && empty.value().second.empty());

    // Two equally close candidates: memoised before defaulting, then reported with one
    // suggestion each.
    auto x = def_call(run, "f",
                      {def_cand("A.f", ProvRank::R2, def_a_a()), def_cand("B.f", ProvRank::R2, def_int_int())},
                      {Itys::int_ty()});
    auto r = drive(run, false, true, true, owns_all, false, {x}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().front().key, "ambiguous_name");
    EXPECT_EQ(r.error().front().suggestions.size(), 2u);
    EXPECT_EQ(run.ctx->resolution_memo.find(x->head_span)->size(), 2u);
  });
}

}  // namespace
}  // namespace zorv
