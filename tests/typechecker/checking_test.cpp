// The checking half of the checker on hand-built Core and contexts: argument judging with
// joint blame, confrontations, fixed-width literal ranges, signatures and recursive
// groups, conditionals, claim sites and the claims phase. A test whose path reaches an
// operation another part of the checker has not built yet is skipped, naming it.
#include <gtest/gtest.h>

#include "core/core_type.h"
#include "support/failure.h"
#include "typechecker/checking/checking.h"
#include "typechecker/explanations/explain.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace checker_test;

// Runs the statements; an operation still missing skips the test instead of failing it.
#define OR_SKIP_UNBUILT(...)                                                  \
  try {                                                                      \
    __VA_ARGS__                                                              \
  } catch (const InternalError& e) {                                         \
    if (std::string(e.what()).rfind("not built yet", 0) != 0) throw;         \
    GTEST_SKIP() << e.what();                                                \
  }

// Builds small Core terms, types and contexts by hand, passes them straight to the checking entry
// points, and reads the outcome from the returned result, from a diagnostic's key, span and slots,
// or from tables left in the context. Spans matter as much as terms here, because node types,
// checked nodes and claims are recorded by span. Table-driven tests create a new context for each
// row, since unification links type variables in place and the context gathers state. Calls that
// may reach an unbuilt operation run inside the skip macro, which rethrows other internal errors.
// The claims-phase tests fill the context by hand and wrap it in a CheckerRun.
Span span_at(int64_t start, int64_t stop, const char* file = "m.zv", int line = 1) {
  Span s;
  s.file = Sym(file);
  // The column repeats the offset, as it would for text on a single line: span_at(10, 14) runs
  // from offset and column 10 to offset and column 14.
  s.start = Position{int32_t(start), line, static_cast<int32_t>(start)};
  s.stop = Position{int32_t(stop), line, static_cast<int32_t>(stop)};
  return s;
}

CoreTerm var(const char* name, Span s) { return Core::mk(Kind::Var{Sym(name)}, s); }
CoreTerm app(CoreTerm f, CoreTerm a, Span s) { return Core::mk(Kind::App{std::move(f), std::move(a)}, s); }
Ity bool_ty() { return named("Bool"); }
// Each label is wrapped around the row built so far, so the last one listed ends up outermost and
// the tail stays innermost. With the default tail the row is closed and admits no further effect.
Irow labels(std::initializer_list<const char*> ls, Irow tail = Itys::empty_row()) {
  Irow r = std::move(tail);
  for (const char* l : ls) r = Itys::extend(named(l), r);
  return r;
}
// push returns a new environment, so the result has to be assigned back. Each type goes in as a
// monomorphic scheme: a variable in it is the same variable at each use, so checking one use can
// fix the binding's type. The rigid-variable test depends on that.
TcEnv env_of(std::initializer_list<std::pair<const char*, Ity>> bindings) {
  TcEnv env;
  for (const auto& [n, t] : bindings) env = env.push({Sym(n), mono(t)});
  return env;
}
std::string slot_of(const Diagnostic& d, const char* name) { return Diagnostic::slot(d.slots, name).value_or("<none>"); }

// The first span is the compared side itself, the one a checked node is matched against; the
// second is where the whole claim begins. A report joins the two, so 40 to 52 with a beginning of
// 30 to 36 is shown as 30 to 52.
std::shared_ptr<const ClaimSite> side_site(Span claimed, Span beginning, const char* conn = "==") {
  return std::make_shared<const ClaimSite>(ClaimSite{claimed, Claim_kind::ClaimSide{conn}, beginning});
}

// ---- confrontation --------------------------------------------------------------------

TEST(Confront, ActionsMetWhereAValueIsExpected) {
  struct Row {
    const char* what;
    bool variable_node;
    bool under_argument;
    const char* key;
  };
  // An argument origin selects the action_used_as_value family, and the node's shape then decides
  // whether a name can be given. Without that origin the same types are reported as an undeclared
  // effect, even for a variable.
  const Row rows[] = {
      {"variable under an argument origin", true, true, "action_used_as_value_named"},
      {"other node under an argument origin", false, true, "action_used_as_value"},
      {"variable elsewhere", true, false, "effect_not_declared"},
  };
  for (const Row& row : rows) {
    Tcx ctx = new_ctx();
    Span s = span_at(10, 14);
    // Both nodes carry the same span, so the check on the primary span holds for either shape.
    CoreTerm node = row.variable_node ? var("greet", s) : app(var("say", s), var("x", s), s);
    // The action's result is already the expected Int. The only disagreement left is that an
    // action stands where a value is wanted, so an ordinary mismatch cannot be what is reported.
    Ity action = Itys::comp(labels({"Stdout"}), Itys::int_ty());
    auto run = [&] { return confront_inferred(ctx, 0, {}, node, Itys::int_ty(), action, Fixer{std::nullopt, s, 0}); };
    TcResult<Unit> r = row.under_argument
                           ? with_expect_origin(ctx, ExpectOrigin{s, Reason::ArgHere{"f", 1}, Itys::int_ty()}, run)
                           : run();
    ASSERT_FALSE(r.ok()) << row.what;
    ASSERT_EQ(r.error().size(), 1u);
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.key, row.key) << row.what;
    EXPECT_EQ(d.primary.span, s);
    // The keys fill different slots: the effect report names the label, while the two value
    // reports give expected and got, and a name only when the node is a variable.
    if (std::string(row.key) == "effect_not_declared") {
      EXPECT_NE(slot_of(d, "effect").find("Stdout"), std::string::npos);
    } else {
      EXPECT_EQ(slot_of(d, "expected"), "Int");
      EXPECT_EQ(slot_of(d, "got").find("Int") != std::string::npos, true);
      EXPECT_EQ(slot_of(d, "name"), row.variable_node ? "greet" : "<none>");
    }
  }
}

TEST(Confront, ActionWithOnlyAVariableRowIsTakenAsItsValue) {
  Tcx ctx = new_ctx();
  Span s = span_at(0, 4);
  // The row has no label, just a variable, so no known effect speaks against using the action as a
  // plain value. The expected Int must then reach this result variable, which is why the test
  // reads it back through deref instead of stopping at the ok result.
  Ity result = fresh_var(ctx, 0);
  Ity action = Itys::comp(fresh_row_rest(ctx, 0), result);
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = confront_inferred(ctx, 0, {}, var("act", s), Itys::int_ty(), action, Fixer{std::nullopt, s, 0});
    EXPECT_TRUE(r.ok()) << key_of(r);
    EXPECT_TRUE(std::holds_alternative<It::Int>(deref(result)->desc));
  })
}

TEST(Confront, IntConditionIsReportedAsNotBool) {
  struct Row {
    const char* what;
    bool if_origin;
    Ity expected;
    const char* key;
  };
  // The special key needs both conditions at once, an if-condition origin and an expected Bool.
  // The second row changes only the type and the third only the origin, and each falls back to
  // type_mismatch; the code stays E0200 in all three.
  const Row rows[] = {{"condition", true, bool_ty(), "if_condition_not_bool"},
                      {"other expected type", true, named("Colour"), "type_mismatch"},
                      {"Bool under another origin", false, bool_ty(), "type_mismatch"}};
  for (const Row& row : rows) {
    Tcx ctx = new_ctx();
    Span s = span_at(3, 4);
    CoreTerm node = var("n", s);
    auto run = [&] { return confront_inferred(ctx, 0, {}, node, row.expected, Itys::int_ty(), Fixer{"n", s, 0}); };
    OR_SKIP_UNBUILT({
      TcResult<Unit> r = row.if_origin ? with_expect_origin(ctx, ExpectOrigin{s, Reason::IfCond{}, bool_ty()}, run)
                                       : with_expect_origin(ctx, ExpectOrigin{s, Reason::Annotation{}, bool_ty()}, run);
      ASSERT_FALSE(r.ok()) << row.what;
      EXPECT_EQ(r.error()[0].key, row.key) << row.what;
      EXPECT_EQ(r.error()[0].code, "E0200");
    })
  }
}

// ---- argument judging --------------------------------------------------------------------

// f : a -> a -> a applied to two Bool variables where Int is expected: both argument
// failures are held back and the call's result is blamed once, at the call's span.
TEST(JudgeArgument, JointBlameMovesToTheCallResult) {
  Tcx ctx = new_ctx();
  Span call_span = span_at(0, 7);
  CoreTerm head = var("f", span_at(0, 1));
  CoreTerm x = var("x", span_at(2, 3));
  CoreTerm y = var("y", span_at(4, 5));
  // One variable serves as both parameters and the result. A Bool argument therefore clashes with
  // the Int expected of the result, and this tie is what allows the blame to move from the
  // arguments to the call.
  Ity a = fresh_var(ctx, 1);
  Ity fty = Itys::arrow(a, Itys::arrow(a, a));
  TcEnv env = env_of({{"x", bool_ty()}, {"y", bool_ty()}});
  // The argument is "inferred" as Bool and checked against its parameter.
  auto judge = [&](int pos, const CoreTerm& arg, std::vector<CoreTerm> preceding) {
    ExpectOrigin origin{arg->span, Reason::ArgHere{"f", pos}, a};
    // preceding has to list the arguments before this one: nothing for position 1, x for position
    // 2. The callback does the actual check, and judge_argument decides whether its failure is
    // returned or held back.
    return judge_argument(ctx, 0, env, call_span, head, Sym("f"), pos, preceding, arg, a, origin, {}, [&] {
      // The type is recorded before the unification, so it is in node_types even when the
      // unification fails.
      ctx->node_types.set(arg->span, bool_ty());
      return unify(ctx, arg->span, a, bool_ty());
    });
  };
  // open_call has to run first: it receives the argument count 2, the expected result Int and the
  // function type, and leaves a record under the head term. While params is set the call is still
  // being judged. The first failure comes back as ok, the second as one diagnostic at 0 to 7
  // instead of y's own 4 to 5, and params is then null, which shows the record is closed.
  OR_SKIP_UNBUILT({
    open_call(ctx, env, head, Sym("f"), {}, std::make_pair(2, Itys::int_ty()), fty);
    ASSERT_NE(ctx->calls.find(head)->params, nullptr);
    TcResult<Unit> first = judge(1, x, {});
    EXPECT_TRUE(first.ok()) << "the first failure is held back";
    TcResult<Unit> second = judge(2, y, {x});
    ASSERT_FALSE(second.ok());
    ASSERT_EQ(second.error().size(), 1u);
    EXPECT_EQ(second.error()[0].primary.span, call_span);
    EXPECT_EQ(ctx->calls.find(head)->params, nullptr);
  })
}

TEST(JudgeArgument, UntiedFailureEndsTheRecord) {
  Tcx ctx = new_ctx();
  Span call_span = span_at(0, 7);
  CoreTerm head = var("g", span_at(0, 1));
  CoreTerm x = var("x", span_at(2, 3));
  // g : Int -> a -> a; the first parameter is not tied to the result.
  Ity a = fresh_var(ctx, 1);
  // Only the second parameter shares its variable with the result. A Bool in position 1 clashes
  // with a fixed Int, which no change of the call's result could explain.
  Ity fty = Itys::arrow(Itys::int_ty(), Itys::arrow(a, a));
  // Unlike the joint case, the very first failure is returned, at x's own span 2 to 3. params
  // becomes null although a second argument was announced and has not been judged.
  OR_SKIP_UNBUILT({
    open_call(ctx, {}, head, Sym("g"), {}, std::make_pair(2, Itys::int_ty()), fty);
    ExpectOrigin origin{x->span, Reason::ArgHere{"g", 1}, Itys::int_ty()};
    TcResult<Unit> r = judge_argument(ctx, 0, {}, call_span, head, Sym("g"), 1, {}, x, Itys::int_ty(), origin, {},
                                      [&] { return unify(ctx, x->span, Itys::int_ty(), bool_ty()); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().size(), 1u);
    EXPECT_EQ(r.error()[0].primary.span, x->span);
    EXPECT_EQ(ctx->calls.find(head)->params, nullptr);
  })
}

TEST(JudgeArgument, FixerNamesTheHeadVariable) {
  Span s = span_at(5, 9);
  // The term is max a b, two nested applications. The fixer is found by going down the function
  // side to the head variable, giving max, while the span and the id 42 are passed through. A
  // literal has no head name, so the last case leaves the fixer empty.
  Fixer f = fixer_of_argument(app(app(var("max", s), var("a", s), s), var("b", s), s), 42);
  EXPECT_EQ(f.fixer, std::optional<std::string>("max"));
  EXPECT_EQ(f.span, s);
  EXPECT_EQ(f.first_id, 42);
  EXPECT_FALSE(fixer_of_argument(Core::mk(Kind::IntLit{Big_int(1)}, s), 0).fixer);
}

// ---- checking mode: literals, conditionals, lambdas ---------------------------------------

// An elaborated integer literal: (fromNat ?dict) n.
CoreTerm nat_lit(long n, Span s) {
  // All five nodes carry the literal's span, so a lookup by that span does not depend on which of
  // them is asked about. A negative number is not built here: it is negate applied to such a
  // literal.
  return app(app(Core::mk(Kind::Known{Known_names::fromNat}, s), Core::mk(Kind::DictHole{0}, s), s),
             Core::mk(Kind::IntLit{Big_int(n)}, s), s);
}

TEST(CheckMode, FixedWidthLiteralRangeComesFirst) {
  Tcx ctx = new_ctx();
  // Int8 ends at 127, so 128 is one too many. The environment is empty and has no binding for
  // fromNat, so this key can only be seen if the range is examined before the literal's type is
  // inferred.
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = check(ctx, 0, {}, nat_lit(128, span_at(0, 3)), named("Int8"));
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().size(), 1u);
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.key, "fixed_width_literal_out_of_range");
    for (const char* s : {"min", "max", "value", "type"}) EXPECT_NE(slot_of(d, s), "<none>") << s;
  })
}

// Reaching inference means the range check let the literal through.
bool passes_range_check(const TcResult<Unit>& r) { return r.ok() || r.error()[0].key != "fixed_width_literal_out_of_range"; }

TEST(CheckMode, LiteralInsideAnAcceptedNegativeIsNotCheckedAgain) {
  Tcx ctx = new_ctx();
  Span lit = span_at(1, 4);
  // Taken alone 128 is outside Int8, whose maximum is 127, but under negate it stands for -128,
  // the minimum, and is accepted.
  CoreTerm inner = nat_lit(128, lit);
  CoreTerm neg = app(app(Core::mk(Kind::Known{Known_names::negate}, span_at(0, 1)),
                         Core::mk(Kind::DictHole{1}, span_at(0, 1)), span_at(0, 1)),
                     inner, span_at(0, 4));
  // Monomorphic bindings for both Prelude functions let inference go on once the range check has
  // let the literal through.
  TcEnv prelude = env_of({{"Prelude.fromNat", Itys::arrow(named("Nat"), named("Int8"))},
                          {"Prelude.negate", Itys::arrow(named("Int8"), named("Int8"))}});
  OR_SKIP_UNBUILT({ EXPECT_TRUE(passes_range_check(check(ctx, 0, prelude, neg, named("Int8")))); })
  EXPECT_TRUE(ctx->checked_nodes.contains(lit));
  // The order of the two calls matters. Checking the negative recorded the inner literal's span in
  // checked_nodes, and that entry is what lets the same 128 through now; in a new context it is
  // reported, as the preceding test shows.
  OR_SKIP_UNBUILT({ EXPECT_TRUE(passes_range_check(check(ctx, 0, prelude, inner, named("Int8")))); })
}

TEST(CheckMode, LiteralInAStatementPositionIsAValue) {
  // `var n := 0` binds `$ext <- 0`: the literal is checked against an action of a fresh
  // result. Its type awaits a FromNat implementation, so it must stand for that result, not
  // become an action whose type asks for FromNat on an action.
  Tcx ctx = new_ctx();
  Span s = span_at(0, 1);
  Ity lit_type = fresh_var(ctx, 0);
  // Ties the variable's id to a dictionary hole, which marks the literal's type as waiting for an
  // implementation. The nested gets rely on the variable being fresh: one already linked does not
  // hold Unbound, and std::get would throw.
  ctx->dict_hole_of_meta.set(std::get<Unbound>(std::get<It::IVar>(lit_type->desc).cell->state).id, 1);
  Ity result = fresh_var(ctx, 0);
  // fromNat returns lit_type itself, so that variable is what the literal is inferred to have and
  // what the later expectations inspect.
  TcEnv prelude = env_of({{"Prelude.fromNat", Itys::arrow(named("Nat"), lit_type)}});
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = check(ctx, 0, prelude, nat_lit(0, s), Itys::comp(fresh_row_var(ctx, 0), result));
    ASSERT_TRUE(r.ok());
  })
  EXPECT_FALSE(std::holds_alternative<It::IComp>(deref(lit_type)->desc));
  // Fixing the action's result to Int afterwards shows that the two variables were really joined.
  // Merely finding that lit_type is no action would also hold if check had left it unconnected.
  ASSERT_TRUE(unify(ctx, s, result, Itys::int_ty()).ok());
  EXPECT_EQ(pp_ity(ctx, lit_type), "Int");
}

// ((ifThenElse c) t) Unit, the Unit carrying t's span: a conditional without else.
CoreTerm if_without_else(const Span& s) {
  Span t_span = span_at(10, 12);
  CoreTerm known = Core::mk(Kind::Known{Known_names::ifThenElse}, span_at(0, 2));
  CoreTerm c = var("c", span_at(3, 4));
  CoreTerm t = var("t", t_span);
  CoreTerm e = Core::mk(Kind::Con{Sym("Unit"), {}}, t_span);
  // The three applications all carry the span of the whole conditional, which is where the
  // missing-else report has to point; t and the added Unit keep their own shared span.
  return app(app(app(known, c, s), t, s), e, s);
}

TEST(CheckMode, ConditionalWithoutElse) {
  struct Row {
    const char* what;
    Ity expected;
    bool ok;
  };
  // The added Unit fits where Unit, or an action returning it, is expected, and cannot give an
  // Int. Only the first row can therefore complain about the absent branch.
  const Row rows[] = {{"Int", Itys::int_ty(), false},
                      {"Unit", named("Unit"), true},
                      {"an action returning Unit", Itys::comp(labels({"Stdout"}), named("Unit")), true}};
  for (const Row& row : rows) {
    Tcx ctx = new_ctx();
    Span s = span_at(0, 12);
    // t gets exactly the type the row expects, so the then branch agrees in each row and cannot be
    // the cause of a failure.
    TcEnv env = env_of({{"c", bool_ty()}, {"t", row.expected}});
    OR_SKIP_UNBUILT({
      TcResult<Unit> r = check(ctx, 0, env, if_without_else(s), row.expected);
      if (row.ok) {
        // Only the missing-else report is ruled out here; the result itself need not be ok.
        EXPECT_NE(key_of(r), "if_missing_else") << row.what;
      } else {
        ASSERT_FALSE(r.ok()) << row.what;
        EXPECT_EQ(r.error()[0].key, "if_missing_else");
        EXPECT_EQ(r.error()[0].primary.span, s);
        EXPECT_EQ(slot_of(r.error()[0], "expected"), "Int");
      }
    })
  }
}

TEST(CheckMode, LambdaAgainstAnUndeterminedTypeLinksAFunctionType) {
  Tcx ctx = new_ctx();
  // Checking must link this variable to an arrow in place. The lambda returns its own parameter
  // and nothing fixes that parameter's type, so the arrow's argument is still a variable
  // afterwards.
  Ity expected = fresh_var(ctx, 0);
  Span s = span_at(0, 8);
  CoreTerm lam = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("x", span_at(5, 6))}, s);
  OR_SKIP_UNBUILT({
    EXPECT_TRUE(check(ctx, 0, {}, lam, expected).ok());
    Ity d = deref(expected);
    const auto* fn = std::get_if<It::IArrow>(&d->desc);
    ASSERT_NE(fn, nullptr);
    EXPECT_TRUE(std::holds_alternative<It::IVar>(deref(fn->arg)->desc));
  })
}

TEST(CheckMode, WrittenParameterTypeIsConfrontedUnderTheLambdaParameterOrigin) {
  Tcx ctx = new_ctx();
  Span s = span_at(0, 12);
  // The written String clashes with the Int on the left of the expected arrow. The body x would
  // clash with the Int on the right as well, so the test tells the two apart by the span of the
  // whole lambda and by the secondary label.
  CoreTerm lam = Core::mk(Kind::Lam{Core::written(Sym("x")), Core::ty_string(), var("x", span_at(10, 11))}, s);
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = check(ctx, 0, {}, lam, Itys::arrow(Itys::int_ty(), Itys::int_ty()));
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.primary.span, s);
    bool noted = false;
    for (const DiagnosticLabel& l : d.secondary) noted = noted || l.chrome_key == "expect_because_lam_param";
    EXPECT_TRUE(noted) << "the mismatch is explained by the lambda's parameter";
  })
}

// The constructor is entered by key, by display name and under its type, and these tables have to
// agree. A constructor added to one only would be found by some lookups and not by others.
DataEnv with_box() {
  DataEnv env = Core::empty_data_env();
  // The initializer is positional. Its fourth entry lists the fields, here a single Int, and that
  // is the 1 the arity report gives as expected.
  ConstructorInfo box{Sym("Box"), Sym("Box"), {}, {Core::ty_int()}, {}, {}, {}, std::nullopt, std::nullopt};
  env.constructors_by_key.set(box.key, box);
  env.constructors_by_name.set(box.key, {box});
  env.type_constructors.set(Sym("Box"), {box.key});
  env.bare_keyed_types.set(Sym("Box"), true);
  return env;
}

TEST(CheckMode, ConstructorArityComesBeforeItsArguments) {
  Tcx ctx = new_ctx(with_box());
  Span s = span_at(0, 9);
  // The second argument is unbound: checking it would report something else.
  CoreTerm node = Core::mk(Kind::Con{Sym("Box"), {var("nowhere", span_at(4, 5)), var("else", span_at(6, 7))}}, s);
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = check(ctx, 0, {}, node, named("Box"));
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.key, "constructor_arity_mismatch");
    EXPECT_EQ(slot_of(d, "name"), "Box");
    EXPECT_EQ(slot_of(d, "expected"), "1");
    EXPECT_EQ(slot_of(d, "got"), "2");
  })
}

TEST(CheckMode, ClaimedNodeRecordsItsComparedType) {
  Tcx ctx = new_ctx();
  Span claimed = span_at(20, 21);
  // The site has to be registered before the check. The node's span equals the claimed span, so
  // checking it records the claim together with the Int it was compared at.
  ctx->claim_sites.push_back(side_site(claimed, span_at(10, 14), "=="));
  OR_SKIP_UNBUILT({
    EXPECT_TRUE(check(ctx, 0, env_of({{"n", Itys::int_ty()}}), var("n", claimed), Itys::int_ty()).ok());
    ASSERT_EQ(ctx->claims.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<It::Int>(deref(ctx->claims.head().second)->desc));
  })
}

// Built from the end so that the first element becomes the outermost cell: i, b gives :: i (:: b
// Nil). Each cell takes its element's span, which makes an element's failure easy to locate.
CoreTerm list_of(std::vector<CoreTerm> elements) {
  CoreTerm tail = Core::mk(Kind::Con{Sym("Nil"), {}}, span_at(30, 31));
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    tail = Core::mk(Kind::Con{Sym("::"), {*it, tail}}, (*it)->span);
  return tail;
}

TEST(CheckMode, ListLiteralOfUndecidedContainerChecksElementsInTurn) {
  Tcx ctx = new_ctx();
  TcEnv env = env_of({{"i", Itys::int_ty()}, {"b", bool_ty()}});
  Span site_span = span_at(0, 31);
  auto site = [&](std::vector<CoreTerm> elements) {
    return Core::mk(Kind::Site{Sites::ListLiteral{}, list_of(std::move(elements))}, site_span);
  };
  // Nothing says yet which container this is. After the check the variable must be linked to a
  // type application whose argument is the elements' type.
  Ity container = fresh_var(ctx, 0);
  // The first list has two Ints and succeeds, leaving one entry in list_sites. The second starts
  // with an Int, so the Bool at 4 to 5 contradicts what the first element settled. It gets its own
  // container variable, since the earlier one is already fixed.
  OR_SKIP_UNBUILT({
    ASSERT_TRUE(check(ctx, 0, env, site({var("i", span_at(1, 2)), var("i", span_at(4, 5))}), container).ok());
    EXPECT_EQ(ctx->list_sites.size(), 1u);
    const auto* app = std::get_if<It::IApp>(&deref(container)->desc);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(std::holds_alternative<It::Int>(deref(app->arg)->desc));
    // The first failing element ends the check: the unbound name after it is never reached.
    TcResult<Unit> r = check(ctx, 0, env,
                             site({var("i", span_at(1, 2)), var("b", span_at(4, 5)), var("nowhere", span_at(7, 8))}),
                             fresh_var(ctx, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()[0].primary.span, span_at(4, 5));
  })
}

// ---- signatures and recursive groups ---------------------------------------------------------

TEST(Signature, RigidVariableEscapingThroughAnOuterBinding) {
  Tcx ctx = new_ctx();
  // y is bound above the scope floor to an undetermined type; f : a -> a returns y, which
  // fixes y's type to f's rigid a.
  Ity outer = fresh_var(ctx, 0);
  TcEnv env = env_of({{"y", outer}});
  // The environment has one binding and the floor is 0, so y counts as lying above the floor.
  ctx->scope_floor_length = 0;
  Span rhs_span = span_at(20, 30);
  // The body ignores x and returns y. The signature's result a can then only be met by giving y's
  // type, made at level 0, the rigid variable that belongs to f.
  CoreTerm rhs = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("y", span_at(27, 28))}, rhs_span);
  CoreType sig = Core::ty_arrow(Core::ty_var(Sym("a")), Core::ty_var(Sym("a")));
  OR_SKIP_UNBUILT({
    TcResult<Unit> r = check_against_signature(false, ctx, 1, env, Sym("f"), "", "", sig, rhs);
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.key, "rigid_type_variable_escapes");
    EXPECT_EQ(d.primary.span, rhs_span);
    EXPECT_EQ(slot_of(d, "var"), "a");
    EXPECT_EQ(slot_of(d, "fn"), "f");
    EXPECT_NE(slot_of(d, "sig"), "<none>");
  })
  ASSERT_EQ(ctx->skolem_binders.size(), 1u);
  // The signature mentions a twice but binds it once, hence one entry with index 0. These last
  // lines run only if the block above completed, because a skip or a failed assertion returns from
  // the test.
  EXPECT_EQ(ctx->skolem_binders.at_index(0).second.index, 0);
}

TEST(RecGroup, TypedHoleKeepsTheGroupMonomorphic) {
  Tcx ctx = new_ctx();
  Span s = span_at(0, 1);
  CoreTerm hole = Core::mk(Kind::Hole{Holes::User{std::nullopt}}, s);
  CoreTerm rhs = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, hole}, span_at(0, 9));
  // The binding has no signature and x's type stays open, so there is something a scheme could
  // quantify over. Zero type variables and zero row variables in the result show that the hole
  // prevented it.
  std::vector<CoreBinding> group{{Sym("f"), std::nullopt, rhs}};
  OR_SKIP_UNBUILT({
    auto r = check_rec_group(false, ctx, 0, {}, group);
    ASSERT_TRUE(r.ok());
    const auto& schemes = r.value().second;
    ASSERT_EQ(schemes.size(), 1u);
    EXPECT_EQ(schemes[0].second.n_vars, 0);
    EXPECT_EQ(schemes[0].second.n_rows, 0);
  })
}

// ---- claims ----------------------------------------------------------------------------------

TEST(Claims, FirstNodeInsideASiteClaimsIt) {
  Tcx ctx = new_ctx();
  // Matching has a memory: the first span accepted for a site is stored in claim_matches, so the
  // order of the calls below is part of the test. Asking about 14 to 16 before 12 to 20 would let
  // the smaller node take the site.
  ClaimSite site{span_at(10, 30), Claim_kind::ClaimBool{}, span_at(5, 9)};
  EXPECT_FALSE(claim_site_matches(ctx, site, span_at(8, 12))) << "not inside";
  EXPECT_FALSE(claim_site_matches(ctx, site, span_at(12, 20, "other.zv"))) << "another file";
  EXPECT_TRUE(claim_site_matches(ctx, site, span_at(12, 20))) << "first node inside claims the site";
  EXPECT_FALSE(claim_site_matches(ctx, site, span_at(14, 16))) << "a sub-term does not match";
  EXPECT_TRUE(claim_site_matches(ctx, site, span_at(12, 20))) << "the claimed span matches again";
  // The refused spans leave no entry, and the repeated one does not add a second.
  EXPECT_EQ(ctx->claim_matches.size(), 1u);
}

// Fills the tables by key and by type but not by display name. That is enough for the claims
// tests, which mention List in types and build no constructor terms.
DataEnv with_lists() {
  DataEnv env = Core::empty_data_env();
  Sym a("a");
  ConstructorInfo nil{Sym("List"), Sym("Nil"), {a}, {}, {}, {}, {Core::ty_var(a)}, std::nullopt, std::nullopt};
  // The copy keeps the type parameter a and the result List a; only the key and the fields differ
  // from Nil.
  ConstructorInfo cons = nil;
  cons.key = Sym("::");
  // The second field is List a again, so following the fields of List leads back to List.
  cons.fields = {Core::ty_var(a), Core::ty_app(Core::ty_named(Sym("List")), Core::ty_var(a))};
  env.constructors_by_key.set(nil.key, nil);
  env.constructors_by_key.set(cons.key, cons);
  env.type_constructors.set(Sym("List"), {nil.key, cons.key});
  return env;
}

CheckerRun run_over(Tcx ctx) {
  CheckerRun run;
  run.ctx = std::move(ctx);
  return run;
}

// Puts a claim and its compared type directly into the context, the same kind of pair that check
// records, so the claims phase can be tried without checking a term.
void record_claim(const Tcx& ctx, std::shared_ptr<const ClaimSite> site, Ity type) {
  ctx->claims = ctx->claims.push({std::make_shared<const Claim>(Claim{std::move(site)}), std::move(type)});
}

TEST(Claims, UncomparableTypesAreReported) {
  Ity fn = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  struct Row {
    Ity type;
    const char* key;
    const char* piece;
  };
  // The key depends on both what cannot be compared and where it sits: a function by itself and
  // one inside a list differ. The piece names the offending part, not the whole type, so List
  // (MutRef Int) gives MutRef Int.
  const Row rows[] = {
      {fn, "claim_type_function", "Int -> Int"},
      {Itys::app(named("List"), fn), "claim_type_function_inside", "Int -> Int"},
      {Itys::comp(labels({"Stdout"}), Itys::int_ty()), "claim_type_action", nullptr},
      {Itys::app(named("List"), Itys::app(named("MutRef"), Itys::int_ty())), "claim_type_cell_inside", "MutRef Int"},
  };
  for (const Row& row : rows) {
    CheckerRun run = run_over(new_ctx(with_lists()));
    Span claimed = span_at(40, 52);
    Span beginning = span_at(30, 36);
    record_claim(run.ctx, side_site(claimed, beginning, "=="), row.type);
    TypingResult r = type_claims(run);
    ASSERT_FALSE(r.ok()) << row.key;
    ASSERT_EQ(r.error().size(), 1u);
    const Diagnostic& d = r.error()[0];
    EXPECT_EQ(d.code, "T0001");
    EXPECT_EQ(d.key, row.key);
    EXPECT_EQ(slot_of(d, "conn"), "==");
    // The action row expects no particular piece, and a null here skips the comparison.
    if (row.piece) {
      EXPECT_EQ(slot_of(d, "piece"), row.piece) << row.key;
    }
    // The report reaches from the start of the beginning, 30, to the end of the claimed side, 52,
    // and so covers the gap between 36 and 40.
    EXPECT_EQ(d.primary.span.start.offset, 30);
    EXPECT_EQ(d.primary.span.stop.offset, 52);
  }
}

TEST(Claims, OneReportPerSpanAndSpansOfOtherFilesStayApart) {
  Ity fn = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  {
    CheckerRun run = run_over(new_ctx());
    // Both claims share this site and its span, so two recorded claims must give a single report.
    auto site = side_site(span_at(40, 52), span_at(30, 36));
    record_claim(run.ctx, site, fn);
    record_claim(run.ctx, site, fn);
    TypingResult r = type_claims(run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().size(), 1u);
  }
  {
    // Same offsets in another file: the second claim is examined and reported.
    CheckerRun run = run_over(new_ctx());
    // This claim is on an Int and gives no report, so the failure has to come from the other one.
    // The file is part of what makes two spans equal; offsets 40 to 52 alone are not enough.
    record_claim(run.ctx, side_site(span_at(40, 52, "a.zv"), span_at(30, 36, "a.zv")), Itys::int_ty());
    record_claim(run.ctx, side_site(span_at(40, 52, "b.zv"), span_at(30, 36, "b.zv")), fn);
    TypingResult r = type_claims(run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()[0].key, "claim_type_function");
    EXPECT_EQ(r.error()[0].primary.span.file, Sym("b.zv"));
  }
}

}  // namespace
}  // namespace zorv
