// Specialisation of recursive functions: canonical keys, copies shared between call sites,
// the bound on copies per root, lazy-list mode, and dropped static match columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/unique_binders.h"
#include "opt_builders.h"
#include "optimiser/show_core.h"
#include "optimiser/spec_recursive.h"

namespace zorv {
namespace spec_recursive_test {

using namespace opt_test;

CoreTerm dbl(double d) { return Core::mk(Kind::DoubleLit{d}); }
CoreTerm str(const char* s) { return Core::mk(Kind::StringLit{s}); }

TEST(SpecRecursiveKeys, Table) {
  const CoreTerm typed_lam = Core::mk(Kind::Lam{Core::written(Sym("x")), tnamed("Int"), var("x")});
  const CoreTerm as_arm =
      case_(var("n"), {arm(Core::mk_pat(Pat::As{Sym("x"), Core::mk_pat(Pat::Succ{pvar("y")})}),
                           con("P", {var("x"), var("y")}))});
  struct Case {
    CoreTerm term;
    std::string key;
  };
  const Case cases[] = {
      {lam("x", var("x")), "(lam: b0)"},
      {lam("y", var("y")), "(lam: b0)"},
      {lam("x", app(var("f"), var("x"))), "(lam: (app v:f b0))"},
      {typed_lam, "(lam:Int b0)"},
      {lam("x", lam("y", var("x"))), "(lam: (lam: b0))"},
      {lam("x", lam("y", var("y"))), "(lam: (lam: b1))"},
      {as_arm, "(case v:n |@b0(S b1) -> (con:P b0 b1))"},
      {str("a\"b"), "s\"a\\\"b\""},
      {case_(var("s"), {arm(Core::mk_pat(Pat::StringLit{"a\"b"}), num(1))}), "(case v:s |sa\\\"b -> i1)"},
      {str("\x01\xff\n"), "s\"\\001\\255\\n\""},
      {num(-7), "i-7"},
      {dbl(3.0), "f3."},
      {dbl(-0.0), "f-0."},
      {dbl(0.5), "f0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Spec_recursive::canon(c.term), c.key);
}

// Constants that agree to twelve digits are still different values: one key each, or two
// lambdas would share a hoisted binding and compute with each other's constant.
TEST(SpecRecursiveKeys, DoublesAreExact) {
  const double a = 0.1234567890123, b = 0.1234567890124;
  const double nan1 = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> distinct[] = {{a, b}, {0.0, -0.0}, {nan1, 1.0}, {1e21, 1e21 + 1e6}};
  for (const auto& [x, y] : distinct)
    EXPECT_NE(Spec_recursive::canon(lam("v", add(var("v"), dbl(x)))), Spec_recursive::canon(lam("v", add(var("v"), dbl(y)))))
        << x << " " << y;
  EXPECT_EQ(Spec_recursive::canon(dbl(a)), Spec_recursive::canon(dbl(0.1234567890123)));
}

// map = \f xs -> case xs of Nil -> Nil; Cons y ys -> Cons (f y) (map f ys)
CoreTerm map_rhs() {
  return lam("f", lam("xs", case_(var("xs"), {arm(pcon("Nil"), con("Nil")),
                                              arm(pcon("Cons", {pvar("y"), pvar("ys")}),
                                                  con("Cons", {app(var("f"), var("y")),
                                                               app(app(var("map"), var("f")), var("ys"))}))})));
}

// map and the given functions, then the body.
CoreTerm program(std::vector<CoreBinding> fns, CoreTerm body) {
  return lettop({group(true, {binding("map", map_rhs())}), group(false, std::move(fns))}, std::move(body));
}

Spec_recursive::Options unsimplified(Opt_level level = Opt_level::balanced) {
  Spec_recursive::Options o;
  o.params = Opt_level::params(level);
  o.post = [](const CoreTerm& t) { return t; };
  return o;
}

// Names of the top-level bindings, group by group.
std::vector<std::string> top_names(const CoreTerm& t) {
  std::vector<std::string> out;
  for (const auto& g : std::get<Kind::LetTop>(t->kind).groups)
    for (const auto& b : g.bindings) out.push_back(b.name.str());
  return out;
}
const CoreTerm& body_of(const CoreTerm& t) { return std::get<Kind::LetTop>(t->kind).body; }
std::string shown(const CoreTerm& t) { return Show_core::to_string(t); }

class SpecRecursive : public ::testing::Test {
 protected:
  void SetUp() override { Unique_binders::set_counter(0); }
};

TEST_F(SpecRecursive, TwoSitesShareOneCopyThatCallsItself) {
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm out = Spec_recursive::run(
      program({binding("inc", inc)},
                con("P", {app(app(var("map"), var("inc")), var("a")), app(app(var("map"), var("inc")), var("b"))})),
      unsimplified());
  // the copy joins the group of the latest name it needs, inc's
  ASSERT_EQ(top_names(out), (std::vector<std::string>{"map", "inc", "map$spec$u1"}));
  const auto& groups = std::get<Kind::LetTop>(out->kind).groups;
  EXPECT_TRUE(groups[1].recursive);
  const CoreTerm& copy = groups[1].bindings[1].rhs;
  // one parameter left, and the recursive call goes to the copy itself
  EXPECT_EQ(shown(copy).find("map "), std::string::npos) << shown(copy);
  EXPECT_NE(shown(copy).find("map$spec$u1 "), std::string::npos) << shown(copy);
  EXPECT_TRUE(std::holds_alternative<Kind::Case>(std::get<Kind::Lam>(copy->kind).body->kind));
  EXPECT_EQ(shown(body_of(out)), "(P ((map$spec$u1 a)) ((map$spec$u1 b)))");
}

TEST_F(SpecRecursive, EqualLambdasShareOneHoistedBindingAndCopy) {
  auto plus1 = [](const char* x) { return lam(x, add(var(x), num(1))); };
  const CoreTerm out = Spec_recursive::run(
      program({binding("k", num(0))}, con("P", {app(app(var("map"), plus1("p")), var("a")),
                                                app(app(var("map"), plus1("q")), var("b"))})),
      unsimplified());
  ASSERT_EQ(top_names(out), (std::vector<std::string>{"map", "$spec$hoist$u1", "map$spec$u2", "k"}));
  EXPECT_EQ(shown(body_of(out)), "(P ((map$spec$u2 a)) ((map$spec$u2 b)))");
}

// A local name bound to a closed lambda, by a let, a letrec or a block's statement, is passed
// as that lambda: the call goes to the copy the lambda written in place gets. A lambda over a
// local variable stays a dynamic argument.
TEST_F(SpecRecursive, LocalNamesOfClosedLambdas) {
  auto plus1 = [](const char* x) { return lam(x, add(var(x), num(1))); };
  auto let_in = [](const char* x, CoreTerm rhs, CoreTerm body) {
    return Core::mk(Kind::Let{Sym(x), std::nullopt, std::move(rhs), std::move(body)});
  };
  auto map_of = [](const char* f, const char* l) { return app(app(var("map"), var(f)), var(l)); };
  struct Case {
    CoreTerm body;
    std::string shown;
  };
  const Case cases[] = {
      {con("P", {app(app(var("map"), plus1("p")), var("a")), let_in("q", plus1("x"), map_of("q", "b"))}),
       "(P ((map$spec$u2 a)) (let q = (\\x -> prim.+(x, 1)) in\n(map$spec$u2 b)))"},
      // (a letrec ending the spine is a level of top-level bindings: the copy joins it)
      {letrec({binding("q", plus1("x"))}, map_of("q", "b")),
       "letrec {\n  q = (\\x -> prim.+(x, 1))\n  map$spec$u1 = (\\xs$u3 -> case xs$u3 of\n    Nil -> Nil\n"
       "    (Cons y$u4 ys$u5) -> (Cons ((q y$u4)) ((map$spec$u1 ys$u5)))\n)\n} in\n(map$spec$u1 b)"},
      {do_({Stmt::LetStmt{Sym("q"), plus1("x")}, Stmt::Line{map_of("q", "b")}}),
       "do {\n  let q = (\\x -> prim.+(x, 1))\n  (map$spec$u2 b)\n}"},
      {let_in("q", lam("x", add(var("x"), var("y"))), map_of("q", "b")),
       "let q = (\\x -> prim.+(x, y)) in\n(map q b)"},
  };
  for (const Case& c : cases) {
    Unique_binders::set_counter(0);
    const CoreTerm out = Spec_recursive::run(program({binding("k", num(0))}, c.body), unsimplified());
    EXPECT_EQ(shown(body_of(out)), c.shown);
  }
}

TEST_F(SpecRecursive, CopiesPerRootAreBoundedByTheLevel) {
  std::vector<CoreBinding> fns;
  std::vector<CoreTerm> calls;
  for (int i = 1; i <= 5; ++i) {
    std::string f = "f" + std::to_string(i);
    fns.push_back(CoreBinding{Sym(f), std::nullopt, lam("x", add(var("x"), num(i)))});
    calls.push_back(app(app(var("map"), var(f.c_str())), var("a")));
  }
  const CoreTerm out = Spec_recursive::run(program(fns, con("T", calls)), unsimplified(Opt_level::size));
  EXPECT_EQ(std::get<Kind::LetTop>(out->kind).groups[1].bindings.size(), 9u);  // f1 .. f5 and four copies
  EXPECT_EQ(shown(body_of(out)),
            "(T ((map$spec$u1 a)) ((map$spec$u6 a)) ((map$spec$u11 a)) ((map$spec$u16 a)) ((map f5 a)))");
}

TEST_F(SpecRecursive, NothingToDoOrSwitchedOff) {
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm dynamic = program({binding("inc", inc)}, app(app(var("map"), var("g")), var("a")));
  EXPECT_EQ(Spec_recursive::run(dynamic, {}).get(), dynamic.get());  // not simplified either
  const CoreTerm not_top = app(var("map"), var("inc"));
  EXPECT_EQ(Spec_recursive::run(not_top, {}).get(), not_top.get());
  const CoreTerm known = program({binding("inc", inc)}, app(app(var("map"), var("inc")), var("a")));
  for (const char* value : {"1", "true"}) {
    setenv("ZORV_NO_SPEC_RECURSIVE", value, 1);
    const bool same = Spec_recursive::run(known, unsimplified()).get() == known.get();
    EXPECT_EQ(same, std::string(value) == "1") << value;
  }
  unsetenv("ZORV_NO_SPEC_RECURSIVE");
}

TEST_F(SpecRecursive, ExtraAndMissingArguments) {
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm out = Spec_recursive::run(
      program({binding("inc", inc)},
                con("P", {app(app(app(var("map"), var("inc")), var("a")), var("z")), app(var("map"), var("inc"))})),
      unsimplified());
  // beyond the parameters the argument stays; a missing one is a dynamic position
  EXPECT_EQ(shown(body_of(out)), "(P ((map$spec$u1 a z)) map$spec$u1)");
}

// The back ends' simplifier wraps the program in a letrec of dictionary selectors, whose
// bindings are top-level ones too, as are those of a letrec at the end of the spine. A copy
// joins the level of the latest name it needs.
TEST_F(SpecRecursive, TopLevelBindingsOfLetRecLevels) {
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm body = con("P", {app(app(var("map"), var("inc")), var("a")), app(app(var("map"), var("sel")), var("b"))});
  const CoreTerm prog = letrec({binding("sel", lam("y", var("y")))},
                               lettop({group(true, {binding("map", map_rhs())})}, letrec({binding("inc", inc)}, body)));
  const CoreTerm out = Spec_recursive::run(prog, unsimplified());
  const auto& outer = std::get<Kind::LetRec>(out->kind);
  ASSERT_EQ(outer.bindings.size(), 1u);
  const auto& top = std::get<Kind::LetTop>(outer.body->kind);
  ASSERT_EQ(top.groups.size(), 1u);
  ASSERT_EQ(top.groups[0].bindings.size(), 2u);  // map, and its copy for sel
  const std::string for_sel = top.groups[0].bindings[1].name.str();
  const auto& inner = std::get<Kind::LetRec>(top.body->kind);
  ASSERT_EQ(inner.bindings.size(), 2u);  // inc, and map's copy for it
  const std::string for_inc = inner.bindings[1].name.str();
  EXPECT_EQ(for_inc, "map$spec$u1");
  EXPECT_EQ(for_sel.rfind("map$spec$u", 0), 0u) << for_sel;
  EXPECT_EQ(shown(inner.body), "(P ((" + for_inc + " a)) ((" + for_sel + " b)))");
}

TEST_F(SpecRecursive, OnlyOwnGroupRecursionCounts) {
  // g calls h of another group, which calls g: neither is a candidate within its group
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm prog = lettop({group(false, {binding("inc", inc)}),
                                group(false, {binding("g", lam("f", lam("v", app(app(var("h"), var("f")), var("v")))))}),
                                group(false, {binding("h", lam("f", lam("v", app(app(var("g"), var("f")), var("v")))))})},
                               app(app(var("g"), var("inc")), var("a")));
  EXPECT_EQ(Spec_recursive::run(prog, unsimplified()).get(), prog.get());
}

TEST_F(SpecRecursive, LazyModePassesPartialApplicationsAndLiftsLambdas) {
  // g a b c: three parameters; a walk over a list called with g p q and with \x -> x + y
  const CoreTerm g = lam("a", lam("b", lam("c", add(var("a"), var("c")))));
  const CoreTerm prog = program(
      {binding("g", g)}, lam("y", con("P", {app(app(var("map"), app(app(var("g"), var("p")), var("q"))), var("l")),
                                            app(app(var("map"), lam("x", add(var("x"), var("y")))), var("l"))})));
  Spec_recursive::Options lazy = unsimplified();
  lazy.lazy_spec = true;
  const CoreTerm out = Spec_recursive::run(prog, lazy);
  EXPECT_EQ(shown(body_of(out)), "(\\y -> (P ((map$spec$u1 p q l)) ((map$spec$u11 y l))))");
  // the lifted lambda, closed over nothing, joins group 0 with the copy made for it
  const auto& g0 = std::get<Kind::LetTop>(out->kind).groups[0].bindings;
  ASSERT_EQ(g0.size(), 3u);
  EXPECT_EQ(g0[1].name.str(), "$spec$hoist$u10");
  EXPECT_EQ(shown(g0[1].rhs), "(\\y$u8 -> (\\x$u9 -> prim.+(x$u9, y$u8)))");
  EXPECT_NE(shown(std::get<Kind::LetTop>(out->kind).groups[1].bindings[1].rhs).find("(g $cap$u6 $cap$u7 y$u4)"),
            std::string::npos);
  // outside lazy-list mode neither argument is static
  EXPECT_EQ(Spec_recursive::run(prog, unsimplified()).get(), prog.get());
}

TEST_F(SpecRecursive, StaticColumnsLeaveMatchesInsideCopies) {
  // walk = \g xs -> case (g, xs) of (h, Nil) -> Nil; (_, Cons y ys) -> Cons (g y) (walk g ys)
  auto rows = std::vector<CaseRow>{
      CaseRow{{pvar("h"), pcon("Nil")}, app(var("h"), num(0))},
      CaseRow{{pwild(), pcon("Cons", {pvar("y"), pvar("ys")})},
              con("Cons", {app(var("g"), var("y")), app(app(var("walk"), var("g")), var("ys"))})}};
  const CoreTerm walk =
      lam("g", lam("xs", Core::mk(Kind::CaseMulti{{var("g"), var("xs")}, rows, Case_origin::Kind::Equations})));
  const CoreTerm inc = lam("x", add(var("x"), num(1)));
  const CoreTerm prog = lettop({group(true, {binding("walk", walk)}), group(false, {binding("inc", inc)})},
                               app(app(var("walk"), var("inc")), var("a")));
  const CoreTerm out = Spec_recursive::run(prog, unsimplified());
  const auto& groups = std::get<Kind::LetTop>(out->kind).groups;
  // the original keeps its two columns; the copy matches on the list alone, h read as inc
  EXPECT_TRUE(std::holds_alternative<Kind::CaseMulti>(
      std::get<Kind::Lam>(std::get<Kind::Lam>(groups[0].bindings[0].rhs->kind).body->kind).body->kind));
  EXPECT_EQ(groups[1].bindings.size(), 2u);
  const CoreTerm& copy = groups[1].bindings[1].rhs;
  const auto& inner = std::get<Kind::Lam>(copy->kind).body;
  ASSERT_TRUE(std::holds_alternative<Kind::Case>(inner->kind)) << shown(copy);
  EXPECT_NE(shown(copy).find("Nil -> (inc 0)"), std::string::npos) << shown(copy);
}

// A function that does not recurse is copied at a known dictionary, written in place or
// named: the copy takes the method from the record and passes it on to map as a known
// function, so map gets a copy in the same run. A dictionary that is not known, or a known
// lambda given to such a function, copies nothing.
TEST_F(SpecRecursive, WrappersAreCopiedAtKnownDictionaries) {
  // twice d xs = map (case d of $MkDict_S _ m -> m) xs
  const CoreTerm twice = lam(
      "d", lam("xs", app(app(var("map"), case_(var("d"), {arm(pcon("$MkDict_S", {pwild(), pvar("m")}), var("m"))})),
                         var("xs"))));
  const CoreTerm record = con("$MkDict_S", {num(0), lam("x", add(var("x"), num(1)))});
  auto prog = [&](CoreTerm body) {
    return lettop({group(true, {binding("map", map_rhs())}),
                   group(false, {binding("twice", twice), binding("dS", record)})},
                  std::move(body));
  };
  struct Case {
    CoreTerm body;
    std::string shown;  // empty: the program comes back as it was
  };
  const Case cases[] = {
      {app(app(var("twice"), record), var("a")), "(twice$spec$u2 a)"},
      {app(app(var("twice"), var("dS")), var("a")), "(twice$spec$u1 a)"},
      {app(app(var("twice"), var("d")), var("a")), ""},
      {app(app(var("twice"), lam("x", var("x"))), var("a")), ""},
  };
  for (const Case& c : cases) {
    Unique_binders::set_counter(0);
    const CoreTerm in = prog(c.body);
    const CoreTerm out = Spec_recursive::run(in, unsimplified());
    if (c.shown.empty()) {
      EXPECT_EQ(out.get(), in.get()) << shown(out);
      continue;
    }
    EXPECT_EQ(shown(body_of(out)), c.shown);
    // the wrapper's copy calls map's copy, whose body applies the hoisted method
    const std::string all = shown(out);
    EXPECT_NE(all.find(" -> (map$spec"), std::string::npos) << all;
    EXPECT_NE(all.find("(($spec$hoist"), std::string::npos) << all;
    EXPECT_EQ(all.find("(map (case"), all.rfind("(map (case")) << all;  // only twice itself keeps the call
  }
}

// sel d = case d of $MkDict_S m -> force m
CoreTerm sel(const char* d) {
  return case_(var(d), {arm(pcon("$MkDict_S", {pvar("m")}), force(var("m")))});
}

TEST_F(SpecRecursive, DictionaryMethodsThatSelectEachOtherStop) {
  const CoreType lazy_ty = tnamed("LazyList");
  const CoreTerm da = con("$MkDict_S", {lam("x", app(sel("db"), var("x")))});
  const CoreTerm db = con("$MkDict_S", {lam("x", app(sel("da"), var("x")))});
  const CoreTerm prog = lettop({group(true, {CoreBinding{Sym("da"), lazy_ty, da}, CoreBinding{Sym("db"), lazy_ty, db}})},
                               app(sel("da"), num(1)));
  Spec_recursive::Options lazy = unsimplified();
  lazy.lazy_spec = true;
  const CoreTerm out = Spec_recursive::run(prog, lazy);
  // da's method, then db's, then the selection of da met again is left as it is
  EXPECT_NE(shown(body_of(out)).find("$MkDict_S"), std::string::npos) << shown(body_of(out));
}

}  // namespace spec_recursive_test
}  // namespace zorv
