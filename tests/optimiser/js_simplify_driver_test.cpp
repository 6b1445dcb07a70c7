// The optimisation driver and native boolean lowering, on hand-built typed Core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/core_dump.h"
#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"
#include "optimiser/opt_builders.h"

namespace zorv {
namespace driver_test {

using namespace opt_test;
namespace JS = Js_simplify;

std::string dump(const CoreTerm& t) { return Core_dump::dump(t, {false, 100000}); }

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZORV_SIMPLIFY_TICK_BASE");
    unsetenv("ZORV_SIMPLIFY_TICK_FACTOR");
    unsetenv("ZORV_NO_NATIVE_BOOL");
  }
  void TearDown() override { SetUp(); }
};

// A program of non-recursive top-level groups, one binding each, around `body`.
CoreTerm top(std::vector<CoreBinding> bs, CoreTerm body) {
  std::vector<BindingGroup> gs;
  for (auto& b : bs) gs.push_back(group(false, {std::move(b)}));
  return lettop(std::move(gs), std::move(body));
}

// \x. Delay (... (Delay y)): a lambda of exactly n nodes (n >= 2).
CoreTerm lam_of_size(int n) {
  CoreTerm body = var("y");
  for (int i = 2; i < n; ++i) body = delay(body);
  return lam("x", body);
}

struct Layer_run {
  CoreTerm out;
  JS::LayerState state;
  bool inlinable(const char* written) const {
    std::optional<Sym> u = state.resolve(Sym(written));
    return u && JS::mem(*state.inline_table, *u);
  }
};

Layer_run run(const CoreTerm& program, JS::Optimize_options o = {}, const std::optional<JS::LayerState>& prev = {}) {
  auto [out, st] = JS::optimize_layer(prev, program, o);
  return Layer_run{out, std::move(st)};
}

TEST_F(DriverTest, CandidatesAndCycles) {
  // f and g call each other; h only calls f; s calls itself.
  CoreTerm p = lettop({group(true, {binding("f", lam("x", app(var("g"), var("x")))),
                                     binding("g", lam("x", app(var("f"), var("x")))),
                                     binding("h", lam("x", app(var("f"), var("x")))),
                                     binding("s", lam("x", app(var("s"), var("x")))), binding("k", num(7))})},
                      app(var("h"), var("k")));
  Layer_run r = run(p);
  EXPECT_FALSE(r.inlinable("f"));
  EXPECT_FALSE(r.inlinable("g"));
  EXPECT_TRUE(r.inlinable("h"));
  EXPECT_FALSE(r.inlinable("s"));
  EXPECT_TRUE(r.inlinable("k"));
}

TEST_F(DriverTest, CycleThroughDictionarySelectors) {
  // f mentions d; d's first selector calls f.
  CoreTerm p = lettop({group(true, {binding("d", con("$MkDict_C", {lam("y", app(var("f"), var("y"))), num(1)})),
                                     binding("f", lam("x", app(var("d"), var("x"))))})},
                      var("f"));
  Layer_run r = run(p);
  EXPECT_FALSE(r.inlinable("f"));
  Sym d = *r.state.resolve(Sym("d"));
  std::optional<std::vector<Sym>> sels = JS::find_opt(*r.state.dict_selectors, d);
  ASSERT_TRUE(sels && sels->size() == 2);
  EXPECT_FALSE(JS::mem(*r.state.inline_table, sels->back())) << sels->back();   // field 0: calls f
  EXPECT_TRUE(JS::mem(*r.state.inline_table, sels->front())) << sels->front();  // field 1: a literal
}

// An optimised program starts with the letrec of its selectors, whose fields name bindings
// further down: optimising it again (as the back ends do after recursive specialisation)
// renames those names with their bindings, so that the program stays closed.
TEST_F(DriverTest, OptimisingAgainKeepsSelectorsBoundToTheirFields) {
  CoreTerm p = lettop({group(true, {binding("f", lam("x", app(var("f"), var("x"))))}),
                       group(false, {binding("d", con("$MkDict_C", {lam("y", app(var("f"), var("y"))), num(1)}))})},
                      app(var("d"), num(1)));
  // every name left free is bound along the spine (the back ends read it as one scope)
  auto closed = [](const CoreTerm& t) {
    const std::vector<Sym> spine = JS::spine_binders({}, t);
    for (Sym n : JS::fv(t))
      if (std::find(spine.begin(), spine.end(), n) == spine.end()) return false;
    return true;
  };
  const CoreTerm once = JS::optimize(p);
  ASSERT_TRUE(std::holds_alternative<Kind::LetRec>(once->kind)) << dump(once);
  EXPECT_TRUE(closed(once)) << dump(once);
  const CoreTerm twice = JS::optimize(once);
  EXPECT_TRUE(closed(twice)) << dump(twice);
}

TEST_F(DriverTest, SizeLimitsAtBalanced) {
  CoreTerm p = top({binding("a12", lam_of_size(12)), binding("a13", lam_of_size(13)),
                    binding("d", con("$MkDict_C", {lam_of_size(60), lam_of_size(61)}))},
                   num(0));
  Layer_run r = run(p);
  EXPECT_TRUE(r.inlinable("a12"));
  EXPECT_FALSE(r.inlinable("a13"));
  Sym d = *r.state.resolve(Sym("d"));
  std::optional<Sym> s60 = JS::find_opt(*r.state.selector_table, DictField{d, 0});
  std::optional<Sym> s61 = JS::find_opt(*r.state.selector_table, DictField{d, 1});
  ASSERT_TRUE(s60 && s61);
  EXPECT_TRUE(JS::mem(*r.state.inline_table, *s60));
  EXPECT_FALSE(JS::mem(*r.state.inline_table, *s61));
}

TEST_F(DriverTest, NoSelectorsWithoutDictionarySpecialisation) {
  CoreTerm p = top({binding("d", con("$MkDict_C", {lam_of_size(20)})), binding("e", con("$MkDict_E"))},
                   app(var("d"), num(1)));
  Layer_run r = run(p, {false, Opt_level::params(Opt_level::balanced)});
  EXPECT_TRUE(r.state.selector_table->own.empty());
  EXPECT_EQ(dump(r.out).find("_sel"), std::string::npos) << dump(r.out);
  EXPECT_EQ(dump(r.out).find("LetRec"), std::string::npos) << dump(r.out);
  // With specialisation on, a record without fields still yields no selector.
  Layer_run on = run(p);
  EXPECT_NE(dump(on.out).find("d$u1_sel0"), std::string::npos) << dump(on.out);
  EXPECT_FALSE(JS::find_opt(*on.state.dict_selectors, *on.state.resolve(Sym("e"))));
}

TEST_F(DriverTest, LaterLayerSpecialisesOnlyNewDictionaries) {
  Layer_run first = run(top({binding("d", con("$MkDict_C", {lam_of_size(20), num(2)}))}, num(0)));
  Sym d = *first.state.resolve(Sym("d"));
  ASSERT_TRUE(JS::find_opt(*first.state.dict_selectors, d));
  int64_t counter = first.state.counter;
  Layer_run second = run(top({binding("e", con("$MkDict_E", {num(3)}))}, app(var("d"), var("e"))), {}, first.state);
  // The earlier dictionary: found through the parent, nothing new of its own.
  EXPECT_FALSE(second.state.dict_selectors->own.contains(d));
  EXPECT_EQ(JS::find_opt(*second.state.dict_selectors, d)->size(), 2u);
  Sym e = *second.state.resolve(Sym("e"));
  EXPECT_TRUE(second.state.dict_selectors->own.contains(e));
  EXPECT_GT(second.state.counter, counter);
  // The later layer's free reference to d resolves to the earlier unique name.
  EXPECT_EQ(*second.state.resolve(Sym("d")), d);
}

TEST_F(DriverTest, LaterLayerCyclesReachEarlierEntries) {
  // The later layer's candidates mention the earlier layer's inline entries (h, and d's
  // selectors through d): those are followed, and only the later cycle f <-> g is dropped.
  Layer_run first = run(top({binding("h", lam("x", var("x"))),
                             binding("d", con("$MkDict_C", {lam("y", app(var("h"), var("y"))), num(2)}))},
                            num(0)));
  ASSERT_TRUE(first.inlinable("h"));
  CoreTerm p = lettop({group(true, {binding("f", lam("x", app(var("h"), app(var("g"), var("x"))))),
                                     binding("g", lam("x", app(var("f"), var("x")))),
                                     binding("k", lam("x", app(var("d"), app(var("h"), var("x")))))})},
                      app(var("k"), num(1)));
  Layer_run second = run(p, {}, first.state);
  EXPECT_FALSE(second.inlinable("f"));
  EXPECT_FALSE(second.inlinable("g"));
  EXPECT_TRUE(second.inlinable("k"));
  EXPECT_TRUE(second.inlinable("h"));
}

TEST_F(DriverTest, RunsNameFreshBindingsAlike) {
  CoreTerm p = top({binding("d", con("$MkDict_C", {lam("x", app(var("x"), var("q"))), num(2)})),
                    binding("f", lam("z", app(var("d"), var("z"))))},
                   app(var("f"), num(1)));
  Unique_binders::set_counter(41);
  std::string a = dump(JS::optimize(p));
  std::string b = dump(JS::optimize(p));
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("$u1"), std::string::npos) << a;
}

TEST_F(DriverTest, SettleRestoresConstructorsInTurn) {
  Layer_run r = run(top({binding("f", lam("x", var("x")))}, num(0)));
  Sym f = *r.state.resolve(Sym("f"));
  // g becomes a constructor of literals once f is inlined; c only once g is; w never, and
  // each of its tests draws a fresh name (k's binder). A test whose looked-up names are
  // unchanged is not run again, so the fresh-name counter must move on as if it were: the
  // tick report runs every test, and both ways must agree.
  struct Outcome {
    int64_t drawn;
    std::vector<Sym> left;
    bool g, c, w;
  };
  std::vector<Outcome> outcomes;
  for (bool every_test : {false, true}) {
    JS::InlineDefs inl = JS::create<Sym, CoreTerm>(r.state.inline_table, 16);
    JS::replace(inl, Sym("k"), lam("y", app(var("u"), var("y"))));
    JS::InlineDefs dicts;
    JS::DictFields sels;
    JS::NameTable lams;
    JS::Candidate_tables tables{inl, dicts, sels, lams, 12};
    std::vector<JS::Pending_con> pending{
        {Sym("c"), con("Box", {case_(var("g"), {arm(pcon("Pair", {pvar("a"), pwild()}), var("a"))})})},
        {Sym("w"), con("W", {app(var("k"), num(1))})},
        {Sym("g"), con("Pair", {app(var(f.c_str()), num(2)), num(3)})}};
    const bool report = JS::state().tick_report;
    JS::state().tick_report = every_test;
    testing::internal::CaptureStderr();
    const int64_t before = Unique_binders::counter();
    JS::settle(tables, pending);
    const int64_t drawn = Unique_binders::counter() - before;
    std::string lines = testing::internal::GetCapturedStderr();
    JS::state().tick_report = report;
    if (every_test) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3 + 2 + 1) << lines;
    }
    std::vector<Sym> left;
    for (const auto& p : pending) left.push_back(p.name);
    outcomes.push_back({drawn, left, JS::mem(inl, Sym("g")), JS::mem(inl, Sym("c")), JS::mem(inl, Sym("w"))});
  }
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.g && o.c && !o.w);
    EXPECT_EQ(o.left, std::vector<Sym>{Sym("w")});
  }
  EXPECT_EQ(outcomes[0].drawn, outcomes[1].drawn);
  EXPECT_GE(outcomes[0].drawn, 3);  // w's name in each of the three rounds
}

// Rewrites that run out end the simplification, not the compilation: the program comes back
// less simplified but whole, and with the default budget the same program is simplified fully.
TEST_F(DriverTest, BudgetWithTinyTickSettingsKeepsTheProgram) {
  // f x := x applied 30 times: every call costs an inline and a reduction.
  CoreTerm body = num(0);
  for (int i = 0; i < 30; ++i) body = app(var("f"), body);
  CoreTerm p = top({binding("f", lam("x", var("x")))}, body);
  setenv("ZORV_SIMPLIFY_TICK_BASE", "1", 1);
  setenv("ZORV_SIMPLIFY_TICK_FACTOR", "1", 1);
  const std::string tiny = dump(JS::optimize(p));
  EXPECT_TRUE(JS::last_run().budget_reached);
  EXPECT_NE(tiny.find("(App (Var f$u1) (IntLit 0))"), std::string::npos) << tiny;
  setenv("ZORV_SIMPLIFY_TICK_BASE", "x1", 1);  // not an integer: the default
  const std::string full = dump(JS::optimize(p));
  EXPECT_FALSE(JS::last_run().budget_reached);
  EXPECT_EQ(full.find("(App (Var f"), std::string::npos) << full;
}

// ---- native boolean lowering ----------------------------------------------------------------

CoreTerm force_var(const char* x) { return force(var(x)); }
CoreTerm tuple(std::vector<CoreTerm> xs) { return con("(,)", std::move(xs)); }
CorePattern ptuple(std::vector<CorePattern> ps) { return pcon("(,)", std::move(ps)); }

CoreTerm and_def() {
  return lam("a", lam("b", case_(tuple({var("a"), var("b")}),
                                {arm(ptuple({pcon("True"), pvar("y")}), force_var("y")),
                                 arm(ptuple({pcon("False"), pwild()}), con("False"))})));
}
CoreTerm or_def() {
  // The False row first: still canonical.
  return lam("a", lam("b", case_(tuple({var("a"), var("b")}),
                                {arm(ptuple({pcon("False"), pvar("y")}), force_var("y")),
                                 arm(ptuple({pcon("True"), pwild()}), con("True"))})));
}
CoreTerm ite_def() {
  return lam("c", lam("t", lam("e", case_(tuple({var("c"), var("t"), var("e")}),
                                         {arm(ptuple({pcon("True"), pvar("x"), pwild()}), force_var("x")),
                                          arm(ptuple({pcon("False"), pwild(), pvar("z")}), force_var("z"))}))));
}

CoreTerm call2(const char* f, CoreTerm a, CoreTerm b) { return app(app(var(f), std::move(a)), std::move(b)); }

struct Lowered {
  std::string text;
  JS::BoolExports exports;
};
Lowered lower(std::vector<CoreBinding> defs, CoreTerm body, const JS::BoolExports& prior = {}) {
  auto [t, ex] = JS::lower_shortcircuit_from(prior, top(std::move(defs), std::move(body)));
  return {dump(std::get<Kind::LetTop>(t->kind).body), ex};
}

TEST_F(DriverTest, LowersCanonicalOperators) {
  auto defs = [] {
    return std::vector<CoreBinding>{binding("&&", and_def()), binding("||", or_def()),
                                    binding("ifThenElse", ite_def()), binding("Prelude.&&", var("&&"))};
  };
  Lowered l = lower(defs(), tuple({call2("&&", var("p"), delay(var("q"))), call2("||", var("p"), delay(var("q"))),
                                   app(call2("ifThenElse", var("p"), delay(num(1))), delay(num(2))),
                                   call2("Prelude.&&", var("p"), delay(var("q")))}));
  EXPECT_EQ(l.text,
            "(Con \"(,)\" (Case (Var p) [((PCon True) (Var q)) ((PCon False) (Con False))] generated) "
            "(Case (Var p) [((PCon True) (Con True)) ((PCon False) (Var q))] generated) "
            "(Case (Var p) [((PCon True) (IntLit 1)) ((PCon False) (IntLit 2))] generated) "
            "(Case (Var p) [((PCon True) (Var q)) ((PCon False) (Con False))] generated))")
      << l.text;
  ASSERT_EQ(l.exports.size(), 4u);
  EXPECT_EQ(l.exports[0].first, Sym("&&"));  // byte order
  for (const auto& [n, c] : l.exports) EXPECT_EQ(c, JS::BoolCanon::Canonical) << n;

  // A partial application stays; ZORV_NO_NATIVE_BOOL=1 keeps && and || but not ifThenElse.
  setenv("ZORV_NO_NATIVE_BOOL", "1", 1);
  Lowered off = lower(defs(), tuple({call2("&&", var("p"), delay(var("q"))),
                                     app(call2("ifThenElse", var("p"), delay(num(1))), delay(num(2))),
                                     app(var("&&"), var("p"))}));
  EXPECT_EQ(off.text.find("(Case (Var p) [(PCon True []) (Var q)"), std::string::npos) << off.text;
  EXPECT_NE(off.text.find("(IntLit 1)"), std::string::npos);
  EXPECT_NE(off.text.find("Case"), std::string::npos);
  setenv("ZORV_NO_NATIVE_BOOL", "true", 1);
  EXPECT_NE(lower(defs(), call2("&&", var("p"), delay(var("q")))).text.find("Case"), std::string::npos);
}

TEST_F(DriverTest, NonCanonicalOrRebound) {
  // && returning y itself instead of forcing it.
  CoreTerm bad = lam("a", lam("b", case_(tuple({var("a"), var("b")}),
                                        {arm(ptuple({pcon("True"), pvar("y")}), var("y")),
                                         arm(ptuple({pcon("False"), pwild()}), con("False"))})));
  EXPECT_EQ(lower({binding("&&", bad)}, call2("&&", var("p"), delay(var("q")))).text.find("Case"), std::string::npos);
  // Bound twice: opaque from the second binding on.
  Lowered twice = lower({binding("&&", and_def()), binding("&&", and_def())}, call2("&&", var("p"), delay(var("q"))));
  EXPECT_EQ(twice.text.find("Case"), std::string::npos) << twice.text;
  EXPECT_EQ(twice.exports[0].second, JS::BoolCanon::Opaque);
  // A lambda parameter named ifThenElse hides the canonical one in its body only.
  Lowered param = lower({binding("ifThenElse", ite_def())},
                        tuple({lam("ifThenElse", app(call2("ifThenElse", var("p"), delay(num(1))), delay(num(2)))),
                               app(call2("ifThenElse", var("p"), delay(num(1))), delay(num(2)))}));
  EXPECT_EQ(param.text.find("Case"), param.text.rfind("Case")) << param.text;
  EXPECT_NE(param.text.find("(Lam ifThenElse #none (App"), std::string::npos) << param.text;
  // A later layer knows && from its prior pairs, until it binds && again.
  JS::BoolExports prior{{Sym("&&"), JS::BoolCanon::Canonical}};
  EXPECT_NE(lower({}, call2("&&", var("p"), delay(var("q"))), prior).text.find("Case"), std::string::npos);
  EXPECT_EQ(lower({binding("&&", and_def())}, call2("&&", var("p"), delay(var("q"))), prior).text.find("Case"),
            std::string::npos);
  // Known references are gone after typing.
  EXPECT_THROW((void)JS::lower_shortcircuit(Core::mk(Kind::Known{Known_names::op_and})), InternalError);
}

TEST_F(DriverTest, RatToDouble) {
  auto rat = [](CoreTerm a, CoreTerm b) {
    std::string text = dump(JS::lower_shortcircuit(prim(Prim::Op::ratToDouble, {std::move(a), std::move(b)})));
    return text;
  };
  auto big = [](const std::string& dec) { return Core::mk(Kind::IntLit{*Big_int::parse(dec)}); };
  struct Case {
    CoreTerm num, den;
    double want;
  };
  std::vector<Case> cases{
      {num(2), num(3), 2.0 / 3.0},
      {big("9007199254740995"), num(1), 9007199254740996.0},  // 2^53 + 3: the tie goes to even
      {num(1), num(3), 1.0 / 3.0},
      {num(-7), num(2), -3.5},
      {num(1), num(0), INFINITY},
      {num(-1), num(0), -INFINITY},
      {num(1), big("1" + std::string(320, '0')), 1e-320},  // below the smallest normal
  };
  for (const Case& c : cases) {
    std::optional<Big_int> n = JS::eval_int(c.num), d = JS::eval_int(c.den);
    EXPECT_EQ(JS::rat_to_double(*n, *d), c.want) << n->decimal() << "/" << d->decimal();
  }
  EXPECT_TRUE(std::isnan(JS::rat_to_double(Big_int(0), Big_int(0))));
  EXPECT_EQ(rat(num(1), prim(Prim::Op::toInt, {delay(num(2))})), "(DoubleLit 0.5)");
  EXPECT_EQ(rat(var("v"), num(3)), "(Prim ratToDouble (Var v) (IntLit 3))");
}

}  // namespace driver_test
}  // namespace zorv
