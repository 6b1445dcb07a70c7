// The simplifier's term utilities and rewriting engine.
#include "optimiser/js_simplify.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/core_dump.h"
#include "core/unique_binders.h"
#include "optimiser/mid_dump.h"
#include "optimiser/opt_builders.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace opt_test;
namespace JS = Js_simplify;

std::string dump(const CoreTerm& t) { return Core_dump::dump(t, {false, 1000}); }

struct Tables {
  JS::InlineDefs defs, dict_vars;
  JS::NameTable evaluated;
  JS::DictFields fields;
  CoreTerm run(const CoreTerm& t, int threshold = 12) {
    return JS::simplify_term(defs, dict_vars, fields, evaluated, threshold, t);
  }
};

class SimplifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZORV_SIMPLIFY_TICK_BASE");
    unsetenv("ZORV_SIMPLIFY_TICK_FACTOR");
    Unique_binders::begin_unit();
  }
};

TEST_F(SimplifyTest, Sizes) {
  CoreTerm call = app(var("f"), var("x"));
  EXPECT_EQ(JS::size(force(call)), 3);
  EXPECT_EQ(JS::size(delay(call)), 4);
  EXPECT_EQ(JS::size(do_({Stmt::Line{call}, Stmt::Line{call}, Stmt::Line{num(1)}})), 4);
}

TEST_F(SimplifyTest, SubstitutionAndCounts) {
  Sym x("x");
  EXPECT_EQ(dump(JS::subst(x, num(9), let("x", var("x"), var("x")))), "(Let x #none (IntLit 9) (Var x))");
  CoreTerm top = lettop({group(false, {binding("x", num(1))})}, var("x"));
  EXPECT_EQ(JS::subst(x, num(9), top).get(), top.get());
  EXPECT_EQ(JS::occurs(x, case_(var("x"), {arm(pcon("Cons", {pvar("x"), pvar("y")}), var("x"))})), 1);
  EXPECT_EQ(JS::path_uses(x, case_(var("c"), {arm(pcon("A"), var("x")), arm(pwild(), var("x"))})), 1);
  EXPECT_EQ(JS::path_uses(x, app(app(var("f"), var("x")), var("x"))), 2);
  EXPECT_EQ(JS::path_uses(x, lam("y", var("x"))), 2);
}

TEST_F(SimplifyTest, TermClasses) {
  EXPECT_FALSE(JS::safe_discard(force(var("x"))));
  EXPECT_TRUE(JS::safe_discard(force(var("x")), true));
  EXPECT_TRUE(JS::duplicable(force(var("x"))));
  EXPECT_TRUE(JS::safe_discard(delay(app(var("f"), var("x")))));
  EXPECT_FALSE(JS::duplicable(delay(app(var("f"), var("x")))));
  Sym x("x");
  EXPECT_TRUE(JS::leading(Sym("g"), app(app(var("g"), var("x")), var("y"))));
  EXPECT_FALSE(JS::leading(x, prim(Prim::Op::printLine, {var("x")})));
  EXPECT_TRUE(JS::sole_leading(x, add(num(1), var("x"))));
}

TEST_F(SimplifyTest, DictSelectionAndKnownForces) {
  CoreTerm sel = case_(var("d"), {arm(pcon("$MkDict_Eq", {pvar("a"), pvar("b")}), force(var("b")))});
  auto s = JS::dict_selection(sel);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->dict, Sym("d"));
  EXPECT_EQ(s->field, 1);
  EXPECT_FALSE(JS::dict_selection(case_(var("d"), {arm(pcon("$MkDict_Eq", {pvar("a"), pvar("b")}), var("b"))})));
  EXPECT_EQ(dump(JS::force_known({}, delay(typed(num(3), Core::ty_int())))), "(IntLit 3 :type Int)");
  CoreTerm lazy_e = typed(var("e"), Core::ty_lazy(Core::ty_int()));
  EXPECT_EQ(dump(JS::force_known({}, delay(lazy_e))), "(Force (Var e :type (TLazy Int)) :type Int)");
  CoreTerm f = lam("x", lam_ty("y", Core::ty_int(), typed(var("b"), Core::ty_named(Sym("Bool")))));
  EXPECT_EQ(Core::pp_ty(*JS::reconstruct_fun_ty(f)).find("$noann1") != std::string::npos, true);
  auto pairs = JS::con_matches([] { return Sym(Unique_binders::fresh("$wild")); }, {var("a")}, pcon("Just", {pwild()}));
  ASSERT_TRUE(pairs);
  EXPECT_EQ((*pairs)[0].first, Sym("$wild$u1"));
}

TEST_F(SimplifyTest, LayeredTables) {
  auto parent = std::make_shared<JS::NameTable>();
  JS::replace(*parent, Sym("a"), true);
  JS::NameTable child = JS::create<Sym, bool>(parent, 4);
  EXPECT_TRUE(JS::mem(child, Sym("a")));
  JS::remove(child, Sym("a"));
  JS::replace(child, Sym("b"), true);
  EXPECT_FALSE(JS::find_opt(child, Sym("a")));
  std::string seen;
  JS::iter_own([&](Sym k, bool) { seen += k.str(); }, child);
  EXPECT_EQ(seen, "b");
}

TEST_F(SimplifyTest, RewritesAsGoldens) {
  struct Case {
    const char* what;
    CoreTerm in;
    const char* out;
    int64_t ticks;
  };
  Case cases[] = {
      {"beta then trivial", app(lam("x", var("x")), num(5)), "(IntLit 5)", 2},
      {"effectful let stays", let("u", prim(Prim::Op::printLine, {var("s")}), num(0)),
       "(Let u #none (Prim printLine (Var s)) (IntLit 0))", 0},
      {"known constructor", case_(con("C", {var("a"), var("b")}), {arm(pcon("C", {pvar("x"), pwild()}), var("x"))}),
       "(Var a)", 3},
      {"no matching arm", case_(con("Nil"), {arm(pcon("Cons", {pvar("x"), pvar("xs")}), var("x"))}),
       "(Case (Con Nil) [((PCon Cons (PVar x) (PVar xs)) (Var x))] written)", 0},
      {"literal sub-pattern stops", case_(con("C", {var("a")}), {arm(pcon("C", {Core::mk_pat(Pat::IntLit{Big_int(int64_t(0))})}), num(1)), arm(pcon("C", {pvar("y")}), var("y"))}),
       "(Case (Con C (Var a)) [((PCon C (PInt 0)) (IntLit 1)) ((PCon C (PVar y)) (Var y))] written)", 0},
      {"annotation dropped", Core::mk(Kind::Annot{var("q"), Core::ty_int()}), "(Var q)", 0},
      {"force of constructor", force(con("K")), "(Con K)", 1},
      {"force of unknown variable", force(var("v")), "(Force (Var v))", 0},
  };
  for (auto& c : cases) {
    Tables t;
    CoreTerm out = t.run(c.in);
    std::string text = dump(out);
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_EQ(JS::last_run().ticks, c.ticks) << c.what;
  }
  Tables t;
  t.run(app(lam("x", var("x")), num(5)));
  EXPECT_EQ(JS::last_run().passes, 2);
  JS::replace(t.evaluated, Sym("v"), true);
  EXPECT_EQ(dump(t.run(force(var("v")))), "(Var v)");
}

// Bodies larger than a few dozen nodes are counted once per pass and their substitutions
// taken where the variable is met: the results must be those of substituting at once.
TEST_F(SimplifyTest, LargeBodiesGiveTheSameRewrites) {
  // let x1 = x0 + 1 in let x2 = x1 + 2 in ... x_n: one nested sum, one tick per let
  const int n = 3000;
  CoreTerm chain = var(("x" + std::to_string(n)).c_str());
  for (int i = n; i >= 1; --i)
    chain = let(("x" + std::to_string(i)).c_str(), add(var(("x" + std::to_string(i - 1)).c_str()), num(i)), chain);
  Tables t;
  CoreTerm out;
  Big_stack::run([&] {
    out = t.run(chain);
    return 0;
  });
  EXPECT_EQ(JS::last_run().ticks, n);
  EXPECT_EQ(JS::last_run().passes, 2);
  EXPECT_EQ(JS::size(out), 2 * n + 1);
  EXPECT_EQ(JS::fv(out).size(), 1u);
  CoreTerm inner = out;
  while (auto* p = std::get_if<Kind::Prim>(&inner->kind)) inner = p->args[0];
  EXPECT_EQ(dump(inner), "(Var x0)");

  // A large body that binds the let's name again (binders not unique): the inner binder
  // hides it, and a trivial right-hand side reaches only the outer uses.
  std::vector<CoreTerm> filler;
  for (int i = 0; i < 80; ++i) filler.push_back(num(i));
  auto big = [&](std::vector<CoreTerm> front) {
    for (const auto& f : filler) front.push_back(f);
    return con("T", std::move(front));
  };
  struct Case {
    const char* what;
    CoreTerm in;
    const char* head;
    int64_t ticks;
  };
  Case cases[] = {
      {"single use beside a shadowing lambda", let("x", add(var("a"), num(1)), big({var("x"), lam("x", var("x"))})),
       "(Con T (Prim + (Var a) (IntLit 1)) (Lam x #none (Var x))", 1},
      {"trivial beside a shadowing let", let("x", var("b"), big({var("x"), let("x", var("c"), var("x"))})),
       "(Con T (Var b) (Var c)", 2},
      {"two uses stay", let("x", add(var("a"), num(1)), big({var("x"), var("x")})),
       "(Let x #none (Prim + (Var a) (IntLit 1)) (Con T (Var x) (Var x)", 0},
  };
  for (auto& c : cases) {
    Tables tc;
    std::string text;  // the dump on one line
    for (char ch : dump(tc.run(c.in))) {
      bool space = ch == '\n' || ch == ' ';
      if (!(space && (text.empty() || text.back() == ' '))) text += space ? ' ' : ch;
    }
    EXPECT_EQ(text.substr(0, std::string(c.head).size()), c.head) << c.what << "\n" << text.substr(0, 200);
    EXPECT_EQ(JS::last_run().ticks, c.ticks) << c.what;
  }
}

// (\y1 -> 1 + y1) ((\y2 -> 1 + y2) (... z)): every body is tiny, so each argument, simplified
// already, is substituted at once and met again in the substituted body; the parts found
// unchanged there are not walked again, and the result is still the one nested sum.
TEST_F(SimplifyTest, ChainsOfTinyBodiesGiveTheSameRewrites) {
  const int n = 3000;
  CoreTerm chain = var("z");
  for (int i = n; i >= 1; --i) {
    std::string y = "y" + std::to_string(i);
    chain = app(lam(y.c_str(), add(num(1), var(y.c_str()))), chain);
  }
  Tables t;
  CoreTerm out;
  Big_stack::run([&] {
    out = t.run(chain);
    return 0;
  });
  EXPECT_EQ(JS::last_run().ticks, 2 * n);
  EXPECT_EQ(JS::last_run().passes, 2);
  EXPECT_EQ(JS::size(out), 2 * n + 1);
  CoreTerm inner = out;
  int depth = 0;
  for (; auto* p = std::get_if<Kind::Prim>(&inner->kind); ++depth) inner = p->args[1];
  EXPECT_EQ(depth, n);
  EXPECT_EQ(dump(inner), "(Var z)");
}

// case (case (... (case C of Box f1 -> f1) ...) of Box f_n -> f_n), C the constructor
// Box (Box (... 1)) n deep: each match takes the field of the previous one's constructor.
// The fields, simplified once, are not walked again at every match: the passes walk a
// number of nodes linear in n, and the answer is the innermost field.
TEST_F(SimplifyTest, ChainOfMatchesOnANestedConstructorWalksEachFieldOnce) {
  std::vector<int64_t> visits;
  for (int n : {500, 2000}) {
    CoreTerm box = num(1);
    for (int i = 0; i < n; ++i) box = con("Box", {box});
    CoreTerm t = box;
    for (int i = 1; i <= n; ++i) {
      const std::string f = "f" + std::to_string(i);
      t = case_(t, {arm(pcon("Box", {pvar(f.c_str())}), var(f.c_str()))});
    }
    Tables tables;
    CoreTerm out;
    Big_stack::run([&] {
      out = tables.run(t);
      return 0;
    });
    EXPECT_EQ(dump(out), "(IntLit 1)");
    visits.push_back(JS::last_run().visits);
  }
  // four times the chain, at most about four times the walk (a quadratic walk: sixteen)
  EXPECT_LT(visits[1], 5 * visits[0]) << visits[0] << " then " << visits[1];
}

// A node found unchanged carries the mark of that walk. `(force g) x` under `let x = a + 1`
// is walked again once x is replaced; a later run whose tables give g a definition must not
// trust the mark an earlier run left on `force g`, and must inline g there as it does in a
// term never walked. Runs that start once the clock of the marks nears the node word's
// limit (here: all but the first) keep their marks in a table, with the same results.
TEST_F(SimplifyTest, MarksOfEarlierRunsAndPastTheMarkLimit) {
  auto forced_call = [] { return let("x", add(var("a"), num(1)), app(force(var("g")), var("x"))); };
  auto tiny_chain = [] {
    CoreTerm chain = var("z");
    for (int i = 300; i >= 1; --i) {
      std::string y = "y" + std::to_string(i);
      chain = app(lam(y.c_str(), add(num(1), var(y.c_str()))), chain);
    }
    return chain;
  };
  auto large_chain = [] {  // a region: one pending substitution (and mark) per let
    CoreTerm chain = var("x300");
    for (int i = 300; i >= 1; --i)
      chain = let(("x" + std::to_string(i)).c_str(), add(var(("x" + std::to_string(i - 1)).c_str()), num(i)), chain);
    return chain;
  };
  Tables plain, with_g;
  JS::replace(with_g.defs, Sym("g"), lam("v", con("K", {var("v")})));
  using Result = std::pair<std::string, int64_t>;
  auto run = [](Tables& t, const CoreTerm& in) {
    Unique_binders::begin_unit();
    std::string text = dump(t.run(in));
    return Result{text, JS::last_run().ticks};
  };
  auto all_runs = [&] {
    std::vector<Result> out;
    CoreTerm lets = large_chain();
    out.push_back(run(plain, lets));
    out.push_back(run(plain, lets));
    CoreTerm once = forced_call();
    out.push_back(run(plain, once));
    out.push_back(run(with_g, once));
    out.push_back(run(with_g, forced_call()));
    CoreTerm chain = tiny_chain();
    out.push_back(run(plain, chain));
    out.push_back(run(plain, chain));
    return out;
  };
  std::vector<Result> before;
  Big_stack::run([&] {
    before = all_runs();
    return 0;
  });
  EXPECT_EQ(before[0], before[1]);
  EXPECT_NE(before[3].first, before[2].first);
  EXPECT_EQ(before[3], before[4]);
  EXPECT_EQ(before[5], before[6]);
  JS::advance_mark_clock_for_tests((uint64_t(1) << 30) - 100);
  std::vector<Result> after;
  Big_stack::run([&] {
    after = all_runs();
    return 0;
  });
  EXPECT_EQ(after, before);
}

TEST_F(SimplifyTest, DelayCopiedPerBranchWithFreshBinders) {
  Tables t;
  CoreTerm rhs = delay(app(var("h"), lam("z", app(var("g"), var("z")))));
  CoreTerm body = case_(var("c"), {arm(pcon("A"), force(var("d"))), arm(pwild(), force(var("d")))});
  std::string text = dump(t.run(let("d", rhs, body)));
  EXPECT_NE(text.find("z$u1"), std::string::npos) << text;
  EXPECT_NE(text.find("z$u2"), std::string::npos) << text;
}

TEST_F(SimplifyTest, DictionaryFields) {
  Tables t;
  JS::replace(t.dict_vars, Sym("d"), con("$MkDict_Eq", {var("e"), var("eqInt")}));
  JS::replace(t.fields, DictField{Sym("d"), 1}, Sym("eqInt"));
  CoreTerm sel = case_(var("d"), {arm(pcon("$MkDict_Eq", {pwild(), pvar("m")}), app(var("m"), num(1)))});
  EXPECT_EQ(dump(t.run(sel)), "(App (Var eqInt) (IntLit 1))");
}

TEST_F(SimplifyTest, BudgetAndSettings) {
  EXPECT_EQ(JS::tick_base(), 200000);
  setenv("ZORV_SIMPLIFY_TICK_BASE", "0", 1);
  EXPECT_EQ(JS::tick_base(), 1);
  setenv("ZORV_SIMPLIFY_TICK_BASE", "-4", 1);
  EXPECT_EQ(JS::tick_base(), 1);
  setenv("ZORV_SIMPLIFY_TICK_BASE", "abc", 1);
  EXPECT_EQ(JS::tick_base(), 200000);
  setenv("ZORV_SIMPLIFY_TICK_BASE", "10", 1);
  setenv("ZORV_SIMPLIFY_TICK_FACTOR", "2", 1);
  // f = \y -> f y, inlined without end: the rewrites run out in the first pass, whose
  // input stands.
  Tables t;
  JS::replace(t.defs, Sym("f"), lam("y", app(var("f"), var("y"))));
  CoreTerm term = app(var("f"), num(1));  // size 3: budget 10 + 2 * 3 = 16
  EXPECT_EQ(dump(t.run(term)), "(App (Var f) (IntLit 1))");
  const JS::LastRun last = JS::last_run();
  EXPECT_TRUE(last.budget_reached);
  EXPECT_EQ(last.ticks, 17);
  EXPECT_EQ(last.size, 3);
  EXPECT_EQ(last.passes, 0);
}

// Past the base, the input is counted only as far as the ticks need; the budget that runs
// out is still the one of its whole size.
TEST_F(SimplifyTest, BudgetOfALargeTermCountsItWhole) {
  setenv("ZORV_SIMPLIFY_TICK_BASE", "10", 1);
  setenv("ZORV_SIMPLIFY_TICK_FACTOR", "1", 1);
  Tables t;
  JS::replace(t.defs, Sym("f"), lam("y", app(var("f"), var("y"))));
  std::vector<CoreTerm> args(10000, num(0));
  args.push_back(app(var("f"), num(1)));
  CoreTerm term = Core::mk(Kind::Con{Sym("Big"), std::move(args)});  // 1 + 10000 + 3 nodes
  EXPECT_EQ(JS::size_up_to(term, 4096), 4096);
  EXPECT_EQ(JS::size_up_to(term, 20000), 10004);
  EXPECT_EQ(JS::size(term), 10004);
  (void)t.run(term);
  EXPECT_TRUE(JS::last_run().budget_reached);
  EXPECT_EQ(JS::last_run().ticks, 10015);
  EXPECT_EQ(JS::last_run().size, 10004);
}

// A chain of wrappers (f0 x = x, fi x = f(i-1) x) called once per link: unfolding each
// call down the whole chain costs n^2/2 rewrites and runs out of budget; past a fixed
// number of rewrites, each entry is simplified once and copied as simplified.
TEST_F(SimplifyTest, ChainOfWrappersCalledAtEveryLinkStaysLinear) {
  for (int n : {10, 1000, 4000}) {
    SCOPED_TRACE(n);
    Unique_binders::begin_unit();
    Tables t;
    JS::replace(t.defs, Sym("f0"), lam("x", var("x")));
    std::vector<CoreTerm> calls, ones;
    for (int i = 0; i < n; ++i) {
      const std::string f = "f" + std::to_string(i);
      if (i > 0) JS::replace(t.defs, Sym(f), lam("x", app(var(("f" + std::to_string(i - 1)).c_str()), var("x"))));
      calls.push_back(app(var(f.c_str()), num(1)));
      ones.push_back(num(1));
    }
    CoreTerm out = t.run(Core::mk(Kind::Con{Sym("Calls"), std::move(calls)}));
    EXPECT_EQ(dump(out), dump(Core::mk(Kind::Con{Sym("Calls"), std::move(ones)})));
    EXPECT_LT(JS::last_run().ticks, 20000 + 10 * n);
  }
}

TEST_F(SimplifyTest, MidDumpPrunesThenSimplifies) {
  CoreTerm program = lettop({group(false, {binding("dead", num(1))}), group(false, {binding("id", lam("x", var("x")))})},
                            app(var("id"), num(5)));
  EXPECT_EQ(mid_dump::simplified(program),
            "TICKS 0 SIZE 6\n(LetTop [(nonrec [(id #none (Lam x #none (Var x)))])] (App (Var id) (IntLit 5)))\n");
}

TEST_F(SimplifyTest, DeepInputFailsCleanly) {
  int status = Big_stack::run(
      [] {
        Tables t;
        try {
          t.run(let_chain(200000));
          return 1;
        } catch (const Core_too_deep&) {
        }
        return 0;
      },
      size_t(4) << 20);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zorv
