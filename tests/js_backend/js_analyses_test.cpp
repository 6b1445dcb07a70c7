// The generator's analyses on small hand-built Core programs: by-need cells of recursive
// groups, WHNF facts and force elision, tail targets, the pruning loop, and the list cells
// built into dead cells of owned lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "errors/catalog.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_builders.h"

namespace zorv {
namespace {

namespace JB = Js_backend;

using namespace js_test;


class JsAnalyses : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZORV_JS_NO_FORCE_ELIDE");
    unsetenv("ZORV_JS_NO_VAR_FORCE_ELIDE");
    JB::reset_for_tests();
  }
  void TearDown() override {
    unsetenv("ZORV_JS_NO_FORCE_ELIDE");
    unsetenv("ZORV_JS_NO_VAR_FORCE_ELIDE");
    JB::state().chain = {};
    JB::reset_for_tests();
  }
  // The arity table, the by-need classification and the WHNF facts, without the passes.
  void analyse_raw(const CoreTerm& p) {
    Js_runtime::read_switches();
    JB::reg(p);
    JB::scan_bn(p);
    Js_runtime::collect_whnf(false, p);
  }
  bool by_need(const char* x) { return JB::state().tables.by_need.count(Sym(x)) > 0; }
};

TEST_F(JsAnalyses, ByNeedCellsOfARecursiveGroup) {
  CoreTerm annot_hole = Core::mk(Kind::Annot{hole(), Core::ty_int()});
  CoreTerm p = letrec(
      {
          {"cyc", con("::", {lit(1), var("cyc")})},  // a value cycle
          {"fwd", add(var("later"), lit(1))},        // reads a member defined after it
          {"later", lit(2)},                          // total
          {"back", add(var("later"), lit(3))},        // reads only earlier members
          {"gap", annot_hole},                        // a hole, annotated
          {"just", con("Just", {lit(4)})},            // a constructor of literals
          {"fn", lam("y", add(var("y"), var("last")))},  // a function reading a later member
          {"wanted", app(var("fn"), {lit(5)})},       // not total, demanded by the scope
          {"idle", app(var("fn"), {lit(6)})},         // not total, not demanded
          {"last", lit(7)},
      },
      var("wanted"));
  analyse_raw(p);
  struct Case {
    const char* name;
    bool want;
  } cases[] = {{"cyc", true},   {"fwd", true},   {"later", false}, {"back", false}, {"gap", true},
               {"just", false}, {"fn", false},   {"wanted", false}, {"idle", true}, {"last", false}};
  for (const Case& c : cases) EXPECT_EQ(by_need(c.name), c.want) << c.name;
  EXPECT_EQ(JB::state().tables.arity.at(Sym("fn")), 1);
}

TEST_F(JsAnalyses, ForcesAreElidedOnlyWhereEveryBindingIsAValue) {
  // let v = 1 in v + 1; a lambda parameter; a name bound to a value and elsewhere to a call;
  // a by-need value whose right-hand side is a constructor; a do-bound variable; a case arm's
  // variable inside a constructor (a field, built evaluated) and one bound to the subject.
  CoreTerm do_block = Core::mk(Kind::Do{{Stmt::Bind{Core::mk_pat(Pat::Var{Core::written(Sym("got"))}), var("io")},
                                         Stmt::Line{var("got")}}});
  CoreTerm arms = cases(var("param"), {{pcon("Just", {pvar("inner")}), var("inner")}, {pvar("whole"), var("whole")}});
  CoreTerm p = letrec({{"cell", con("Just", {var("cell")})}, {"f", lam("param", arms)}},
                      let("v", lit(1),
                          let("twice", lit(2),
                              let("twice", app(var("f"), {lit(3)}),
                                  con("T", {add(var("v"), lit(1)), var("twice"), var("cell"), do_block})))));
  auto tr = [](const CoreTerm& t) -> std::string {
    if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return JB::jsname(v->name.view());
    return "E";
  };
  struct Case {
    const char* env;  // switch set to "1", or none
    std::vector<std::pair<CoreTerm, std::string>> want;
  } cases[] = {
      {nullptr,
       {{var("v"), "$v"}, {var("param"), "RT.f($param)"}, {var("twice"), "RT.f($twice)"},
        {var("cell"), "RT.f($cell)"}, {var("got"), "$got"}, {var("inner"), "$inner"}, {var("whole"), "RT.f($whole)"},
        {lit(1), "E"}}},
      {"ZORV_JS_NO_VAR_FORCE_ELIDE",
       {{var("v"), "RT.f($v)"}, {var("got"), "RT.f($got)"}, {var("inner"), "RT.f($inner)"}, {lit(1), "E"}}},
      {"ZORV_JS_NO_FORCE_ELIDE", {{var("v"), "RT.f($v)"}, {lit(1), "RT.f(E)"}, {con("X", {}), "RT.f(E)"}}},
  };
  for (const Case& c : cases) {
    if (c.env) setenv(c.env, "1", 1);
    JB::reset_for_tests();
    analyse_raw(p);
    for (const auto& [t, want] : c.want) EXPECT_EQ(Js_runtime::jsforce(tr, t), want) << (c.env ? c.env : "-");
    if (c.env) unsetenv(c.env);
  }
  setenv("ZORV_JS_NO_FORCE_ELIDE", "true", 1);
  Js_runtime::read_switches();
  EXPECT_FALSE(JB::state().force_elide);
}

TEST_F(JsAnalyses, TailTargetsAndGroups) {
  // f and g call each other in tail position through a case and a let; h calls them only
  // as arguments; k's tail call gives the wrong number of arguments; an applied lambda is
  // no target.
  CoreTerm case_ = Core::mk(Kind::Case{var("n"),
                                       {{Core::mk_pat(Pat::Wild{}), let("z", lit(0), app(var("g"), {var("z")}))},
                                        {Core::mk_pat(Pat::Wild{}), app(lam("q", var("q")), {lit(1)})}},
                                       Case_origin::Kind{}});
  std::vector<std::pair<Sym, CoreTerm>> list = {
      {Sym("f"), lam("n", case_)},
      {Sym("g"), lam("m", app(var("f"), {var("m")}))},
      {Sym("h"), lam("a", app(var("k"), {app(var("f"), {var("a")})}))},
      {Sym("k"), lam("b", lam("c", app(var("h"), {var("b"), var("c")})))},
      {Sym("v"), app(var("f"), {lit(1)})},
  };
  auto targets = JB::tail_targets(JB::fn_body(list[0].second));
  ASSERT_EQ(targets.size(), 1u);  // the applied lambda gives none
  EXPECT_EQ(targets[0], std::make_pair(Sym("g"), 1));
  JB::compute_sccs(list);
  const auto& groups = JB::state().tables.groups;
  ASSERT_TRUE(groups.count(Sym("f")) && groups.count(Sym("g")));
  EXPECT_EQ(groups.at(Sym("f")), groups.at(Sym("g")));
  EXPECT_FALSE(groups.count(Sym("h")) || groups.count(Sym("k")) || groups.count(Sym("v")));
  // A local pair inside a body gets a number of its own.
  CoreTerm local = letrec({{"p", lam("x", app(var("r"), {var("x")}))}, {"r", lam("y", app(var("p"), {var("y")}))}},
                          lit(0));
  JB::scan_sccs_local(lam("w", local));
  ASSERT_TRUE(groups.count(Sym("p")));
  EXPECT_EQ(groups.at(Sym("p")), groups.at(Sym("r")));
  EXPECT_NE(groups.at(Sym("p")), groups.at(Sym("f")));
}

TEST_F(JsAnalyses, PruningKeepsWhatMainReachesAndWidensAfterTheChain) {
  // unused reads helper, nothing reads unused; dead sits alone in a LetTop of its own.
  BindingGroup top{true,
                   {{Sym("helper"), std::nullopt, lam("x", var("x"))},
                    {Sym("unused"), std::nullopt, lam("y", app(var("helper"), {var("y")}))},
                    {Sym("kept"), std::nullopt, lam("z", var("z"))}}};
  BindingGroup dead{false, {{Sym("dead"), std::nullopt, lit(9)}}};
  CoreTerm main = app(var("kept"), {lit(1)});
  CoreTerm inner = Core::mk(Kind::LetTop{{dead}, main});
  CoreTerm p = Core::mk(Kind::LetTop{{top}, inner});
  JB::spine_collect(p);
  CoreTerm pruned = JB::prune(p, {Sym("kept")});
  const auto& outer = std::get<Kind::LetTop>(pruned->kind);
  ASSERT_EQ(outer.groups.size(), 1u);
  EXPECT_EQ(outer.groups[0].bindings.size(), 1u);
  const auto* empty = std::get_if<Kind::LetTop>(&outer.body->kind);
  ASSERT_TRUE(empty);  // kept, with no group left
  EXPECT_TRUE(empty->groups.empty());
  // A pass of the chain that starts using a pruned binding brings it back on a second run.
  JB::state().chain.spec_recursive = [](const std::function<CoreTerm(const CoreTerm&)>&, const CoreTerm& q) {
    auto [list, m] = JB::collect(q);
    (void)list;
    return Core::mk(Kind::LetTop{{}, con("Pair", {m, var("helper")})});
  };
  auto [out, runs] = JB::pruned_passes(p);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(JB::free(out).count(Sym("helper")));
}

// `bump` builds each cell of its result into the cell it matched when every call gives it a
// list nothing else reaches; one call that passes a list still reached from elsewhere keeps
// every cell of it.
TEST_F(JsAnalyses, CellsAreBuiltIntoMatchedCellsOnlyWhereNothingElseReachesThem) {
  auto list = [](std::vector<int> xs) {
    CoreTerm l = con("Nil", {});
    for (size_t i = xs.size(); i-- > 0;) l = con("::", {lit(xs[i]), l});
    return l;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, CoreTerm>> more;
    CoreTerm main;
    bool reused;
  } table[] = {
      {"a fresh list", {}, app(var("bump"), {list({1, 2})}), true},
      {"a fresh list through a function whose returns are all fresh",
       {{"fresh", lam("n", cases(var("n"), {{pint(0), con("Nil", {})},
                                            {pwild(), con("::", {var("n"), app(var("fresh"), {sub1(var("n"))})})}}))}},
       app(var("bump"), {app(var("fresh"), {lit(3)})}), true},
      {"a name read twice", {}, let("ys", list({1}), con("Pair", {app(var("bump"), {var("ys")}), var("ys")})), false},
      {"a top-level list", {{"top", list({1, 2})}}, app(var("bump"), {var("top")}), false},
      {"the function as a value", {}, con("Pair", {var("bump"), app(var("bump"), {list({1})})}), false},
      {"a part beside its whole",
       {{"whole", lam("xs", cases(var("xs"), {{pcon("Nil", {}), list({})},
                                               {pcon("::", {pwild(), pvar("r")}),
                                                con("Pair", {app(var("bump"), {var("r")}), var("xs")})}}))}},
       app(var("whole"), {list({1, 2})}), false},
      {"a subject taken apart twice",
       {{"tails",
         lam("xs", cases(var("xs"),
                         {{pcon("Nil", {}), list({})},
                          {pcon("::", {pwild(), pvar("t")}),
                           cases(var("xs"), {{pcon("Nil", {}), list({})},
                                             {pcon("::", {pwild(), pvar("t2")}),
                                              con("Pair", {app(var("bump"), {var("t")}), var("t2")})}})}}))}},
       app(var("tails"), {list({1, 2})}), false},
      {"the same list twice",
       {{"two", lam("a", lam("b", con("Pair", {app(var("bump"), {var("a")}), var("b")})))}},
       let("ys", list({1}), app(var("two"), {var("ys"), var("ys")})), false},
  };
  for (const Case& c : table) {
    JB::reset_for_tests();
    CoreTerm cell = con("::", {add(var("x"), lit(1)), app(var("bump"), {var("r")})});
    std::vector<std::pair<const char*, CoreTerm>> defs{
        {"bump", lam("xs", cases(var("xs"), {{pcon("Nil", {}), con("Nil", {})},
                                             {pcon("::", {pvar("x"), pvar("r")}), cell}}))}};
    defs.insert(defs.end(), c.more.begin(), c.more.end());
    CoreTerm p = program(defs, c.main);
    analyse_raw(p);
    auto [bindings, main] = JB::collect(p);
    for (const auto& [name, rhs] : bindings)
      if (JB::fn_arity(rhs) >= 1) JB::state().workers.insert(name);
    JB::find_reuse(bindings, main);
    EXPECT_EQ(JB::state().reused_cells.count(cell.get()), c.reused ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace zorv
