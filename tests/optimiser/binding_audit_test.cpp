// Binding analyses: free variables, pruning, classes, demand, classification, by-need
// facts, promotion and the audit report.
#include "optimiser/binding_audit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/core_dump.h"
#include "optimiser/opt_builders.h"
#include "optimiser/mid_dump.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace opt_test;

// Joins the symbols in the set's own iteration order, so expected strings such as "s,z" or "a,f"
// depend on NameSet iterating by name. An empty set gives an empty string, which is how the tests
// below spell "no names".
std::string names(const NameSet& s) {
  std::string out;
  for (Sym n : s) out += (out.empty() ? "" : ",") + n.str();
  return out;
}

// Renders only the outermost LetTop, and std::get throws std::bad_variant_access if the term is
// anything else. Every binding name is followed by a space and groups are not separated, so a
// recursive group of f and g reads "rec[f g ]" and two plain groups read "let[a ]let[b ]". A
// LetTop with no groups left gives an empty string.
std::string kept_names(const CoreTerm& t) {
  std::string out;
  for (const auto& g : std::get<Kind::LetTop>(t->kind).groups) {
    out += g.recursive ? "rec[" : "let[";
    for (const auto& b : g.bindings) out += b.name.str() + " ";
    out += "]";
  }
  return out;
}

TEST(BindingAudit, FreeVariables) {
  // A do-block's statement-bound names stay free; a non-recursive top group's own name in
  // its right-hand side refers outside, a recursive group's does not.
  CoreTerm d = do_({Stmt::LetStmt{Sym("x"), num(1)}, Stmt::Line{var("x")}});
  EXPECT_EQ(names(Binding_audit::free(d)), "x");
  // The f in the body is bound by the group, so the one reported here comes from the right-hand
  // side alone.
  EXPECT_EQ(names(Binding_audit::free(lettop({group(false, {binding("f", var("f"))})}, var("f")))), "f");
  EXPECT_EQ(names(Binding_audit::free(lettop({group(true, {binding("f", var("f"))})}, var("f")))), "");
  // The pattern binds h and t, which removes h from the arm's h + z and leaves z; the scrutinee s
  // sits outside the pattern's scope and is added.
  CoreTerm c = case_(var("s"), {arm(pcon("Cons", {pvar("h"), pvar("t")}), add(var("h"), var("z")))});
  EXPECT_EQ(names(Binding_audit::free(c)), "s,z");
  // A Known node is rejected even when it is buried as an argument, so the walk has to visit both
  // sides of the application to raise the error.
  CoreTerm known = Core::mk(Kind::Known{Known_names::all().front()});
  EXPECT_THROW(Binding_audit::free(app(var("f"), known)), InternalError);
}

TEST(BindingAudit, KeepReached) {
  struct Case {
    const char* what;
    CoreTerm program;
    const char* kept;
  };
  // In the first case b reads a, yet both go, because reading counts only from a binding that is
  // itself reached from the body. Recursive groups are pruned binding by binding: g disappears
  // from its group when only g refers to f, and h reading itself does not keep h alive.
  Case cases[] = {
      {"dead chain removed", lettop({group(false, {binding("a", num(1))}), group(false, {binding("b", var("a"))})}, num(0)), ""},
      {"earlier survives through later",
       lettop({group(false, {binding("a", num(1))}), group(false, {binding("b", var("a"))})}, var("b")), "let[a ]let[b ]"},
      {"rec group, f refers to g", lettop({group(true, {binding("f", var("g")), binding("g", num(1))})}, var("f")),
       "rec[f g ]"},
      {"rec group, only g refers to f", lettop({group(true, {binding("f", num(1)), binding("g", var("f"))})}, var("f")),
       "rec[f ]"},
      {"self-recursive, unreached", lettop({group(true, {binding("h", var("h"))}), group(false, {binding("m", num(2))})}, var("m")),
       "let[m ]"},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_names(Binding_audit::keep_reached(c.program)), c.kept) << c.what;
  EXPECT_EQ(Binding_audit::keep_reached(num(3)).get() != nullptr, true);
  CoreTerm lone = num(3);
  // A term without a LetTop must come back as the very same node, not an equal copy, hence the
  // pointer comparison.
  EXPECT_EQ(Binding_audit::keep_reached(lone).get(), lone.get());
}

TEST(BindingAudit, KeepReachedThroughNestedLayers) {
  // The Prelude's layer around the program's: by default only the outer layer is pruned;
  // for the entry alone, the program's unreached definitions go too, and the outer layer
  // keeps what the inner layer's kept definitions still read.
  auto program = [] {
    // The chain main, f, p is live, while g and its read of q form a second chain that nothing
    // reaches from main.
    CoreTerm inner = lettop({group(false, {binding("f", var("p"))}), group(false, {binding("g", var("q"))}),
                             group(false, {binding("main", var("f"))})},
                            var("main"));
    return lettop({group(false, {binding("p", num(1))}), group(false, {binding("q", num(2))})}, inner);
  };
  auto inner_of = [](const CoreTerm& t) { return std::get<Kind::LetTop>(t->kind).body; };
  // The inner layer is taken whole here, so the unused g still counts as a reader and q has to
  // stay.
  CoreTerm outer_only = Binding_audit::keep_reached(program());
  EXPECT_EQ(kept_names(outer_only), "let[p ]let[q ]");
  EXPECT_EQ(kept_names(inner_of(outer_only)), "let[f ]let[g ]let[main ]");
  // With g dropped from the inner layer, q loses its last reader and leaves the outer layer as
  // well. Deciding the outer layer from the unpruned inner one would wrongly retain q.
  CoreTerm every = Binding_audit::keep_reached(program(), Binding_audit::Reach::Every_layer);
  EXPECT_EQ(kept_names(every), "let[p ]");
  EXPECT_EQ(kept_names(inner_of(every)), "let[f ]let[main ]");
  EXPECT_EQ(std::get<Kind::Var>(inner_of(inner_of(every))->kind).name.str(), "main");
}

TEST(BindingAudit, AnchorsFollowTheirTarget) {
  std::string x(Known_names::name(Known_names::all().front()));
  // The second name belongs to the same known entity as x; its binding below is the anchor, and no
  // body in this test ever mentions it.
  std::string q = Known_names::binding(Known_names::all().front());
  auto program = [&](bool use) {
    CoreTerm anchor_rhs = Core::mk(Kind::Annot{var(x.c_str()), tnamed("Int")});
    return lettop({group(false, {binding(x.c_str(), num(1))}), group(false, {CoreBinding{Sym(q), std::nullopt, anchor_rhs}})},
                  use ? var(x.c_str()) : num(0));
  };
  // The anchor is kept although nothing reads it, because its target x is reached. Ordinary
  // reachability from the body would have dropped it.
  EXPECT_EQ(kept_names(Binding_audit::keep_reached(program(true))), "let[" + x + " ]let[" + q + " ]");
  // The dependency runs one way: the anchor's own mention of x does not make x reached, so both
  // bindings go.
  EXPECT_EQ(kept_names(Binding_audit::keep_reached(program(false))), "");
}

TEST(BindingAudit, PrimitiveClasses) {
  using Prim::Op;
  struct Row {
    CorePrim p;
    bool total, effectful;
  };
  // The two flags are independent, and no row sets both. Division, the bit counts, randNext and
  // panic are neither total nor effectful, so "not total" must not be read as "has an effect". The
  // fixed-width forms follow the same split, with FixAdd total and FixDiv not.
  Row rows[] = {
      {Core::prim(Op::div), false, false},        {Core::prim(Op::mod), false, false},
      {Core::prim(Op::add), true, false},         {Core::prim(Op::mul), true, false},
      {Core::prim(Op::dblDiv), false, false},     {Core::prim(Op::dblMul), true, false},
      {Prim::FixDiv{true, 8}, false, false},      {Prim::FixMod{false, 64}, false, false},
      {Prim::Popcount{true, 8}, false, false},    {Prim::Clz{true, 8}, false, false},
      {Prim::Ctz{true, 8}, false, false},         {Prim::FixAdd{true, 16}, true, false},
      {Prim::FixShr{false, 32}, true, false},     {Core::prim(Op::forList), false, true},
      {Prim::Perform{Sym("E"), Sym("op"), 1}, false, true}, {Core::prim(Op::randNext), false, false},
      {Core::prim(Op::panic), false, false},      {Core::prim(Op::intShiftR), true, false},
      {Core::prim(Op::printLine), false, true},   {Core::prim(Op::concurCancel), false, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Binding_audit::total_prim(r.p), r.total) << Core::prim_name(r.p);
    EXPECT_EQ(Binding_audit::effectful_prim(r.p), r.effectful) << Core::prim_name(r.p);
  }
}

TEST(BindingAudit, TermClasses) {
  // A constructor is only as cheap as its arguments: the division inside K spoils it, while a
  // literal and a variable do not.
  EXPECT_FALSE(Binding_audit::is_cheap(con("K", {prim(Prim::Op::div, {num(1), num(2)})})));
  EXPECT_TRUE(Binding_audit::is_cheap(con("K", {num(1), var("x")})));
  CoreEffectRow closed, open;
  // The rows differ only in this tail variable, and that is enough to make the computation type
  // impure, since r may stand for further effects.
  open.tail = Sym("r");
  EXPECT_TRUE(Binding_audit::is_pure_ty(Core::ty(Ty::Comp{closed, Core::ty_int()})));
  EXPECT_FALSE(Binding_audit::is_pure_ty(Core::ty(Ty::Comp{open, Core::ty_int()})));
  // Purity is judged through the lambda: the do-block in its body already makes the answer false.
  EXPECT_FALSE(Binding_audit::syn_pure(lam("x", do_({}))));
  CoreTerm rows = Core::mk(Kind::CaseMulti{{var("a")}, {CaseRow{{pwild()}, do_({})}}, Case_origin::Kind::Written});
  EXPECT_TRUE(Binding_audit::syn_pure(rows));
  EXPECT_FALSE(Binding_audit::memoizable_value(std::nullopt, num(1)));
  EXPECT_FALSE(Binding_audit::caf_must_memoize(std::nullopt, num(1)));
  // A bare literal needs no memoising, but an application would repeat its work on every use of
  // the top-level value.
  EXPECT_TRUE(Binding_audit::caf_must_memoize(std::nullopt, app(var("f"), num(1))));
  EXPECT_TRUE(Binding_audit::eval_performs(app(var("f"), num(1))));
  // Evaluating a do-block only yields the action; its printLine statement does not count as
  // performed. The call to the unknown f above is answered the other way, as it might perform
  // something.
  EXPECT_FALSE(Binding_audit::eval_performs(do_({Stmt::Line{prim(Prim::Op::printLine, {var("s")})}})));
  CoreType a = tvar("a"), b = tvar("b");
  // The type is forall a. a -> (forall b. b -> a). The second arrow is found only by looking
  // through the inner quantifier, giving 2.
  CoreType t = Core::ty(Ty::Forall{{Sym("a")}, Core::ty_arrow(a, Core::ty(Ty::Forall{{Sym("b")}, Core::ty_arrow(b, a)}))});
  EXPECT_EQ(Binding_audit::count_arrows(t), 2);
  // The Annot is looked through as well, so both lambdas beneath it are counted.
  EXPECT_EQ(Binding_audit::count_lams(Core::mk(Kind::Annot{lam("x", lam("y", var("x"))), t})), 2);
}

TEST(BindingAudit, SafeAndCyclicNames) {
  std::vector<std::pair<Sym, CoreTerm>> terms = {
      {Sym("x"), add(var("y"), num(1))}, {Sym("y"), add(var("x"), num(1))}, {Sym("z"), num(3)},
      {Sym("w"), var("z")},              {Sym("v"), add(var("x"), var("z"))}};
  auto [safe, cyclic] = Binding_audit::compute_term_safe(terms);
  EXPECT_EQ(names(cyclic), "x,y");
  // The name v is in neither set: it is on no cycle itself, but it reads x, which is. Safety
  // therefore needs all the names a term reads to be safe, as w gets from z.
  EXPECT_EQ(names(safe), "w,z");
}

TEST(BindingAudit, Demand) {
  // Only f has a known arity; g is left out on purpose so that the two application cases below can
  // be compared.
  ArityTable A{{Sym("f"), 1}};
  auto D = [&](const CoreTerm& t) { return names(Binding_audit::demanded(A, t)); };
  CoreTerm lazy_x = typed(var("x"), Core::ty_lazy(Core::ty_int()));
  // Mentioning a variable of lazy type only passes the suspension along; the Force on the next
  // line is what demands x.
  EXPECT_EQ(D(lazy_x), "");
  EXPECT_EQ(D(force(lazy_x)), "x");
  // The scrutinee is demanded outright, while arms contribute only what they all demand: x is in
  // both, y just in the False arm, so the result is b and x.
  EXPECT_EQ(D(case_(var("b"), {arm(pcon("True"), var("x")), arm(pcon("False"), add(var("x"), var("y")))})), "b,x");
  // With no arms there is nothing to intersect, and the result has to fall back to the scrutinee
  // alone.
  EXPECT_EQ(D(case_(var("b"), {})), "b");
  // The arity of f is 1, so its first argument a is demanded and the surplus b is not. For g, with
  // no known arity, only the head counts.
  EXPECT_EQ(D(app(app(var("f"), var("a")), var("b"))), "a,f");
  EXPECT_EQ(D(app(app(var("g"), var("a")), var("b"))), "g");
  // The body demands x, which passes the demand on to e; x itself is local and is removed. On the
  // next line the body ignores x, so e is not demanded.
  EXPECT_EQ(D(let("x", var("e"), var("x"))), "e");
  EXPECT_EQ(D(let("x", var("e"), var("q"))), "q");
  EXPECT_EQ(D(prim(Prim::Op::printLine, {var("x")})), "");
  EXPECT_EQ(D(add(var("x"), var("y"))), "x,y");
  std::vector<CoreBinding> g = {binding("f", var("g")), binding("g", var("p")), binding("h", var("q"))};
  // Demand starts at f in the body, moves to g through f's right-hand side and then to p through
  // g's. Nothing demands h, so neither h nor its q appears.
  auto [forced, outside] = Binding_audit::group_demand(A, g, var("f"));
  EXPECT_EQ(names(forced), "f,g");
  EXPECT_EQ(names(outside), "p");
}

TEST(BindingAudit, MayForceAndTermination) {
  // This is an upper bound, unlike demand: the unknown f might force its argument, so a is
  // included here although demanded would leave it out.
  EXPECT_EQ(names(Binding_audit::may_force(app(var("f"), var("a")))), "a,f");
  EXPECT_EQ(names(Binding_audit::may_force(delay(var("e")))), "");
  // Forcing the Delay on the spot runs its content, so e counts again.
  EXPECT_EQ(names(Binding_audit::may_force(force(delay(var("e"))))), "e");
  ArityTable ar{{Sym("g"), 2}, {Sym("v"), 0}};
  // Returning no value means "arity unknown", which is different from arity 0, the mark of a plain
  // value such as v.
  ArityLookup L = [&](Sym n) -> std::optional<int> {
    auto it = ar.find(n);
    if (it == ar.end()) return std::nullopt;
    return it->second;
  };
  NameSet S;
  EXPECT_FALSE(Binding_audit::terminates(S, L, app(var("u"), num(1))));
  // One argument for an arity of 2 is a partial application, so the body of g does not run. The
  // call of u fails above because its arity is unknown.
  EXPECT_TRUE(Binding_audit::terminates(S, L, app(var("g"), num(1))));
  EXPECT_FALSE(Binding_audit::terminates(S, L, prim(Prim::Op::runMut, {var("c")})));
  EXPECT_TRUE(Binding_audit::terminates(S, L, prim(Prim::Op::printLine, {var("s")})));
  EXPECT_FALSE(Binding_audit::terminates(S, L, prim(Prim::Op::div, {var("x"), var("y")})));
  // Arity 0 makes v a value rather than a function, and S does not list it, so just reading v may
  // start a computation that is not known to end.
  EXPECT_FALSE(Binding_audit::terminates(S, L, var("v")));
}

TEST(BindingAudit, Classification) {
  AuditStats st = Binding_audit::fresh_stats();
  ArityTable A;
  NameSet S;
  std::unordered_set<Sym> top;
  ArityLookup L = [](Sym) { return std::optional<int>(); };
  // x = y, y = x: both cyclic although cheap.
  std::vector<CoreBinding> g = {binding("x", var("y")), binding("y", var("x"))};
  NameSet cyc = Binding_audit::cyclic_value_names(g);
  // The three flags before the binding are top-level, hot and cyclic, in that order. The cycle
  // test is computed beforehand over the whole group, because one binding alone cannot show that x
  // and y refer to each other.
  for (const auto& b : g) Binding_audit::classify(st, A, S, L, top, false, false, cyc.count(b.name), b, num(0));
  EXPECT_EQ(st.v_cyclic, 2);
  EXPECT_EQ(st.cyclics.size(), 2u);
  // v = f 0, f n = v: v is cyclic through the function.
  EXPECT_EQ(names(Binding_audit::cyclic_value_names({binding("v", app(var("f"), num(0))), binding("f", lam("n", var("v")))})), "v");
  // A hot residual local binding.
  Binding_audit::classify(st, A, S, L, top, false, true, false, binding("r", app(var("u"), num(1))), num(0));
  EXPECT_EQ(st.hot_local_residual, 1);
  EXPECT_EQ(st.residuals.front().second, "hot");
  // Partial application with an arrow type counts as a function.
  Binding_audit::classify(st, A, S, L, top, true, false, false,
                          CoreBinding{Sym("p"), Core::ty_arrow(Core::ty_int(), Core::ty_int()), app(var("g"), num(1))}, num(0));
  // The right-hand side is an application, not a lambda, so the arrow type is what puts p among
  // the functions.
  EXPECT_EQ(st.fn, 1);
  CoreTerm prog = lettop({group(false, {binding("a", num(1)), binding("b", num(2))}), group(false, {binding("c", num(3))})}, num(0));
  std::string order;
  for (const auto& b : Binding_audit::all_top_bindings(prog)) order += b.name.str();
  // Bindings come out last group first, and reversed within a group: c, then b, then a.
  EXPECT_EQ(order, "cba");
}

TEST(BindingAudit, ByNeedFacts) {
  // Top-level x = f 1, f n = x: x is safe (functions are not nodes of the CAF graph).
  CoreTerm p1 = lettop({group(true, {binding("x", app(var("f"), num(1))), binding("f", lam("n", var("x")))})}, var("x"));
  AnalysisCtx c1 = Binding_audit::analyze(nullptr, p1);
  // The same shape gave a cyclic v through cyclic_value_names in the classification test. The two
  // analyses differ on purpose of this expectation, so one cannot replace the other.
  EXPECT_EQ(names(c1.safe_cafs), "x");
  EXPECT_EQ(names(c1.cyclic_cafs), "");
  CoreTerm p2 = lettop({group(true, {binding("a", add(var("b"), num(1))), binding("b", add(var("a"), num(1)))}),
                        group(false, {binding("c", prim(Prim::Op::mul, {var("a"), num(2)}))})},
                       var("c"));
  AnalysisCtx c2 = Binding_audit::analyze(nullptr, p2);
  EXPECT_EQ(names(c2.cyclic_cafs), "a,b");
  // The value c is on no cycle, yet it reads a, which is, so it is missing from the safe set as
  // well.
  EXPECT_EQ(names(c2.safe_cafs), "");
  // A local cycle stays suspended; y = x + 1 follows x.
  CoreTerm p3 = letrec({binding("x", con("::", {num(1), var("x")}))}, letrec({binding("y", add(var("x"), num(1)))}, var("y")));
  AnalysisCtx c3 = Binding_audit::analyze(nullptr, p3);
  // The addition has to force x, so y may be suspended too even though it lies outside the cycle.
  EXPECT_EQ(names(c3.may_suspend), "x,y");
  EXPECT_EQ(Binding_audit::ctx_arity_of(c3, Sym("x")), std::optional<int>(0));
  // Lazy-bound parameters and fields.
  CoreType lazy_a = Core::ty(Ty::Forall{{Sym("a")}, Core::ty_lazy(tvar("a"))});
  // The quantifier around the lazy type is looked through for p, while q has a plain Int type and
  // is left out.
  EXPECT_EQ(names(Binding_audit::lazy_bound_vars(nullptr, lam_ty("p", lazy_a, lam_ty("q", Core::ty_int(), var("p"))))), "p");
  DataEnv env;
  ConstructorInfo pair;
  pair.key = Sym("Pair");
  pair.fields = {Core::ty_int(), Core::ty_lazy(Core::ty_int())};
  env.constructors_by_key.set(Sym("Pair"), pair);
  // Pattern variables are matched to constructor fields by position: b meets the second, lazy
  // field, and a meets the plain Int.
  EXPECT_EQ(names(Binding_audit::lazy_bound_vars(&env, case_(var("v"), {arm(pcon("Pair", {pvar("a"), pvar("b")}), num(0))}))), "b");
  // The lazy position now holds a nested pattern rather than a variable, so nothing is reported,
  // and c is not taken to inherit the laziness.
  EXPECT_EQ(names(Binding_audit::lazy_bound_vars(&env, case_(var("v"), {arm(pcon("Pair", {pvar("a"), pcon("Just", {pvar("c")})}), num(0))}))), "");
  // Eager totality and eager safety.
  auto none = [](Sym) { return false; };
  // The Delay is not run by the addition, and the addition is total, so this holds even with a
  // predicate that vouches for no name.
  EXPECT_TRUE(Binding_audit::eager_total(none, add(delay(num(1)), num(2))));
  EXPECT_FALSE(Binding_audit::eager_total(none, app(var("f"), num(1))));
  // Membership of k in the given set decides this, since the call to the unknown u would prove
  // nothing by itself.
  EXPECT_TRUE(Binding_audit::value_eager_safe(c3, NameSet{Sym("k")}, Sym("k"), app(var("u"), num(1))));
}

std::string promoted(const CoreTerm& t) { return Core_dump::dump(Binding_audit::promote(nullptr, t), {false, 1000}); }

TEST(BindingAudit, Promotion) {
  CoreType lazy_int = Core::ty_lazy(Core::ty_int());
  // letrec x = 1 + 2: with a known type the body is kept; without, it is settled.
  CoreTerm body = con("P", {force(typed(var("x"), lazy_int)), typed(var("x"), lazy_int)});
  CoreTerm with_type = letrec({CoreBinding{Sym("x"), Core::ty_int(), add(num(1), num(2))}}, body);
  CoreTerm without = letrec({binding("x", add(num(1), num(2)))}, body);
  // The recursive binding has become a plain Let, but both mentions of x keep their lazy type and
  // the Force stays.
  EXPECT_EQ(promoted(with_type),
            "(Let x Int (Prim + (IntLit 1) (IntLit 2)) (Con P (Force (Var x :type (TLazy Int))) (Var x :type (TLazy Int))))");
  // Here x is settled as an Int, so the Force around it is dropped, and the mention that must
  // still be lazy is wrapped in a Delay to keep the type of P's second field.
  EXPECT_EQ(promoted(without),
            "(Let x #none (Prim + (IntLit 1) (IntLit 2)) (Con P (Var x :type Int) (Delay (Var x :type Int) :type (TLazy Int))))");
  // Not cheap, not demanded, not terminating: stays. Demanded: promoted.
  CoreTerm stays = letrec({binding("x", app(var("g"), num(0)))}, case_(var("c"), {arm(pcon("True"), var("x")), arm(pwild(), num(0))}));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(promoted(stays).rfind("(LetRec", 0), 0u);
  CoreTerm demanded = letrec({binding("x", app(var("g"), num(0)))}, add(var("x"), num(1)));
  EXPECT_EQ(promoted(demanded).rfind("(Let x", 0), 0u);
  // The list refers to itself, and a plain Let would leave that inner x unbound.
  EXPECT_EQ(promoted(letrec({binding("x", con("::", {num(1), var("x")}))}, var("x"))).rfind("(LetRec", 0), 0u);
  // A do-block delay demanded by a later printLine.
  ArityTable none;
  CoreTerm d = do_({Stmt::LetStmt{Sym("x"), delay(app(var("g"), num(0)))},
                    Stmt::Line{prim(Prim::Op::printLine, {force(var("x"))})}});
  // Both halves change together: the Delay leaves the binding and the Force leaves its use, since
  // x now holds the value itself.
  EXPECT_EQ(promoted(d), "(Do [(LetStmt x (App (Var g) (IntLit 0))) (Line (Prim printLine (Var x)))])");
  CoreTerm annotated = do_({Stmt::LetStmt{Sym("x"), Core::mk(Kind::Annot{delay(num(1)), lazy_int})}, Stmt::Line{force(var("x"))}});
  // An Annot around the Delay stops the rewrite, and the dump must match the input exactly.
  EXPECT_EQ(promoted(annotated), Core_dump::dump(annotated, {false, 1000}));
}

TEST(BindingAudit, AuditReport) {
  // The variable adds lines to the report, so a value inherited from the environment would break
  // the exact comparisons below.
  unsetenv("ZORV_AUDIT_VERBOSE");
  EXPECT_EQ(Binding_audit::report("", num(1)),
            "AUDITSTAT  fn=0 v_total=0 v_cheap=0 v_demanded=0 v_terminating=0 v_eager_safe=0 v_cyclic=0 v_residual=0 "
            "top_v=0 top_residual=0 local_v=0 local_residual=0 hot_local_v=0 hot_local_residual=0 ctfe_eligible=0 "
            "ctfe_demanded=0\n");
  // x and y form a cycle, f is a function, r = g 1 is residual, k and the unreached hole
  // are cheap and eligible for compile-time evaluation.
  CoreTerm program = lettop(
      {group(true, {binding("x", var("y")), binding("y", var("x"))}), group(false, {binding("f", lam("n", var("n")))}),
       group(false, {binding("r", app(var("g"), num(1)))}), group(false, {binding("dead", hole())}),
       group(false, {binding("k", num(7))})},
      prim(Prim::Op::printLine, {app(var("f"), var("r"))}));
  std::vector<std::pair<std::string, CorePrim>> table = {
      {"printLine", Core::prim(Prim::Op::printLine)}, {"say", Core::prim(Prim::Op::printLine)}, {"add", Core::prim(Prim::Op::add)}};
  // The five values are x, y, r, dead and k, with f counted under fn. They split into 1 cheap, 1
  // terminating, 2 cyclic and 1 residual; the eager-safe count overlaps these and is not part of
  // the sum.
  std::string line =
      "AUDITSTAT t.zorv fn=1 v_total=5 v_cheap=1 v_demanded=0 v_terminating=1 v_eager_safe=2 v_cyclic=2 v_residual=1 "
      "top_v=5 top_residual=1 local_v=0 local_residual=0 hot_local_v=0 hot_local_residual=0 ctfe_eligible=2 "
      "ctfe_demanded=0\n";
  // The name say shares printLine's primitive and is listed too, while add is not. The hole line
  // is false because dead, which holds the hole, is not reached from the body.
  EXPECT_EQ(mid_dump::audit("t.zorv", program, table), line + "printLine\nsay\nreaches_hole false\n");
  setenv("ZORV_AUDIT_VERBOSE", "1", 1);
  // Verbose output only appends detail lines; the statistics line before them stays the same.
  EXPECT_EQ(Binding_audit::report("t.zorv", program), line + "  RESIDUAL[top] r\n  CYCLIC x\n  CYCLIC y\n");
  unsetenv("ZORV_AUDIT_VERBOSE");
  EXPECT_TRUE(Binding_audit::reaches_hole(lettop({}, con("P", {hole()}))));
}

TEST(BindingAudit, DeepInputFailsCleanly) {
  // The result tells which step went wrong: 1 if free did not throw, 2 if analyze did not, 0 if
  // both raised Core_too_deep. An actual stack overflow would end the process instead of reaching
  // a catch.
  int status = Big_stack::run(
      [] {
        CoreTerm deep = let_chain(200000);
        try {
          Binding_audit::free(deep);
          return 1;
        } catch (const Core_too_deep&) {
        }
        try {
          Binding_audit::analyze(nullptr, deep);
          return 2;
        } catch (const Core_too_deep&) {
        }
        return 0;
      },
      size_t(4) << 20);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zorv
