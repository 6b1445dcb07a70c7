// Do-blocks and handlers, primitive rules, rank-N checking and case typing on hand-built
// Core and contexts.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "tc4_test_support.h"
#include "typechecker/checking/checker.h"
#include "typechecker/checking/prim_types.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace tc4_test;

// Argument position 0 of Mut is registered as a scope parameter, which is what lets ScopeVariables
// pick r out of Mut r. Each call builds a new context whose variable ids restart at 0, and the
// exact ?0 and ?1 in the expected strings depend on that.
Tcx dp_ctx() {
  IfaceEnv ifaces = Core::empty_iface_env();
  ifaces.effect_scope_params.set(Sym("Mut"), {0});
  return Tcx::create(Core::empty_data_env(), ifaces);
}
// Subterms get different lines so that a test can tell from a diagnostic's span which node was
// blamed.
CoreTerm dp_var(const char* n, int line = 1) { return Core::mk(Kind::Var{Sym(n)}, line_span(line)); }
CoreTerm dp_str(const char* s, int line = 1) { return Core::mk(Kind::StringLit{s}, line_span(line)); }
CoreTerm dp_prim(CorePrim p, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Prim{std::move(p), std::move(args)}, line_span(1));
}
// The binder is passed through as given, because callers choose between Core::written and
// Core::fab.
CoreTerm dp_lam(CoreBinder b, CoreTerm body) {
  return Core::mk(Kind::Lam{std::move(b), std::nullopt, std::move(body)}, line_span(1));
}
// Each parameter is followed by its own separator, so one parameter prints as "Vector ?0@1 ; =>
// Nat" and a rule without parameters as "=> ?0@2".
std::string dp_sig(const PrimSig& s) {
  std::string out;
  for (const Ity& p : s.first) out += Ity_dump::type(p) + " ; ";
  return out + "=> " + Ity_dump::type(s.second);
}
TcEnv dp_env(std::vector<std::pair<const char*, Ity>> binds) {
  TcEnv env;
  // push returns the extended environment, so the result has to be assigned back or the binding is
  // lost.
  for (const auto& [n, t] : binds) env = env.push({Sym(n), mono(t)});
  return env;
}

// ---- primitive rules -----------------------------------------------------------------------

TEST(PrimRule, EveryRequestHasItsOwnVariables) {
  // Both requests use one context on purpose: the first takes id 0 and the second id 1, while the
  // level after the @ stays 1. If they shared a variable, solving the element type at one use of
  // arrLen would fix it at the other.
  Tcx ctx = dp_ctx();
  PrimSig first = prim_rule(ctx, 1, Core::prim(Prim::Op::arrLen));
  PrimSig second = prim_rule(ctx, 1, Core::prim(Prim::Op::arrLen));
  EXPECT_EQ(dp_sig(first), "Vector ?0@1 ; => Nat");
  EXPECT_EQ(dp_sig(second), "Vector ?1@1 ; => Nat");
}

TEST(PrimRule, PolymorphicRules) {
  struct Row {
    CorePrim prim;
    const char* sig;
  };
  // In ?0@2 the 0 is the variable's id and the 2 is the level passed to prim_rule, so these
  // strings also pin the order in which variables are made. catch_ makes its result before its
  // parameter, while Log.log with two arguments makes ?0 and ?1 for them and then ?2 for the
  // result. claimEqual repeats ?0 because both compared values must have one type.
  std::vector<Row> rows = {
      {Core::prim(Prim::Op::runMut), "forall $region. Unit -> ?0@2 with {Mut $region | ?e1:rest} ; => ?0@2 with {| ?e1:rest}"},
      {Core::prim(Prim::Op::runConcur), "Unit -> ?0@2 with {Concur | ?e1:rest} ; => ?0@2 with {| ?e1:rest}"},
      {Core::prim(Prim::Op::claimEqual), "String ; ?0@2 ; ?0@2 ; => Bool"},
      {Core::prim(Prim::Op::catch_), "?1@2 ; => ?0@2"},
      {Prim::Sys{Sym("exit"), 1}, "Int ; => ?0@2 with {Stdin, Stdout, Stderr, FileRead, FileWrite, Clock, Process, Env}"},
      {Prim::Sys{Sym("pure"), 1}, "?0@2 ; => ?0@2 with {FileRead, FileWrite}"},
      {Prim::Sys{Sym("readFile"), 1}, "String ; => Result String String with {FileRead}"},
      {Prim::Perform{Sym("Ask"), Sym("ask"), 0}, "=> ?0@2"},
      {Prim::Perform{Sym("Log"), Sym("log"), 2}, "?0@2 ; ?1@2 ; => ?2@2"},
  };
  for (const Row& r : rows) {
    // A new context for each row keeps the numbering independent of the table's order. With a
    // shared one, runMut would use ids 0 and 1 and the next row would start at ?2.
    Tcx ctx = dp_ctx();
    EXPECT_EQ(dp_sig(prim_rule(ctx, 2, r.prim)), r.sig) << Core::prim_name(r.prim);
  }
}

TEST(PrimRule, EtaExpandedRankNPrimitive) {
  Tcx ctx = dp_ctx();
  CoreBinder k = Core::written(Sym("k"));
  // The primitive's argument is the lambda's own binder, as in \k -> runMut k, so k can be given
  // the quantified parameter type of runMut. With j as the argument the lambda is no such
  // expansion, and the answer is empty.
  auto quantified = eta_rank_n_prim(ctx, 0, k, dp_prim(Core::prim(Prim::Op::runMut), {dp_var("k")}));
  ASSERT_TRUE(quantified.has_value());
  EXPECT_TRUE(std::holds_alternative<It::IForall>((*quantified)->desc));
  EXPECT_FALSE(eta_rank_n_prim(ctx, 0, k, dp_prim(Core::prim(Prim::Op::runMut), {dp_var("j")})).has_value());
  // A rule without a quantifier answers none, but its variables were still made.
  int before = ctx->next_id;
  EXPECT_FALSE(eta_rank_n_prim(ctx, 0, k, dp_prim(Core::prim(Prim::Op::runConcur), {dp_var("k")})).has_value());
  // The two ids are runConcur's result and its row rest, shown as ?0 and ?e1 in the table above.
  EXPECT_EQ(ctx->next_id, before + 2);
}

// claimEqual takes three arguments and gets two. "s" meets String, "t" solves the shared variable
// to String, and only then is the count refused. In the second call a Char stands where String is
// required, and that error comes out instead of the count. The rule is held in a local so that its
// parameter can be inspected after the failure.
TEST(PrimRule, ArgumentsAreCheckedBeforeTheCountIsRefused) {
  Tcx ctx = dp_ctx();
  TC4_SKIP_STUBS({
    CorePrim eq = Core::prim(Prim::Op::claimEqual);
    PrimSig rule = prim_rule(ctx, 0, eq);
    auto two = check_prim_args(ctx, 0, line_span(1), {}, eq, {dp_str("s"), dp_str("t")}, rule.first);
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error()[0].key, "prim_arity_mismatch");
    EXPECT_EQ(Diagnostic::slot(two.error()[0].slots, "op"), std::optional<std::string>("claimEqual"));
    // The second argument was checked: the shared variable is now String.
    EXPECT_EQ(Ity_dump::type(rule.first[1]), "String");
    // An argument that fails is reported first.
    PrimSig again = prim_rule(ctx, 0, eq);
    auto bad = check_prim_args(ctx, 0, line_span(1), {}, eq, {Core::mk(Kind::CharLit{'c'}, line_span(2)), dp_str("t")},
                               again.first);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error()[0].key, "prim_arity_mismatch");
  });
}

// ---- rank-N checking -----------------------------------------------------------------------

Ity dp_id_type() {
  Sym a("a");
  // The bound variable is written as a constructor with the same symbol, and the forall binds it
  // by name, giving forall a. a -> a.
  return Itys::forall({a}, Itys::arrow(Itys::con(a), Itys::con(a)));
}

// The identity function fits any a, but negate x does not accept an arbitrary a. skolem_levels has
// to be empty after the failed check as well as after the successful one, so entries made for a
// check must be dropped on both paths.
TEST(RankN, IntFunctionIsNotPolymorphic) {
  Tcx ctx = dp_ctx();
  TC4_SKIP_STUBS({
    CoreTerm ok = dp_lam(Core::written(Sym("x")), dp_var("x"));
    EXPECT_TRUE(check_sigma(ctx, 0, {}, ok, dp_id_type()).ok());
    CoreTerm on_int = dp_lam(Core::written(Sym("x")), dp_prim(Core::prim(Prim::Op::negate), {dp_var("x")}));
    EXPECT_FALSE(check_sigma(ctx, 0, {}, on_int, dp_id_type()).ok());
    EXPECT_TRUE(ctx->skolem_levels.empty());
  });
}

TEST(RankN, EscapeThroughAnOuterVariable) {
  Tcx ctx = dp_ctx();
  // This type is unsolved and belongs to the environment. Returning y where a is expected would
  // solve it to the check's own skolem, which would then be visible outside the forall, hence
  // rank_n_escape.
  Ity outer = fresh_var(ctx, 5);
  TC4_SKIP_STUBS({
    // \x -> y, with y of the enclosing scope still unknown.
    CoreTerm uses_outer = dp_lam(Core::written(Sym("x")), dp_var("y"));
    TcEnv env = dp_env({{"y", outer}});
    auto r = check_sigma(ctx, 0, env, uses_outer, dp_id_type());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()[0].key, "rank_n_escape");
    EXPECT_TRUE(ctx->skolem_levels.empty());
  });
}

// \_ -> (r : Ref $region Int), r being unknown so far: the region's reference escapes.
TcResult<Unit> dp_region_escape(const Tcx& ctx, const CoreBinder& binder) {
  PrimSig rule = prim_rule(ctx, 0, Core::prim(Prim::Op::runMut));
  // The annotation must use the symbol $region, the same one that the forall in runMut's rule
  // binds; otherwise it would not refer to the quantified region.
  CoreType ref = Core::ty_apps(Core::ty_named(Sym("Ref")), {Core::ty_var(Sym("$region")), Core::ty_int()});
  CoreTerm body = Core::mk(Kind::Annot{dp_var("r", 2), ref}, line_span(2));
  // Since r is still unknown, the annotation in the body can only be met by solving this outer
  // variable to Ref $region Int, and that carries the region out of the lambda.
  TcEnv env = dp_env({{"r", fresh_var(ctx, 5)}});
  // The first parameter of the rule is the quantified thunk type, so this takes the same path as a
  // real argument of runMut.
  return check_sigma(ctx, 0, env, dp_lam(binder, body), rule.first[0]);
}

// The rule comes from runMut, yet the error names withCell, because the ArgHere origin installed
// around the check supplies the callee. Unlike skolem_levels, region_skolems still holds its entry
// once the check is over.
TEST(RankN, RegionEscapeNamesTheCallee) {
  Tcx ctx = dp_ctx();
  TC4_SKIP_STUBS({
    ExpectOrigin arg{line_span(1), Reason::ArgHere{"withCell", 1}, fresh_var(ctx, 0)};
    auto r = with_expect_origin(ctx, arg, [&] { return dp_region_escape(ctx, Core::written(Sym("u"))); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()[0].key, "region_escape");
    EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "callee"), std::optional<std::string>("withCell"));
    EXPECT_EQ(ctx->region_skolems.size(), 1u);  // kept after the check
  });
}

// Here the binder is made with Core::fab and no argument origin is installed, so the callee slot
// reads runMut.
TEST(RankN, RegionEscapeOfACompilerMadeThunk) {
  Tcx ctx = dp_ctx();
  TC4_SKIP_STUBS({
    auto r = dp_region_escape(ctx, Core::fab(Sym("$u")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()[0].key, "region_escape");
    EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "callee"), std::optional<std::string>("runMut"));
  });
}

TEST(RankN, ScopeVariables) {
  Tcx ctx = dp_ctx();
  Sym r("r"), a("a");
  Ity mut_r = Itys::app(Itys::con(Sym("Mut")), Itys::con(r));
  // The type is Unit -> a with {Mut r}: r occurs as an argument of Mut, a only as the result.
  Ity body = Itys::arrow(Itys::con(Sym("Unit")), Itys::comp(Itys::extend(mut_r, Itys::empty_row()), Itys::con(a)));
  // Both symbols are offered and only r comes back. In the next call r still occurs in the body
  // but is not offered, so the answer is empty: only the given symbols are candidates.
  EXPECT_EQ(forall_scope_vars(ctx, {a, r}, body), std::vector<Sym>{r});
  EXPECT_TRUE(forall_scope_vars(ctx, {a}, body).empty());
}

// ---- do-blocks and handlers ----------------------------------------------------------------

CoreTerm dp_do(std::vector<CoreStmt> stmts) { return Core::mk(Kind::Do{std::move(stmts)}, line_span(1)); }
CorePattern dp_pvar(const char* n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}, line_span(3)); }

TEST(DoBlock, EmptyBlockIsAPureUnitAction) {
  Tcx ctx = dp_ctx();
  auto t = infer_do(ctx, 0, {}, dp_do({}));
  ASSERT_TRUE(t.ok());
  // The row is closed and empty, with no row variable, and the answer is the whole computation
  // type instead of a plain Unit.
  EXPECT_EQ(Ity_dump::type(t.value()), "Unit with {}");
}

TEST(DoBlock, BindingABareFunctionWarns) {
  Ity int_fn = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  struct Row {
    const char* what;
    CoreTerm bound;
    size_t warnings;
  };
  // The form of the bound term decides, not just its type. f y still has the function type Int ->
  // Int but is an application, so it does not warn, and a bare pure does not warn either although
  // it is bound to a function here.
  std::vector<Row> rows = {
      {"x <- f", dp_var("f", 2), 1},
      {"x <- pure", dp_var("pure", 2), 0},
      {"x <- f y", Core::mk(Kind::App{dp_var("f", 2), dp_var("y", 2)}, line_span(2)), 0},
  };
  for (const Row& r : rows) {
    // Warnings collect in the context, so a shared one would add the first row's warning to the
    // later counts.
    Tcx ctx = dp_ctx();
    TcEnv env = dp_env({{"f", Itys::arrow(Itys::int_ty(), int_fn)}, {"pure", int_fn}, {"y", Itys::int_ty()}});
    TC4_SKIP_STUBS({
      auto t = infer_do(ctx, 0, env, dp_do({Stmt::Bind{dp_pvar("x"), r.bound}}));
      ASSERT_TRUE(t.ok()) << r.what;
      auto w = warnings_in_order(ctx);
      ASSERT_EQ(w.size(), r.warnings) << r.what;
      if (!w.empty()) {
        EXPECT_EQ(w[0].code, "W0009");
        EXPECT_EQ(Diagnostic::slot(w[0].slots, "name"), std::optional<std::string>("f"));
        EXPECT_EQ(Diagnostic::slot(w[0].slots, "ty"), std::optional<std::string>("Int -> Int -> Int"));
      }
    });
  }
}

HandlerClause dp_clause(const char* op, CoreTerm body) {
  // The clause binds its resumption as k, the name that the clause bodies below call.
  return HandlerClause{Sym("State"), Sym(op), Sym(op), {}, Sym("k"), std::move(body)};
}

TEST(Handler, UnknownOperation) {
  Tcx ctx = dp_ctx();
  CoreTerm h = Core::mk(Kind::Handle{dp_var("b"), {dp_clause("nothere", dp_var("b"))}, std::nullopt}, line_span(4));
  auto t = infer_handler(ctx, 0, {}, h, fresh_var(ctx, 0), fresh_row_rest(ctx, 0), fresh_var(ctx, 0),
                         fresh_row_var(ctx, 0));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error()[0].key, "unbound_variable");
  EXPECT_EQ(t.error()[0].primary.span, line_span(4));
}

TEST(Handler, ClausesOfOneEffectAgreeOnItsArguments) {
  Tcx ctx = dp_ctx();
  // Builds an operation without parameters: a computation returning result whose closed row holds
  // just State arg.
  auto state_of = [](Ity arg, Ity result) {
    return Itys::comp(Itys::extend(Itys::app(Itys::con(Sym("State")), arg), Itys::empty_row()), result);
  };
  // A handler treats State as one effect, so both clauses must agree on its argument. Here get
  // asks for State Int and put for State Bool, which cannot both hold.
  TcEnv env = dp_env({{"get", state_of(Itys::int_ty(), Itys::char_ty())},
                      {"put", state_of(Itys::con(Sym("Bool")), Itys::char_ty())}});
  // Each clause resumes with its operation's result.
  CoreTerm resume = Core::mk(Kind::App{dp_var("k"), Core::mk(Kind::CharLit{'c'}, line_span(5))}, line_span(5));
  // b is in neither environment, yet the second handler is accepted: infer_handler works from the
  // body type and row passed to it and does not look b up. In the accepted case that body row is
  // solved to State Int plus a rest.
  CoreTerm h = Core::mk(Kind::Handle{dp_var("b"), {dp_clause("get", resume), dp_clause("put", resume)}, std::nullopt},
                        line_span(4));
  TC4_SKIP_STUBS({
    auto t = infer_handler(ctx, 0, env, h, fresh_var(ctx, 0), fresh_row_rest(ctx, 0), fresh_var(ctx, 0),
                           fresh_row_var(ctx, 0));
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error()[0].primary.span, line_span(4)) << t.error()[0].key;
    // With the same argument both clauses are accepted and the effect is handled.
    Tcx fresh = dp_ctx();
    TcEnv same = dp_env({{"get", state_of(Itys::int_ty(), Itys::char_ty())},
                         {"put", state_of(Itys::int_ty(), Itys::char_ty())}});
    Irow body_row = fresh_row_var(fresh, 0);
    auto ok = infer_handler(fresh, 0, same, h, fresh_var(fresh, 0), fresh_row_rest(fresh, 0), fresh_var(fresh, 0),
                            body_row);
    ASSERT_TRUE(ok.ok()) << ok.error()[0].key;
    EXPECT_EQ(Ity_dump::row(body_row).rfind("{State Int | ", 0), 0u) << Ity_dump::row(body_row);
  });
}

// ---- case expressions ----------------------------------------------------------------------

TEST(CaseTyping, EmptyCase) {
  Tcx ctx = dp_ctx();
  // Without rows nothing can supply a result type, so inference reports an error instead of
  // returning a free variable. Checking refuses as well, even though it is told to expect Int.
  auto inferred = infer_case(true, ctx, 0, {}, line_span(7), {}, {});
  ASSERT_FALSE(inferred.ok());
  EXPECT_EQ(inferred.error()[0].key, "empty_case");
  auto checked = check_case(true, ctx, 0, {}, line_span(7), {}, {}, Itys::int_ty());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error()[0].key, "empty_case");
}

TEST(CaseTyping, RowsOfARefiningScrutineeDoNotShareTheIndex) {
  DataEnv data = Core::empty_data_env();
  // GI builds G Int and GB builds G Bool, so matching on either one refines the index of G.
  add_gadt(data, "G", {{"GI", Core::ty_int()}, {"GB", Core::ty_named(Sym("Bool"))}});
  Tcx ctx = Tcx::create(data, Core::empty_iface_env());
  // The index starts unsolved and must still be a variable after the case. If the GI row solved it
  // to Int for good, the GB row would then clash with Bool.
  Ity index = fresh_var(ctx, 0);
  Ity scrut = Itys::app(Itys::con(Sym("G")), index);
  ExpectOrigin origin{line_span(1), Reason::Scrutinee{}, scrut};
  TC4_SKIP_STUBS({
    auto rows = rows_of({{con("GI")}, {con("GB")}});
    auto r = check_case(true, ctx, 0, {}, line_span(1), {{scrut, origin}}, rows, fresh_var(ctx, 0));
    EXPECT_TRUE(r.ok()) << r.error()[0].key;
    EXPECT_TRUE(std::holds_alternative<It::IVar>(deref(index)->desc));
  });
}

TEST(CaseTyping, ExistentialMayNotEscapeTheRow) {
  DataEnv data = Core::empty_data_env();
  add_type(data, "Box", {}, {{"MkBox", {Core::ty_var(Sym("e"))}}});
  // The constructor's data is held in two tables, by key and by name, so the existential is set in
  // both to keep them in agreement, before the context is created from data.
  data.constructors_by_key.find(Sym("MkBox"))->existentials = {Sym("e")};
  data.constructors_by_name.find(Sym("MkBox"))->front().existentials = {Sym("e")};
  Tcx ctx = Tcx::create(data, Core::empty_iface_env());
  Ity box = Itys::con(Sym("Box"));
  ExpectOrigin origin{line_span(1), Reason::Scrutinee{}, box};
  auto row_returning = [](CoreTerm body) {
    CaseRow r;
    r.patterns = {Core::mk_pat(con("MkBox", {Pat::Var{Core::written(Sym("v"))}}), line_span(2))};
    r.body = std::move(body);
    return r;
  };
  TC4_SKIP_STUBS({
    auto leaks = check_case(true, ctx, 0, {}, line_span(1), {{box, origin}}, {row_returning(dp_var("v", 2))},
                            fresh_var(ctx, 0));
    ASSERT_FALSE(leaks.ok());
    EXPECT_EQ(leaks.error()[0].key, "existential_escapes");
    EXPECT_EQ(leaks.error()[0].primary.span, line_span(1));
    auto other = check_case(true, ctx, 0, {}, line_span(1), {{box, origin}}, {row_returning(dp_str("s", 2))},
                            fresh_var(ctx, 0));
    EXPECT_TRUE(other.ok()) << other.error()[0].key;
  });
}

// f Red = "a"; f Green = "b" (and a repeated row): the rows are typed and joined first.
TEST(CaseTyping, InferredCaseChecksCoverageAfterItsRows) {
  DataEnv data = Core::empty_data_env();
  add_type(data, "Color", {}, {{"Red", {}}, {"Green", {}}, {"Blue", {}}});
  Ity color = Itys::con(Sym("Color"));
  ExpectOrigin origin{line_span(1), Reason::Scrutinee{}, color};
  // Turns each pattern into a row with a single column.
  auto rows = [](std::vector<PatDesc> pats) {
    std::vector<CaseRow> out = rows_of([&] {
      std::vector<std::vector<PatDesc>> r;
      for (const PatDesc& p : pats) r.push_back({p});
      return r;
    }());
    // Each body takes the line of its row's pattern, so the line identifies the row.
    for (CaseRow& r : out) r.body = dp_str("s", r.patterns[0]->span.start.line);
    return out;
  };
  TC4_SKIP_STUBS({
    Tcx ctx = Tcx::create(data, Core::empty_iface_env());
    auto partial = infer_case(true, ctx, 0, {}, line_span(1), {{color, origin}}, rows({con("Red"), con("Green")}));
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error()[0].key, "non_exhaustive_case");
    EXPECT_EQ(Diagnostic::slot(partial.error()[0].slots, "missing"), std::optional<std::string>("Blue"));
    auto full = infer_case(true, ctx, 0, {}, line_span(1), {{color, origin}},
                           rows({con("Red"), con("Red"), Pat::Wild{}}));
    ASSERT_TRUE(full.ok()) << full.error()[0].key;
    EXPECT_EQ(Ity_dump::type(full.value()), "String");
    ASSERT_EQ(warnings_in_order(ctx).size(), 1u);
    EXPECT_EQ(warnings_in_order(ctx)[0].primary.span.start.line, 2);
  });
}

}  // namespace
}  // namespace zorv
