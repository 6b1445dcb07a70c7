// Evaluated expressions: which primitives yield evaluated values, the test on a term's tail
// positions, the evaluated-result table of top-level functions with its fixpoint, and the two
// questions the constructor-building code asks, with and without ZORV_C_NO_WHNF_ELIDE.
#include <gtest/gtest.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::whnf_test {

using namespace gen_test;
using namespace gen_kit;

TEST(C_gen_whnf, PrimitivesThatYieldEvaluatedValues) {
  // The actions, runners, array conversions and lookups, failures and loops.
  const std::set<std::string> pending = {
      "printLine", "putStr",   "readLine", "getArgs",      "clockMillis", "renderScene", "runUniverse", "catch",
      "runAtBind", "runMut",   "runConcur", "bracket",     "concurCancel", "arrOfList",  "arrToList",   "arrLookup",
      "arrLen",    "marrLen",  "panic",    "claimEqual",   "claimShow",   "once",        "loopWhile",   "forList"};
  ASSERT_EQ(pending.size(), 24u);
  for (size_t i = 0; i < Prim::op_count; ++i) {
    const CorePrim p = Prim::Basic{static_cast<Prim::Op>(i)};
    EXPECT_EQ(Generator::prim_is_whnf_value(p), !pending.count(Core::prim_name(p))) << Core::prim_name(p);
  }
  EXPECT_FALSE(Generator::prim_is_whnf_value(Prim::Sys{Sym("readFile"), 1}));
  EXPECT_FALSE(Generator::prim_is_whnf_value(Prim::Perform{Sym("Mut"), Sym("readRef"), 1}));
  EXPECT_FALSE(Generator::prim_is_whnf_value(Prim::ArrOfList{ArrayRepr::Double}));
  EXPECT_TRUE(Generator::prim_is_whnf_value(Prim::Wrap{true, 8}));
  EXPECT_TRUE(Generator::prim_is_whnf_value(Prim::FixAdd{false, 64}));
  EXPECT_TRUE(Generator::prim_is_whnf_value(Prim::Popcount{false, 32}));
}

// two x y = Pair x y is recorded (its tail is a constructor); the terms below ask about
// calls of it, of the local l and of the constant k.
TEST(C_gen_whnf, TailPositions) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.prepare_passed(program({{Sym("two"), std::nullopt, lam({"x", "y"}, con("Pair", {var("x"), var("y")}))},
                            {Sym("k"), std::nullopt, int_lit(3)}},
                           con("Pair", {call("two", {var("k"), var("k")}), var("k")})));
  ASSERT_TRUE(g.known(Sym("two")));
  auto arm = [](CoreTerm body) { return CaseArm{pwild(), std::move(body)}; };
  struct Case {
    const char* what;
    CoreTerm e;
    bool evaluated;
  } cases[] = {
      {"a literal under annotations", annot(annot(int_lit(1))), true},
      {"a string", Core::mk(Kind::StringLit{"s"}), true},
      {"a constructor", con("Just", {var("z")}), true},
      {"a delay", delay(call("two", {var("z")})), true},
      {"a lambda", lam({"u"}, var("u")), true},
      {"a variable", var("z"), false},
      {"a force", force(var("z")), false},
      {"a hole", Core::mk(Kind::Hole{HoleKind{Holes::User{std::nullopt}}}), false},
      {"a saturated call of a recorded function", call("two", {int_lit(1), int_lit(2)}), true},
      {"too few arguments", call("two", {int_lit(1)}), false},
      {"too many arguments", call("two", {int_lit(1), int_lit(2), int_lit(3)}), false},
      {"a local function", call("l", {int_lit(1)}), false},
      {"a constant applied", call("k", {int_lit(1)}), false},
      {"a head that is no variable", app(lam({"u"}, con("Nil")), {int_lit(1)}), false},
      {"a let whose body is a constructor", let_in("x", call("l", {var("y")}), con("::", {var("x"), con("Nil")})), true},
      {"a let whose body is its variable", let_in("x", con("::", {int_lit(1), con("Nil")}), var("x")), false},
      {"a case without arms", case_of(var("z"), {}), false},
      {"a case of constructors and literals", case_of(var("z"), {arm(con("Nil")), arm(int_lit(0))}), true},
      {"a case with one variable arm", case_of(var("z"), {arm(con("Nil")), arm(var("z"))}), false},
      {"a multi-scrutinee case without rows", Core::mk(Kind::CaseMulti{{var("z")}, {}, CaseOrigin{}}), false},
      {"a multi-scrutinee case of constructors",
       Core::mk(Kind::CaseMulti{{var("z")}, {CaseRow{{pwild()}, con("Nil")}}, CaseOrigin{}}), true},
      {"printLine", prim("printLine", {Core::mk(Kind::StringLit{"s"})}), false},
      {"arrLookup", prim("arrLookup", {var("z"), int_lit(0)}), false},
      {"once", prim("once", {int_lit(0)}), false},
      {"natAdd of anything", prim("natAdd", {var("z"), force(var("z"))}), true},
      {"strCons", prim("strCons", {var("z"), var("z")}), true},
      {"a fixed-width sum", prim(Prim::FixAdd{true, 32}, {var("z"), var("z")}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.whnf_expr([&](Sym f) { return g.known(f); }, c.e), c.evaluated) << c.what;
    EXPECT_EQ(g.whnf_field(c.e), c.evaluated) << c.what;
  }
}

// A local bound eagerly to an evaluated value is evaluated where it is used: one bound to a
// recorded function's saturated call, a constructor or such a local; not one bound to a
// suspension (it holds a thunk), to a case whose arm builds one, or to a local function's call.
TEST(C_gen_whnf, EvaluatedLocals) {
  errors::Catalog cat = catalog();
  auto arm = [](CoreTerm body) { return CaseArm{pwild(), std::move(body)}; };
  for (const bool elide : {true, false}) {
    Generator g(nullptr, std::nullopt, cat);
    set_switches(g, "boehm", elide ? Vars{} : Vars{{"ZORV_C_NO_OPERAND_FORCE_ELIDE", "1"}});
    g.prepare_passed(program({{Sym("two"), std::nullopt, lam({"x", "y"}, con("Pair", {var("x"), var("y")}))}},
                             call("two", {int_lit(1), int_lit(2)})));
    struct Local {
      const char* name;
      CoreTerm rhs;
      bool evaluated;
    } locals[] = {
        {"a", call("two", {int_lit(1), int_lit(2)}), true},
        {"b", con("Just", {var("z")}), true},
        {"c", var("a"), true},
        {"d", delay(call("two", {int_lit(1), int_lit(2)})), false},
        {"e", case_of(var("z"), {arm(con("Nil")), arm(delay(var("z")))}), false},
        {"f", call("l", {int_lit(1)}), false},
        {"g", var("f"), false},
    };
    for (const Local& l : locals) {
      g.note_whnf_let(Sym(l.name), l.rhs);
      EXPECT_EQ(g.whnf_expr([&](Sym f) { return g.known(f); }, var(l.name)), elide && l.evaluated) << l.name;
    }
  }
}

// The least fixpoint: a function whose tails are constructors and its own saturated calls
// is recorded, and so is one that returns a recorded function's result, whatever their
// order; two functions that only return each other's results are not.
TEST(C_gen_whnf, EvaluatedResultFixpoint) {
  errors::Catalog cat = catalog();
  auto arm = [](CorePattern p, CoreTerm body) { return CaseArm{std::move(p), std::move(body)}; };
  const CoreTerm count_down =
      lam({"n"}, case_of(var("n"), {arm(Core::mk_pat(Pat::IntLit{Big_int(0)}), con("Nil")),
                                    arm(pwild(), call("build", {prim("-", {var("n"), int_lit(1)})}))}));
  CoreTerm p = program({{Sym("wrap"), std::nullopt, lam({"n"}, call("build", {var("n")}))},
                        {Sym("build"), std::nullopt, count_down},
                        {Sym("ping"), std::nullopt, lam({"n"}, call("pong", {var("n")}))},
                        {Sym("pong"), std::nullopt, lam({"n"}, call("ping", {var("n")}))},
                        {Sym("same"), std::nullopt, lam({"n"}, var("n"))}},
                       con("Pair", {call("wrap", {int_lit(1)}),
                                    con("Pair", {call("ping", {int_lit(2)}), call("same", {int_lit(3)})})}));
  for (const bool elide : {true, false}) {
    Generator g(nullptr, std::nullopt, cat);
    set_switches(g, "rc", elide ? Vars{} : Vars{{"ZORV_C_NO_WHNF_ELIDE", "0"}});
    g.prepare_passed(p);
    std::string recorded;
    for (const char* f : {"wrap", "build", "ping", "pong", "same"})
      if (g.known(Sym(f))) recorded += (recorded.empty() ? "" : " ") + std::string(f);
    EXPECT_EQ(recorded, elide ? "wrap build" : "");
    // Storing a field: the force is left out only where the value is known evaluated.
    const std::optional<CoreType> none;
    struct Field {
      CoreTerm v;
      bool no_force;  // without the switch; with it, only the syntactic forms
      bool syntactic;
    } fields[] = {
        {call("build", {int_lit(4)}), true, false},
        {call("ping", {int_lit(4)}), false, false},
        {int_lit(4), true, true},
        {con("Nil"), true, true},
        {delay(call("ping", {int_lit(4)})), true, true},
        {lam({"u"}, var("u")), true, true},
        {var("z"), false, false},
    };
    for (const Field& f : fields) {
      EXPECT_EQ(g.whnf_field(f.v), elide ? f.no_force : f.syntactic);
      EXPECT_EQ(g.store_no_force(Sym("Pair"), 0, none, f.v), elide ? f.no_force : f.syntactic);
    }
  }
}

// A parameter is evaluated in its function's body when every call passes an evaluated value
// (a literal, arithmetic, a constructor, or a parameter of the caller that is evaluated in
// turn): loop's n and acc and relay's u are. Not one that some call passes a suspension (v),
// nor one whose caller passes on a parameter given a suspension (a, then b), nor any of a
// function named as a value (y), nor one that a call passes a pattern's field (rest).
TEST(C_gen_whnf, ParametersEveryCallPassesEvaluated) {
  errors::Catalog cat = catalog();
  auto arm = [](CorePattern p, CoreTerm body) { return CaseArm{std::move(p), std::move(body)}; };
  const CoreTerm loop = lam({"n", "acc"}, case_of(var("n"), {arm(Core::mk_pat(Pat::IntLit{Big_int(0)}), var("acc")),
                                                           arm(pwild(), call("loop", {prim("-", {var("n"), int_lit(1)}),
                                                                                      prim("+", {var("acc"), var("n")})}))}));
  const CoreTerm walk = lam({"xs"}, case_of(var("xs"), {arm(Core::mk_pat(Pat::Con{Sym("::"), {pwild(), pvar("rest")}}),
                                                             call("walk", {var("rest")})),
                                                         arm(pwild(), int_lit(0))}));
  const CoreTerm p = program(
      {{Sym("loop"), std::nullopt, loop},
       {Sym("relay"), std::nullopt, lam({"u"}, call("loop", {var("u"), int_lit(0)}))},
       {Sym("lazy"), std::nullopt, lam({"v"}, var("v"))},
       {Sym("fwd"), std::nullopt, lam({"a"}, call("relay2", {var("a")}))},
       {Sym("relay2"), std::nullopt, lam({"b"}, var("b"))},
       {Sym("esc"), std::nullopt, lam({"y"}, var("y"))},
       {Sym("walk"), std::nullopt, walk}},
      con("Pair", {call("relay", {int_lit(5)}),
                   con("Pair", {call("lazy", {delay(call("relay", {int_lit(1)}))}),
                                con("Pair", {call("fwd", {delay(int_lit(2))}),
                                             con("Pair", {con("Just", {var("esc")}),
                                                          call("walk", {con("::", {int_lit(1), con("Nil")})})})})})}));
  for (const bool elide : {true, false}) {
    Generator g(nullptr, std::nullopt, cat);
    set_switches(g, "boehm", elide ? Vars{} : Vars{{"ZORV_C_NO_WHNF_ELIDE", "1"}});
    g.prepare_passed(p);
    std::string evaluated;
    for (const char* x : {"n", "acc", "u", "v", "a", "b", "y", "xs", "rest"})
      if (g.whnf_expr([&](Sym f) { return g.known(f); }, var(x))) evaluated += (evaluated.empty() ? "" : " ") + std::string(x);
    EXPECT_EQ(evaluated, elide ? "n acc u" : "");
  }
}

// A variable bound to a by-need global is always forced before it is stored.
TEST(C_gen_whnf, ByNeedGlobalsAreForced) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.prepare_passed(program({{Sym("t"), std::nullopt, int_lit(1)}}, var("t")));
  g.thunk_globals.insert("o_t");
  EXPECT_FALSE(g.store_no_force(Sym("Just"), 0, std::nullopt, annot(var("t"))));
  EXPECT_TRUE(g.is_byneed_thunk_var(annot(var("t"))));
  EXPECT_FALSE(g.is_byneed_thunk_var(var("u")));
}

}  // namespace zorv::C_backend::whnf_test
