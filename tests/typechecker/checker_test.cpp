// The checker's expression inference, name occurrences, records and subsumption, on
// hand-built Core and contexts (its driver and side tables: checker_driver_test.cpp). A test
// that reaches an operation still being written elsewhere skips itself, naming that operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/con_key.h"
#include "inference_types/ity_dump.h"
#include "elaborator/name_scope.h"
#include "errors/false_friends.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace checker_test;

// Runs `body`; an InternalError from an operation not built yet turns the test into a skip.
#define TC_OR_SKIP(body)                                                          \
  try {                                                                           \
    body;                                                                         \
  } catch (const InternalError& e) {                                              \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;  \
    GTEST_SKIP() << "needs " << e.what();                                         \
  }

Ity chk_con(const char* n) { return Itys::con(Sym(n)); }
Ity chk_app(const char* head, Ity arg) { return Itys::app(chk_con(head), std::move(arg)); }
// Applications get no source span unless one is given, which is enough for tests that look only at
// the nodes.
CoreTerm chk_apply(CoreTerm f, CoreTerm a, Span s = Span::none) {
  return Core::mk(Kind::App{std::move(f), std::move(a)}, s);
}

// A data environment with a covariant Box, a contravariant Sink and a phantom Tag.
DataEnv variance_env() {
  // Each type has one constructor of the same name and one parameter `a`; its variance is not
  // stated anywhere but follows from where `a` stands in the fields.
  DataEnv env = Core::empty_data_env();
  auto add = [&](const char* type, std::vector<CoreType> fields) {
    ConstructorInfo c;
    c.type_name = Sym(type);
    c.key = Con_key::qualified(type, type);
    c.type_params = {Sym("a")};
    c.fields = std::move(fields);
    c.result_args = {Core::ty_var(Sym("a"))};
    // The same constructor is entered by name, by key and under its type. These tables must agree,
    // so a new type should go through `add` and not be set by hand.
    env.constructors_by_name.set(Sym(type), {c});
    env.constructors_by_key.set(c.key, c);
    env.type_constructors.set(Sym(type), {c.key});
    env.type_params.set(Sym(type), {Sym("a")});
  };
  add("Box", {Core::ty_var(Sym("a"))});
  // Here `a` stands to the left of an arrow, which makes Sink contravariant; Box holds it
  // directly, and Tag does not mention it at all.
  add("Sink", {Core::ty_arrow(Core::ty_var(Sym("a")), Core::ty_int())});
  add("Tag", {Core::ty_int()});
  return env;
}

// ---- subsumption -------------------------------------------------------------------------------

TEST(Subsume, EdgeCases) {
  struct Case {
    const char* what;
    // A function and not a ready pair, because fresh variables have to be made in the context that
    // later compares them.
    std::function<std::pair<Ity, Ity>(const Tcx&)> types;  // (expected, actual)
    bool ok;
    // When this is empty neither slot is checked, so part_n matters only in rows that also give a
    // key.
    const char* rel_key;  // "rel_expected_key" slot of the mismatch, "" when not checked
    const char* part_n;
  };
  // Folds from the right: {I, B, I} becomes I -> (B -> I). The condition tests i before
  // decrementing it, so with three types the body sees 1 and then 0, and the unsigned index never
  // wraps inside it. The list must not be empty, because of back().
  auto arrows = [](std::vector<Ity> ts) {
    Ity t = ts.back();
    for (size_t i = ts.size() - 1; i-- > 0;) t = Itys::arrow(ts[i], t);
    return t;
  };
  const Ity I = Itys::int_ty();
  const Ity B = chk_con("Bool");
  std::vector<Case> cases = {
      // Atomic types: the same literal type or name is accepted at once, through links too.
      {"the same literal type through a link",
       [&](const Tcx& c) {
         Ity v = fresh_var(c, 1);
         // The variable's cell is linked by hand, so the expected side is Int only after following
         // the link.
         std::get<It::IVar>(v->desc).cell->set(Link{I});
         return std::pair{v, I};
       },
       true, "", ""},
      {"the same name", [&](const Tcx&) { return std::pair{B, chk_con("Bool")}; }, true, "", ""},
      {"two literal types", [&](const Tcx&) { return std::pair{I, Itys::double_ty()}; }, false, "", ""},
      {"two names", [&](const Tcx&) { return std::pair{B, chk_con("Unit")}; }, false, "", ""},
      {"a literal type and a name", [&](const Tcx&) { return std::pair{I, B}; }, false, "", ""},
      {"a lazy value where a value is expected", [&](const Tcx&) { return std::pair{I, Itys::lazy(I)}; }, true, "", ""},
      {"no laziness adaptation inside a parameter",
       [&](const Tcx&) { return std::pair{Itys::arrow(I, I), Itys::arrow(Itys::lazy(I), I)}; }, false, "", ""},
      {"a value where an action is expected",
       [&](const Tcx& c) { return std::pair{Itys::comp(fresh_row_var(c, 1), I), I}; }, true, "", ""},
      {"a function returning a value where one returning an action is expected",
       [&](const Tcx& c) {
         // The adaptation from value to action also works at a function's result. The next-but-one
         // row puts the same pair in the parameter, where it is refused.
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
         // Flipping compares Int as the actual type with an action as the expected one, which an
         // earlier row shows to be accepted. Box keeps the direction, so there an action meets an
         // expected Int and fails.
         return std::pair{chk_app("Sink", I), chk_app("Sink", Itys::comp(fresh_row_var(c, 1), I))};
       },
       true, "", ""},
      {"a phantom argument is still unified", [&](const Tcx&) { return std::pair{chk_app("Tag", I), chk_app("Tag", B)}; },
       false, "", ""},
      {"an expected label the actual row lacks: the actual row fits",
       [&](const Tcx& c) {
         // The expected action may print while the actual one does nothing, and doing less than
         // allowed is fine.
         return std::pair{Itys::comp(Itys::extend(chk_con("Stdout"), fresh_row_var(c, 1)), I),
                          Itys::comp(Itys::empty_row(), I)};
       },
       true, "", ""},
      {"an actual label missing from a closed expected row",
       [&](const Tcx&) {
         // The reverse case: the actual action uses Stdout, and the closed expected row has no
         // tail that could take it in.
         return std::pair{Itys::comp(Itys::empty_row(), I), Itys::comp(Itys::extend(chk_con("Stdout"), Itys::empty_row()), I)};
       },
       false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs the variance table, and a new context keeps the bindings made by one
    // comparison out of the next.
    Tcx ctx = chk_ctx(variance_env());
    auto [expected, actual] = c.types(ctx);
    // Declared outside the macro, whose try block would otherwise end its scope before the checks.
    TcResult<Unit> r = Unit{};
    // A skip here leaves the whole test, so the cases after this one do not run either.
    TC_OR_SKIP(r = subsume_meet(ctx, chk_span(0, 5), 1, false, expected, actual));
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : Ity_dump::diagnostic(r.error().front()));
    if (!r && *c.rel_key) {
      // The relation says where the types part: for Int -> Int -> Int against Int -> Bool -> Int
      // it is a parameter, and part_n is "2", counted from one.
      EXPECT_EQ(chk_slot(r.error().front(), "rel_expected_key"), c.rel_key);
      EXPECT_EQ(chk_slot(r.error().front(), "part_n"), c.part_n);
    }
    // The cells a comparison changes come back, also after a failure.
    EXPECT_FALSE(ctx->mismatch_context);
    // Checked after successes and failures alike, since an early return on an error is the path
    // most likely to leave such a counter raised.
    EXPECT_EQ(ctx->lazy_rigidity, 0);
    EXPECT_TRUE(ctx->lazy_expected == false);
  }
}

TEST(Subsume, PureActionLeavesAnOpenRowUnbound) {
  Tcx ctx = chk_ctx();
  // Kept in a variable so that the same row can be looked at after the comparison.
  Irow open = fresh_row_var(ctx, 1);
  TcResult<Unit> r = Unit{};
  TC_OR_SKIP(r = subsume_meet(ctx, chk_span(0, 1), 1, false, Itys::comp(open, Itys::int_ty()),
                              Itys::comp(Itys::empty_row(), Itys::int_ty())));
  ASSERT_TRUE(r);
  // row_repr follows links first, so this fails if the row was closed to the empty one. Left open,
  // it can still take in labels from a later action.
  EXPECT_TRUE(std::holds_alternative<Ir::RVar>(row_repr(open)->desc));
}

// ---- inference records -------------------------------------------------------------------------

TEST(Records, SpinesAndDefinitionLinks) {
  Tcx ctx = chk_ctx();
  CoreTerm f = chk_var("f");
  // Together with a2 this is f x y, nested to the left: a2 applies a1, and a1 applies f.
  CoreTerm a1 = chk_apply(f, chk_var("x"));
  CoreTerm a2 = chk_apply(a1, chk_var("y"));
  // Applications come innermost first and without the head, so a bare variable gives an empty
  // list.
  EXPECT_EQ(spine_apps(a2), (std::vector<CoreTerm>{a1, a2}));
  EXPECT_TRUE(spine_apps(f).empty());

  // Only as many partial applications as the type has arrows get a type.
  record_spine_types(ctx, f, {a1, a2}, Itys::arrow(Itys::int_ty(), Itys::char_ty()));
  std::vector<InferredNode> recorded(ctx->inferred_nodes.rbegin(), ctx->inferred_nodes.rend());  // newest first
  // Int -> Char has a single arrow: f gets the whole type and a1 gets Char, while a2 would need a
  // second arrow and is left out.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].node, a1);
  EXPECT_EQ(Ity_dump::type(recorded[0].type()), "Char");
  EXPECT_EQ(recorded[1].node, f);

  Tcx ctx2 = chk_ctx();
  // The three nodes are typed as the head, the head with its condition, and that with one branch.
  // Each step drops one parameter, so a2 is left with Lazy Int -> Int.
  record_ite_spine(ctx2, f, a1, a2, Itys::int_ty());
  std::vector<InferredNode> ite(ctx2->inferred_nodes.rbegin(), ctx2->inferred_nodes.rend());
  ASSERT_EQ(ite.size(), 3u);
  EXPECT_EQ(ite[0].node, a2);
  EXPECT_EQ(Ity_dump::type(ite[0].type()), "Lazy Int -> Int");
  EXPECT_EQ(Ity_dump::type(ite[2].type()), "Bool -> Lazy Int -> Lazy Int -> Int");

  // Let x = .. in (LetRec .. in target): both bodies on the way are joined to the target.
  CoreTerm target = chk_var("t");
  CoreTerm inner = Core::mk(Kind::LetRec{{}, target});
  CoreTerm outer = Core::mk(Kind::Let{Sym("x"), std::nullopt, chk_var("v"), inner});
  record_definition_links(ctx2, outer, target, Itys::int_ty());
  std::vector<JoinedNode> joined(ctx2->joined_nodes.begin(), ctx2->joined_nodes.end());
  // One entry, not two: the body of the outer Let is `inner`, which is joined to the target, while
  // the body of `inner` is the target itself.
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].node, inner);
  EXPECT_EQ(joined[0].parts, std::vector<CoreTerm>{target});
}

// ---- value occurrences -------------------------------------------------------------------------

Scheme two_dict_scheme() {
  // The scheme reads Dict Eq a -> Dict Show a -> a -> a, with gen(0) as the one generalised
  // variable, so an occurrence needs two dictionary holes before its real argument.
  Scheme s;
  s.n_vars = 1;
  Ity a = Itys::gen(0);
  s.body = Itys::arrow(Itys::dict(Sym("Eq"), {a}), Itys::arrow(Itys::dict(Sym("Show"), {a}), Itys::arrow(a, a)));
  return s;
}
Candidate chk_cand(const char* q, Scheme s) { return Candidate{q, std::move(s), ProvRank::R1, CandKind::Direct}; }
CoreTerm chk_hole(int64_t n) { return Core::mk(Kind::DictHole{n}, chk_span(0, 1)); }
// Returns the holes among the arguments in the order they are applied; other arguments, such as
// `x`, are passed over.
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
  // One hole too few and one too many for a scheme with two dictionary parameters.
  for (const Case& c : std::vector<Case>{{{100}, 2}, {{100, 101, 102}, 2}}) {
    Tcx ctx = chk_ctx();
    CoreTerm head = chk_var("f", chk_span(0, 1));
    CoreTerm node = head;
    // Holes are applied before the real argument, giving f ?100 x in the first case, because
    // dictionary parameters come first in the type.
    for (int64_t n : c.given) node = chk_apply(node, chk_hole(n));
    node = chk_apply(node, chk_var("x"));
    // Starts as an error, so a path that never assigned it would fail the ASSERT below.
    TcResult<Ity> r = Err(Diagnostics{});
    // The outcome is read from `node` as well as from the result, since the call changes the holes
    // applied at its head.
    TC_OR_SKIP(r = value_occurrence(ctx, 1, {}, node, head, false, Sym("f"), chk_cand("M.f", two_dict_scheme())));
    ASSERT_TRUE(r);
    std::vector<int64_t> holes = hole_numbers(node);
    ASSERT_EQ(holes.size(), c.placed);
    EXPECT_EQ(holes[0], 100);  // given holes first: one new hole after one, the third of three dropped
    if (c.given.size() == 1) {
      // The number of the added hole is not fixed; it only has to differ from the one already
      // written.
      EXPECT_NE(holes[1], 100);
    } else {
      EXPECT_EQ(holes[1], 101);
    }
    // The holes have used up the dictionary parameters, so the type handed back must not show
    // them.
    EXPECT_EQ(Ity_dump::type(r.value()).find("Dict"), std::string::npos);
  }

  // No dictionary parameter: written holes are taken off the head.
  Tcx ctx = chk_ctx();
  CoreTerm head = chk_var("g", chk_span(0, 1));
  // Here g has the plain type Int -> Int, so hole 7 has no parameter to fill and only `x` may
  // remain.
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
  // An empty candidate list is not an error at this point: the occurrence gets a type and the
  // choice is put off.
  TC_OR_SKIP(r = value_occurrence(ctx, 1, {}, head, head, false, Sym("h"), std::vector<Candidate>{}));
  ASSERT_TRUE(r);
  // Must hold before head() is dereferenced on the next line.
  ASSERT_EQ(ctx->pending_apps.size(), 1u);
  const PendingApplication& p = *ctx->pending_apps.head();
  EXPECT_TRUE(p.hole_ids.empty());
  // The queued record holds the same type the caller received, so settling the record later can
  // also settle the type already in use.
  EXPECT_EQ(p.occurrence, r.value());
  EXPECT_EQ(p.name, Sym("h"));
  // Which dictionaries are needed depends on the candidate, so none are requested before one is
  // chosen.
  EXPECT_TRUE(ctx->dict_holes.empty());
}

// ---- expression inference ----------------------------------------------------------------------

TEST(Infer, LiteralsAndHoles) {
  Tcx ctx = chk_ctx();
  EXPECT_EQ(Ity_dump::type(infer_node(ctx, 0, {}, Core::mk(Kind::IntLit{Big_int(3)})).value()), "Nat");

  // Three locals above a floor of one: x shadowed, a compiler name left out.
  TcEnv env;
  env = env.push({Sym("floor"), chk_mono(Itys::int_ty())});
  // Counts entries from the bottom of the environment: the first one, `floor`, is outside the
  // hole's scope and must not be listed.
  ctx->scope_floor_length = 1;
  env = env.push({Sym("x"), chk_mono(Itys::int_ty())});
  env = env.push({Sym("$tmp"), chk_mono(Itys::int_ty())});
  env = env.push({Sym("x"), chk_mono(Itys::char_ty())});
  CoreTerm hole = Core::mk(Kind::Hole{Holes::User{Sym("goal")}}, chk_span(4, 9));
  ASSERT_TRUE(infer_node(ctx, 0, env, hole));
  // Holes are looked up by span, which is why each recorded hole in this test has a span of its
  // own.
  const TypedHole* h = ctx->typed_holes.find(hole->span);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->text, "?goal");
  ASSERT_EQ(h->locals.size(), 1u);
  // Char belongs to the later `x`; Int here would mean the shadowed binding was listed.
  EXPECT_EQ(Ity_dump::type(h->locals[0].second), "Char");

  // A synthetic span counts the hole but records nothing; a floor above the environment
  // gives no locals.
  ctx->scope_floor_length = 10;
  ASSERT_TRUE(infer_node(ctx, 0, env, Core::mk(Kind::Hole{Holes::User{std::nullopt}}, Span::none)));
  CoreTerm bare = Core::mk(Kind::Hole{Holes::User{std::nullopt}}, chk_span(20, 21));
  ASSERT_TRUE(infer_node(ctx, 0, env, bare));
  // The named hole, the one without a span and `bare` make three, but only the first and last have
  // a table entry.
  EXPECT_EQ(ctx->typed_hole_count, 3);
  EXPECT_EQ(ctx->typed_holes.size(), 2u);
  // The floor is 10 and the environment has 4 entries, so a plain unsigned subtraction of the two
  // would wrap around instead of giving none.
  EXPECT_TRUE(ctx->typed_holes.find(bare->span)->locals.empty());
  // Holes of the other kinds record nothing.
  ASSERT_TRUE(infer_node(ctx, 0, env, Core::mk(Kind::Hole{Holes::Fall{}}, chk_span(30, 31))));
  EXPECT_EQ(ctx->typed_hole_count, 3);
}

// Lambdas nested n deep around a variable.
CoreTerm nested_lambdas(int n) {
  CoreTerm t = chk_var("x0", chk_span(0, 1));
  // Names repeat every seven levels, so binders shadow one another. With n = 10000 the innermost
  // lambda binds x4, and the body's x0 belongs to the one made at i = 9996. Built with a loop, so
  // making the term needs no deep stack itself.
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
          // Caught inside the body, on the small stack where it was thrown; only its text is
          // carried out.
          failure = e.what();
        }
        return 0;
      },
      192 * 1024);
  EXPECT_NE(failure.find("nested too deeply"), std::string::npos);

  // Where the stack depth is limited, a smaller nesting is used so that inference can still be
  // expected to succeed.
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
      // Stored and not handled here, because a skip inside the lambda would not leave the test.
      skipped = e.what();
    }
    return 0;
  });
  if (skipped.find("not built yet") != std::string::npos) GTEST_SKIP() << "needs " << skipped;
  // At this depth every other InternalError is a failure, including the "nested too deeply" one
  // that the first half asks for.
  EXPECT_EQ(skipped, "");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace zorv
