// Case compilation in the C generator: the texts where the text is the point (pattern tests
// at the limits of immediates, packed and sum-immediate constructors, strategy markers), the
// clause plans' choices, and whole programs of cases built and run by gcc under the
// collector and under reference counting with the address and undefined-behaviour checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "c_gen_support.h"
#include "support/text.h"

namespace zorv::C_backend::case_test {
namespace {

using namespace gen_test;

CoreTerm var(const std::string& x) { return Core::mk(Kind::Var{Sym(x)}); }
// An Int literal that carries its type, as a typed program's do.
CoreTerm typed_int(int n) { return make_rc<TermNode>(Kind::IntLit{Big_int(n)}, Span::none, Core::ty_int()); }
// The parse result is dereferenced unchecked, so digits must be a well-formed decimal, with an
// optional leading minus. Going through text rather than int lets the tests write values around
// 2^62.
CoreTerm big(const std::string& digits) { return Core::mk(Kind::IntLit{*Big_int::parse(digits)}); }
CoreTerm str(const std::string& s) { return Core::mk(Kind::StringLit{s}); }
CoreTerm chr(int32_t c) { return Core::mk(Kind::CharLit{c}); }
CoreTerm let(const std::string& x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), std::nullopt, std::move(rhs), std::move(body)});
}
CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Prim{CorePrim{Prim::Basic{op}}, std::move(args)});
}
CoreTerm force(CoreTerm t) { return Core::mk(Kind::Force{std::move(t)}); }
// Conses from the last element to the first, so {a, b} becomes a :: (b :: Nil) and an empty vector
// gives plain Nil. The loop tests i before decrementing it, which keeps the unsigned index from
// wrapping on an empty input.
CoreTerm list(const std::vector<CoreTerm>& xs) {
  CoreTerm t = con("Nil");
  for (size_t i = xs.size(); i-- > 0;) t = con("::", {xs[i], t});
  return t;
}
CoreTerm case_of(CoreTerm s, std::vector<CaseArm> arms) {
  return Core::mk(Kind::Case{std::move(s), std::move(arms), CaseOrigin{}});
}
// Each row needs one pattern per scrutinee, in the same order. This is a different term kind from
// case_of, so the run tests cover both.
CoreTerm multi(std::vector<CoreTerm> s, std::vector<CaseRow> rows) {
  return Core::mk(Kind::CaseMulti{std::move(s), std::move(rows), CaseOrigin{}});
}

CorePattern pw() { return Core::mk_pat(Pat::Wild{}); }
CorePattern pv(const std::string& x) { return Core::mk_pat(Pat::Var{Core::fab(Sym(x))}); }
CorePattern pint(const std::string& digits) { return Core::mk_pat(Pat::IntLit{*Big_int::parse(digits)}); }
CorePattern pstr(const std::string& s) { return Core::mk_pat(Pat::StringLit{s}); }
CorePattern pchr(int32_t c) { return Core::mk_pat(Pat::CharLit{c}); }
CorePattern pas(const std::string& x, CorePattern p) { return Core::mk_pat(Pat::As{Sym(x), std::move(p)}); }
// Matches a positive integer and hands its predecessor to p: against 7, psucc(pv("n")) binds n to
// 6.
CorePattern psucc(CorePattern p) { return Core::mk_pat(Pat::Succ{std::move(p)}); }
CorePattern pzero() { return Core::mk_pat(Pat::Zero{}); }
// Takes a string apart into its first character and the rest, as the "head and tail" program does
// with "abc". It is a separate pattern kind from pcons, which matches the list constructor "::";
// the two are not interchangeable.
CorePattern pht(CorePattern h, CorePattern t) { return Core::mk_pat(Pat::Cons{std::move(h), std::move(t)}); }
CorePattern pcons(CorePattern h, CorePattern t) { return pcon("::", {std::move(h), std::move(t)}); }

// ---- texts --------------------------------------------------------------------------------

TEST(C_gen_case, LiteralTestsAtTheLimitsOfImmediates) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  // Each row gives a pattern and the exact C text expected when it is matched against the C
  // variable v, with S standing for the code to run on success. The immediate range is symmetric:
  // 2^62-1 and its negative are compared inline, while 2^62 and -2^62 both go through zorv_big_lit
  // comparison. String tests compare the length first, so memcmp reads exactly the literal's byte
  // count.
  struct Row {
    CorePattern p;
    std::string text;
  } rows[] = {
      {pint("4611686018427387903"), "{zorv _t1=zorv_force(v);if((IS_INT(_t1)&&GET_INT(_t1)==4611686018427387903)){S}}"},
      {pint("-4611686018427387903"), "{zorv _t1=zorv_force(v);if((IS_INT(_t1)&&GET_INT(_t1)==-4611686018427387903)){S}}"},
      {pint("-4611686018427387904"), "{zorv _t1=zorv_force(v);if(zorv_ieq_big_lit(_t1,\"-4611686018427387904\")){S}}"},
      {pint("4611686018427387904"), "{zorv _t1=zorv_force(v);if(zorv_ieq_big_lit(_t1,\"4611686018427387904\")){S}}"},
      {pstr("a\"b"), "{zorv _t1=zorv_force(v);if(STRLEN(_t1)==3&&memcmp(STRPTR(_t1),\"a\\\"b\",3)==0){S}}"},
      {pchr(233), "{zorv _t1=zorv_force(v);if(CHRCP(_t1)==233){S}}"},
      {pzero(), "{zorv _t1=zorv_force(v);if(IS_INT(_t1)&&GET_INT(_t1)==0){S}}"},
      {psucc(pv("n")), "{zorv _t1=zorv_force(v);if(zorv_pos(_t1)){zorv _t2=zorv_sub(_t1,MK_INT(1));{zorv o_n=_t2;S}}}"},
      {pas("a", pw()), "{zorv o_a=v;S}"},
  };
  for (const Row& r : rows) {
    // The rows share one generator, so without the reset the temporaries would go on from the
    // previous row and no longer begin at _t1.
    g.tmp_counter = 0;
    EXPECT_EQ(g.match_pat("v", r.p, "S"), r.text);
  }
}

TEST(C_gen_case, ConstructorTestsAndFieldReads) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  for (bool sum : {true, false})
    for (bool tree : {true, false}) {
      // Each combination of switches gets a new generator, because the tables filled below belong
      // to it. The switches and the entry term are set before the tables are filled and the
      // constructors registered; ProgramsOfCasesPrintTheirValues keeps the same order.
      Generator g(&env, std::nullopt, cat);
      set_strategy(g, "boehm");
      g.sw.sum_unbox_on = sum;
      g.sw.match_tree_on = tree;
      g.entry_expr = list({con("Shape,Circle", {con("Color,Green"), int_lit(1)}), con("Just", {typed_int(2)})});
      g.fill_representation_tables();
      g.register_constructors();
      const std::string where = std::string(sum ? "sum" : "cells") + (tree ? " tree" : " no tree");
      // A nullary constructor is its singleton whenever a tag read could miss it.
      EXPECT_EQ(g.con_test("v", Sym("Nil")), sum || tree ? "v==S_Nil" : "IS_HEAP(v)&&TAGOF(v)==CTAG_Nil") << where;
      // Unlike the test for Nil, this text depends on the sum switch alone: with sums unboxed, a
      // cell is recognised by a clear bit of value 2 instead of by IS_HEAP.
      EXPECT_EQ(g.con_test("v", Sym("::")),
                sum ? "!((int64_t)(v)&2)&&TAGOF(v)==CTAG__3a_3a" : "IS_HEAP(v)&&TAGOF(v)==CTAG__3a_3a")
          << where;
      // With sums unboxed, a Just can be an immediate or a heap cell, so the test accepts both
      // forms and the field read chooses between them at run time. No clause plan is made for such
      // a constructor, even with a wildcard field.
      if (sum) {
        EXPECT_EQ(g.con_test("v", Sym("Just")), "((IS_SUM(v)&&SUM_TAG(v)==CTAG_Just)||(IS_HEAP(v)&&TAGOF(v)==CTAG_Just))");
        EXPECT_EQ(g.cell_fld(Sym("Just"), "v", 0), "(IS_SUM(v)?MK_INT(SUM_PAY(v)):CELL(v)->f[0])");
        EXPECT_FALSE(g.clause_plan(0, pcon("Just", {pw()}), {}));
      } else {
        EXPECT_EQ(g.cell_fld(Sym("Just"), "v", 0), "CELL(v)->f[0]");
      }
      const Sym circle("Shape,Circle");
      // A packed constructor keeps its first argument in the tag. Circle therefore covers the tags
      // for combinations 0 to 2, which the test checks as a range; argument 0 is rebuilt from the
      // tag, and argument 1 moves down to heap slot 0. The assertion comes first because the
      // following texts only make sense for a packed Circle.
      ASSERT_TRUE(g.is_packed(circle)) << where;
      EXPECT_EQ(g.con_test("v", circle), "IS_HEAP(v)&&TAGOF(v)>=" + g.ctag_comb(circle, 0) + "&&TAGOF(v)<=" + g.ctag_comb(circle, 2));
      EXPECT_EQ(g.cell_fld(circle, "v", 0), g.pk_reconstruct(circle, "v"));
      EXPECT_EQ(g.cell_fld(circle, "v", 1), "CELL(v)->f[0]");
      EXPECT_EQ(g.loop_is_true("b"), sum ? "b==S_True" : "IS_HEAP(b)&&TAGOF(b)==CTAG_True");
    }
}

TEST(C_gen_case, BoolArmsFailureReleasesAndComputationCells) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  // Builds a two-armed case whose first arm answers 1 and whose second answers 2, so the number
  // that comes back tells which arm was chosen.
  auto arms = [](CorePattern a, CorePattern b) {
    return std::vector<CaseArm>{{std::move(a), int_lit(1)}, {std::move(b), int_lit(2)}};
  };
  // Returns the literal of the branch that bool_if picks for a true condition, or nothing when the
  // arms do not form a plain if. With False first and True second, the true branch is the second
  // arm, hence "2".
  auto then_is = [&](const std::vector<CaseArm>& a) -> std::optional<std::string> {
    auto b = g.bool_if(a);
    if (!b) return std::nullopt;
    return std::get<Kind::IntLit>(b->first->kind).value.decimal();
  };
  EXPECT_EQ(then_is(arms(pcon("True"), pcon("False"))), "1");
  EXPECT_EQ(then_is(arms(pcon("False"), pcon("True"))), "2");
  // Only a bare True and a bare False qualify: an as-name around one, or a wildcard in place of
  // the other, makes bool_if decline.
  EXPECT_EQ(then_is(arms(pas("t", pcon("True")), pcon("False"))), std::nullopt);
  EXPECT_EQ(then_is(arms(pcon("True"), pw())), std::nullopt);
  // The same arms that gave "1" above are declined once the match tree is switched off.
  g.sw.match_tree_on = false;
  EXPECT_EQ(then_is(arms(pcon("True"), pcon("False"))), std::nullopt);
  // Under the collector there is nothing to release on failure, so the owned names are ignored;
  // under rc the same list becomes one zorv_dec per name, and an empty list yields no else at all.
  EXPECT_EQ(g.fail_else({"a", "b"}), "");
  EXPECT_EQ(g.mkcomp("f", {}), "({zorv _t1=zorv_alloc(TAG_COMP,2);CELL(_t1)->f[0]=(zorv)&f;CELL(_t1)->f[1]=0;_t1;})");
  set_strategy(g, "rc");
  EXPECT_EQ(g.fail_else({}), "");
  EXPECT_EQ(g.fail_else({"a", "b"}), "else{zorv_dec(a);zorv_dec(b);}");
  // A failure in the second field after the first bound x releases x, then the caller's names.
  g.tmp_counter = 0;
  // x is live, so the match takes its own reference to the field and adds o_x to the owned names.
  // The continuation prints how many names it receives: K(2) stands for o_k and o_x. A mismatch at
  // the outer tag comes before o_x exists and so releases o_k alone.
  const NameSet live{Sym("x")};
  const std::string text = g.match_rc(live, "v", pcons(pv("x"), pint("3")), {"o_k"},
                                      [](const std::vector<std::string>& o) { return "K(" + std::to_string(o.size()) + ")"; });
  EXPECT_EQ(text,
            "{zorv _t1=zorv_force(v);if(!((int64_t)(_t1)&2)&&TAGOF(_t1)==CTAG__3a_3a){{zorv o_x=zorv_inc(CELL(_t1)->f[0]);"
            "{zorv _t2=zorv_force(CELL(_t1)->f[1]);if((IS_INT(_t2)&&GET_INT(_t2)==3)){K(2)}else{zorv_dec(o_x);zorv_dec(o_k);}}}"
            "}else{zorv_dec(o_k);}}");
  // Nothing live: no reference taken, the owned list passes unchanged.
  EXPECT_EQ(g.match_rc({}, "v", pv("y"), {"o_k"}, [](const std::vector<std::string>& o) { return o.front(); }), "o_k");
}

TEST(C_gen_case, ClausePlansAndWhenTheyPay) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  Generator g(&env, std::nullopt, cat);
  set_strategy(g, "rc");
  // Circle has to occur in the entry term before the tables are filled; the assertion below
  // confirms that it came out packed, which the packed plan checks rely on.
  g.entry_expr = con("Shape,Circle", {con("Color,Green"), int_lit(1)});
  g.fill_representation_tables();
  g.register_constructors();
  ASSERT_TRUE(g.is_packed(Sym("Shape,Circle")));
  using K = C_match::ClausePlan::Kind;
  // A dead variable: the empty plan, which does not pay.
  auto dead = g.clause_plan(0, pv("x"), {});
  // The plan is dereferenced next, so a missing one must end the test here.
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->kind, K::Skip);
  EXPECT_FALSE(g.plan_pays(*dead, int_lit(0)));
  // A constructor without live variables still has a destructure plan; it pays only when
  // the body rebuilds a cell of the same size.
  auto cell = g.clause_plan(0, pcons(pw(), pw()), {});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->kind, K::Con);
  EXPECT_FALSE(g.plan_pays(*cell, int_lit(0)));
  // The matched cons has two fields and the body builds another two-field cons, so the old cell
  // can serve the new value. The literal body in the check before builds no cell and gains
  // nothing.
  EXPECT_TRUE(g.plan_pays(*cell, con("::", {int_lit(0), con("Nil")})));
  // A packed constructor of two arguments is one heap field.
  auto packed = g.clause_plan(0, pcon("Shape,Circle", {pw(), pw()}), {});
  ASSERT_TRUE(packed);
  EXPECT_FALSE(g.plan_pays(*packed, con("::", {int_lit(0), con("Nil")})));
  // Size is counted in heap fields, not in arguments. Circle has two arguments but one heap field,
  // so it fits a Just, which has one, and not a cons, which has two.
  EXPECT_TRUE(g.plan_pays(*packed, con("Just", {var("y")})));
  // Patterns with no plan: native naturals and strings, a live as-name.
  EXPECT_FALSE(g.clause_plan(0, pzero(), {}));
  EXPECT_FALSE(g.clause_plan(0, pht(pw(), pw()), {}));
  EXPECT_FALSE(g.clause_plan(0, pas("a", pw()), {Sym("a")}));
  // Bindings in pattern order, at their occurrences.
  auto binds = g.clause_binds({0, {}}, pas("all", pcons(pv("h"), pcons(pw(), pv("t")))), {Sym("all"), Sym("t")});
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0].first, "o_all");
  EXPECT_EQ(binds[1].first, "o_t");
  EXPECT_EQ(binds[1].second.path, (std::vector<int>{1, 1}));
  EXPECT_TRUE(Generator::simple_branches({}));
  // The integer literal nested in the constructor is what makes this pattern not simple; an empty
  // list of arms counts as simple.
  EXPECT_FALSE(Generator::simple_pat(pcons(pint("1"), pw())));
}

// The list of one pattern per position, 1 at i and 2 at i + 1, wildcards elsewhere, ending
// in a wildcard tail: rows of these need a tree that doubles per position.
CorePattern staircase(int i, int n) {
  CorePattern p = pw();
  // Works from the last position to the first, since each step wraps the pattern built so far.
  // staircase(1, 4) is _ :: 1 :: 2 :: _ :: _. Both numbers appear only when i + 1 is less than n.
  for (int j = n; j-- > 0;) p = pcons(j == i ? pint("1") : j == i + 1 ? pint("2") : pw(), p);
  return p;
}

// A case on a list of n Ints whose rows are the staircases, then a wildcard: the value has
// 1 and 2 at `at` and `at` + 1, so row `at` answers 100 + at.
constexpr int stairs = 17;
// at must lie between 0 and stairs - 2, or the value loses its 1 or its 2 and falls to the
// wildcard row, answering 0. For at = 3 the list holds 1 at index 3, 2 at index 4 and 0 elsewhere;
// rows 0 to 2 fail on a 0 where they want 1, and row 3 answers 103.
CoreTerm over_budget_case(int at) {
  std::vector<CaseArm> arms;
  std::vector<CoreTerm> values;
  // Stops one short of stairs, since row i also needs position i + 1: 17 positions give 16 rows,
  // followed by the wildcard.
  for (int i = 0; i + 1 < stairs; ++i) arms.push_back({staircase(i, stairs), int_lit(100 + i)});
  arms.push_back({pw(), int_lit(0)});
  for (int j = 0; j < stairs; ++j) values.push_back(int_lit(j == at ? 1 : j == at + 1 ? 2 : 0));
  return case_of(list(values), arms);
}

// ---- strategies chosen ----------------------------------------------------------------------

struct Strategy_row {
  const char* what;
  const char* mem;
  bool tree;
  CoreTerm term;
  // Fragments that the generated text must contain, and fragments that must not occur anywhere in
  // it. Only markers are compared, so a row survives changes to the rest of the text.
  std::vector<std::string> has, lacks;
};

TEST(C_gen_case, StrategyMarkers) {
  errors::Catalog cat = catalog();
  const CoreTerm nested = case_of(list({int_lit(1), int_lit(2)}), {{pcons(pw(), pcons(pv("b"), pw())), var("b")}, {pw(), int_lit(0)}});
  // The comparison is the scrutinee itself, so the expected text branches on it directly. The
  // forbidden fragment zorv_force(MK_BOOL would mean that the boolean was first made into a value
  // and then tested.
  const CoreTerm cmp = let("x", int_lit(4), case_of(prim(Prim::Op::lt, {var("x"), int_lit(3)}),
                                                    {{pcon("True"), int_lit(1)}, {pcon("False"), int_lit(2)}}));
  const Strategy_row rows[] = {
      {"nested tree", "boehm", true, nested, {"/*zorv:dtree*/"}, {"goto"}},
      {"nested chain", "boehm", false, nested, {"goto", "zorv_nonexhaustive();_L"}, {"/*zorv:dtree*/"}},
      {"int comparison", "boehm", true, cmp, {"if("}, {"zorv_force(MK_BOOL", "/*zorv:dtree*/", "goto"}},
      {"zero pattern", "boehm", true, case_of(int_lit(0), {{pzero(), int_lit(1)}, {psucc(pw()), int_lit(2)}}),
       {"goto"}, {"/*zorv:dtree*/"}},
      {"empty string", "boehm", true,
       case_of(str(""), {{Core::mk_pat(Pat::EmptyString{}), int_lit(1)}, {pw(), int_lit(2)}}), {"goto"}, {"/*zorv:dtree*/"}},
      {"simple arms", "rc", true, case_of(list({int_lit(1)}), {{pcons(pv("h"), pv("t")), con("::", {var("h"), var("t")})}}),
       {"/*zorv:dmatch*/", "ZORV_REUSE_HIT()"}, {"/*zorv:dtree*/"}},
      {"nested rc tree", "rc", true, nested, {"/*zorv:dtree*/", "/*zorv:dmatch*/"}, {}},
      {"over budget", "boehm", true, over_budget_case(3), {"zorv_nonexhaustive();_L"}, {"/*zorv:dtree*/"}},
      {"over budget rc", "rc", true, over_budget_case(3), {"zorv_nonexhaustive();_L"}, {"/*zorv:dtree*/"}},
  };
  for (const Strategy_row& r : rows) {
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, r.mem);
    g.sw.match_tree_on = r.tree;
    // The generator holds this setting in a field of its own beside the switch, so the test copies
    // it over before calling cc directly.
    g.bool_cond_on = g.sw.bool_cond_on;
    g.entry_expr = r.term;
    g.register_constructors();
    const std::string text = g.cc(r.term);
    for (const std::string& s : r.has) EXPECT_NE(text.find(s), std::string::npos) << r.what << ": " << s << "\n" << text;
    for (const std::string& s : r.lacks) EXPECT_EQ(text.find(s), std::string::npos) << r.what << ": " << s << "\n" << text;
  }
}

// ---- programs run ----------------------------------------------------------------------------

struct Run_case {
  const char* what;
  CoreTerm term;
  const char* printed;
};

std::vector<Run_case> run_cases() {
  std::vector<Run_case> cases;
  // The added wildcard answers 0, so a pattern that wrongly misses shows up as a 0 in the printed
  // list instead of stopping the whole program with all its other cases.
  auto wild_zero = [](CorePattern p, CoreTerm v) { return std::vector<CaseArm>{{std::move(p), std::move(v)}, {pw(), int_lit(0)}}; };
  cases.push_back({"2^62-1", case_of(big("4611686018427387903"), wild_zero(pint("4611686018427387903"), int_lit(1))), "1"});
  // The first row holds the largest immediate, one less than the value. The match has to pass over
  // it and reach the big literal in the second row.
  cases.push_back({"2^62", case_of(big("4611686018427387904"),
                                   {{pint("4611686018427387903"), int_lit(0)}, {pint("4611686018427387904"), int_lit(2)}, {pw(), int_lit(9)}}),
                   "2"});
  cases.push_back({"-2^62", case_of(big("-4611686018427387904"), wild_zero(pint("-4611686018427387904"), int_lit(3))), "3"});
  cases.push_back({"string literal", case_of(str("hello"), {{pstr("hi"), int_lit(0)}, {pstr("hello"), int_lit(4)}, {pw(), int_lit(9)}}), "4"});
  cases.push_back({"character", case_of(chr(233), {{pchr('a'), int_lit(0)}, {pchr(233), int_lit(5)}, {pw(), int_lit(9)}}), "5"});
  cases.push_back({"successor", case_of(int_lit(7), {{pzero(), int_lit(0)}, {psucc(pv("n")), var("n")}}), "6"});
  // The successor row comes first on purpose: 0 has no predecessor, so the row must fail and leave
  // the answer to the zero row.
  cases.push_back({"zero", case_of(int_lit(0), {{psucc(pw()), int_lit(1)}, {pzero(), int_lit(7)}}), "7"});
  cases.push_back({"head and tail", case_of(str("abc"), {{pht(pchr('a'), pstr("bc")), int_lit(8)}, {pw(), int_lit(0)}}), "8"});
  // The as-name keeps the matched list alive in the result: h is 9 and all is [9, 1], so consing
  // them gives [9, 9, 1]. The cell cannot be given up by the match while all still refers to it.
  cases.push_back({"as-pattern", case_of(list({int_lit(9), int_lit(1)}), {{pas("all", pcons(pv("h"), pw())), con("::", {var("h"), var("all")})}, {pw(), con("Nil")}}),
                   "[9, 9, 1]"});
  // The first row matches both outer conses and then fails on 2 against 5. The second row starts
  // from the same value and binds a = 1, b = 2 and r = [3], giving [2, 1, 3].
  cases.push_back({"nested constructors", case_of(list({int_lit(1), int_lit(2), int_lit(3)}),
                                                  {{pcons(pw(), pcons(pint("5"), pw())), int_lit(0)}, {pcons(pv("a"), pcons(pv("b"), pv("r"))), con("::", {var("b"), con("::", {var("a"), var("r")})})}, {pw(), con("Nil")}}),
                   "[2, 1, 3]"});
  cases.push_back({"sum immediate", case_of(con("Just", {typed_int(41)}), {{pcon("Nothing"), int_lit(0)}, {pcon("Just", {pv("n")}), prim(Prim::Op::add, {var("n"), int_lit(1)})}}), "42"});
  cases.push_back({"packed", case_of(con("Shape,Circle", {con("Color,Blue"), int_lit(4)}),
                                     {{pcon("Shape,Circle", {pcon("Color,Red"), pw()}), int_lit(0)}, {pcon("Shape,Circle", {pcon("Color,Blue"), pv("r")}), var("r")}, {pw(), int_lit(9)}}),
                   "4"});
  // Nothing else refers to the list, so under rc its first cell may be overwritten: x + 10 is 11
  // and r is [2].
  cases.push_back({"unique cell rebuilt", case_of(list({int_lit(1), int_lit(2)}), {{pcons(pv("x"), pv("r")), con("::", {prim(Prim::Op::add, {var("x"), int_lit(10)}), var("r")})}, {pw(), con("Nil")}}),
                   "[11, 2]"});
  // ys is used again after the match, so its cell must not be overwritten. Printing ys beside the
  // result exposes such a mistake: the second element would no longer read [1, 2].
  cases.push_back({"shared cell rebuilt", let("ys", list({int_lit(1), int_lit(2)}),
                                              list({case_of(force(var("ys")), {{pcons(pv("x"), pv("r")), con("::", {prim(Prim::Op::add, {var("x"), int_lit(10)}), var("r")})}, {pw(), con("Nil")}}), var("ys")})),
                   "[[11, 2], [1, 2]]"});
  auto rows = [](std::vector<std::pair<std::vector<CorePattern>, CoreTerm>> rs) {
    std::vector<CaseRow> out;
    for (auto& [ps, b] : rs) out.push_back(CaseRow{std::move(ps), std::move(b)});
    return out;
  };
  // Three rows tried in order: a first scrutinee of 0 answers 1, a second of 0 answers 2, and
  // anything else answers the sum. So (0, 5) gives 1, (5, 0) gives 2 and (3, 4) gives 7.
  auto two = [&](int a, int b) {
    return multi({int_lit(a), int_lit(b)}, rows({{{pint("0"), pw()}, int_lit(1)}, {{pw(), pint("0")}, int_lit(2)},
                                                 {{pv("x"), pv("y")}, prim(Prim::Op::add, {var("x"), var("y")})}}));
  };
  cases.push_back({"multi first", two(0, 5), "1"});
  cases.push_back({"multi second", two(5, 0), "2"});
  cases.push_back({"multi rest", two(3, 4), "7"});
  // The first list is [1], so the Nil row fails. The second row takes x = 1 and drops the head of
  // [2, 3], leaving ys = [3] and the answer [1, 3].
  cases.push_back({"multi lists", multi({list({int_lit(1)}), list({int_lit(2), int_lit(3)})},
                                        rows({{{pcon("Nil"), pv("ys")}, var("ys")}, {{pcons(pv("x"), pv("xs")), pcons(pw(), pv("ys"))}, con("::", {var("x"), var("ys")})}})),
                   "[1, 3]"});
  cases.push_back({"bool on comparison", let("x", int_lit(4), case_of(prim(Prim::Op::lt, {var("x"), int_lit(3)}), {{pcon("True"), int_lit(1)}, {pcon("False"), int_lit(2)}})), "2"});
  // Over the tree's budget, once with one scrutinee and once with as many as the list.
  std::vector<CaseRow> mrows;
  std::vector<CoreTerm> scrutinees;
  // The staircase rows again, spread over one scrutinee per position instead of nested in a list.
  // With 1 at position 12 and 2 at position 13, set below, row 12 answers 212.
  for (int i = 0; i + 1 < stairs; ++i) {
    std::vector<CorePattern> ps;
    for (int j = 0; j < stairs; ++j) ps.push_back(j == i ? pint("1") : j == i + 1 ? pint("2") : pw());
    mrows.push_back(CaseRow{ps, int_lit(200 + i)});
  }
  mrows.push_back(CaseRow{std::vector<CorePattern>(stairs, pw()), int_lit(0)});
  for (int j = 0; j < stairs; ++j) scrutinees.push_back(int_lit(j == 12 ? 1 : j == 13 ? 2 : 0));
  cases.push_back({"over budget", over_budget_case(12), "112"});
  cases.push_back({"over budget multi", multi(scrutinees, mrows), "212"});
  return cases;
}

struct Run_config {
  const char* mem;
  bool tree;
  bool sum;
};

TEST(C_gen_case, ProgramsOfCasesPrintTheirValues) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  const std::vector<Run_case> cases = run_cases();
  std::string expected = "[";
  std::vector<CoreTerm> all;
  for (const Run_case& c : cases) {
    // The separator depends on whether all is still empty, so it must be added before the term is
    // pushed. The result is the text of one list that holds every case's value in order.
    expected += (all.empty() ? "" : ", ") + std::string(c.printed);
    all.push_back(c.term);
  }
  expected += "]\n";
  const std::string dir = ::testing::TempDir();
  // Each memory strategy runs with everything on, then without the match tree, then without
  // unboxed sums. All six must print the same line.
  const Run_config configs[] = {{"boehm", true, true}, {"boehm", false, true}, {"boehm", true, false},
                                {"rc", true, true},    {"rc", false, true},    {"rc", true, false}};
  for (const Run_config& cfg : configs) {
    const std::string where = std::string(cfg.mem) + (cfg.tree ? " tree" : " no tree") + (cfg.sum ? " sum" : " cells");
    Generator g(&env, std::nullopt, cat);
    set_strategy(g, cfg.mem);
    g.sw.match_tree_on = cfg.tree;
    g.sw.sum_unbox_on = cfg.sum;
    g.bool_cond_on = g.sw.bool_cond_on;
    // All cases go into a single list, so gcc runs once per configuration rather than once per
    // case.
    g.entry_expr = list(all);
    g.fill_representation_tables();
    g.register_constructors();
    // Compiling the entry also collects lifted definitions in g, so it comes before the unit is
    // made from g.
    const std::string entry = g.cc(g.entry_expr);
    std::string unit = test_unit(g);
    const std::string run_line = "static zorv zorv_run(void){ return S_Unit; }\n";
    // The unit comes with a zorv_run that returns unit; its exact text is located and replaced by
    // one returning the compiled entry. The assertion stops the test if that text ever changes.
    const size_t at = unit.find(run_line);
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, run_line.size(), "static zorv zorv_run(void){ return " + entry + "; }\n");
    // The printed value stays reachable from a global, so that the leak check at exit reports
    // only cells the cases lost (main releases its reference under rc).
    const std::string printed = "putchar('\\n'); free(_b.p);";
    const size_t end = unit.rfind(printed);
    ASSERT_NE(end, std::string::npos);
    unit.replace(end, printed.size(), "putchar('\\n'); zorv_printed=zorv_inc(_r); free(_b.p);");
    // The declaration goes in front of zorv_run, and so ahead of the assignment placed near the
    // end of the unit, because C needs the global declared before its use.
    unit.insert(unit.find("static zorv zorv_run(void)"), "zorv zorv_printed;\n");
    // The process id keeps test processes running at the same time from sharing files. The tree
    // and sum settings are not part of the name, so later configurations reuse it, one after the
    // other.
    const std::string base = dir + "c_gen_case_" + std::string(cfg.mem) + "_" + std::to_string(getpid());
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before gcc reads it.
    std::ofstream(base + ".c") << unit;
    const bool rc = std::string(cfg.mem) == "rc";
    // With recovery turned off, undefined behaviour ends the program with a failing status, so the
    // status check below catches it as well as the search for its message.
    const std::string flags = rc ? "-fsanitize=address,undefined -fno-sanitize-recover=all -DZORV_RC_STATS "
                                   "-DZORV_C_NO_MIMALLOC=1 -lgmp -lm"
                                 : "-lgc -lgmp -lm";
    int status = 0;
    std::string diagnostics = run_command("gcc -std=gnu11 -O1 -w " + base + ".c -o " + base + " " + flags + " 2>&1", status);
    ASSERT_EQ(status, 0) << where << "\n" << diagnostics.substr(0, 3000);
    // Standard error goes to a file of its own, so the reuse counts and sanitizer reports cannot
    // mix with the printed value. A leak found at exit also makes the status nonzero.
    const std::string out = run_command("ZORV_RC_STATS=1 ASAN_OPTIONS=detect_leaks=1 " + base + " 2>" + base + ".err", status);
    const std::string err = Text::read_file(base + ".err").value_or("");
    EXPECT_EQ(out, expected) << where << "\n" << err.substr(0, 3000);
    EXPECT_EQ(status, 0) << where;
    if (rc) {
      // The unique cell is reused in place; the shared one misses and is copied.
      EXPECT_NE(err.find("rc-reuse: hit="), std::string::npos) << where << "\n" << err;
      EXPECT_EQ(err.find("rc-reuse: hit=0 "), std::string::npos) << where << "\n" << err;
      EXPECT_EQ(err.find(" miss=0\n"), std::string::npos) << where << "\n" << err;
      EXPECT_EQ(err.find("runtime error"), std::string::npos) << where << "\n" << err;
    }
    // The empty extension removes the executable. A failed assertion returns earlier and leaves
    // the files behind for inspection.
    for (const char* ext : {".c", ".err", ""}) std::remove((base + ext).c_str());
  }
}

TEST(C_gen_case, NoMatchingArmStopsWithTheCatalogueText) {
  // The text is the catalogue's in the language of the build (either detail level).
  struct Language {
    errors::Locale locale;
    const char* name;
    // Any one of these fragments is enough, since either detail level may be in force.
    std::vector<std::string> texts;
  } languages[] = {{errors::Locale::En, "en", {"no pattern matches this value", "None of the patterns"}},
                   {errors::Locale::Fr, "fr", {"aucun motif ne correspond", "Aucun motif de ce"}}};
  const std::string dir = ::testing::TempDir();
  for (const Language& language : languages) {
    errors::Catalog cat = errors::Catalog::load(language.locale).value();
    for (const std::string mem : {"boehm", "rc"})
      for (bool simple : {true, false}) {
        const std::string where = std::string(language.name) + " " + mem + (simple ? " simple" : " tree");
        Generator g(nullptr, std::nullopt, cat);
        set_strategy(g, mem);
        // Two shapes of case that both fail on 5 against 1: a bare integer pattern, and the same
        // pattern nested in a list cell.
        g.entry_expr = simple ? case_of(int_lit(5), {{pint("1"), int_lit(1)}})
                              : case_of(list({int_lit(5)}), {{pcons(pint("1"), pw()), int_lit(1)}});
        g.register_constructors();
        const std::string entry = g.cc(g.entry_expr);
        std::string unit = test_unit(g);
        const std::string run_line = "static zorv zorv_run(void){ return S_Unit; }\n";
        // If the placeholder were not found, replace would throw std::out_of_range, so the test
        // cannot go on with an unchanged program.
        unit.replace(unit.find(run_line), run_line.size(), "static zorv zorv_run(void){ return " + entry + "; }\n");
        const std::string base = dir + "c_gen_case_nonexh_" + mem + "_" + std::to_string(getpid());
        std::ofstream(base + ".c") << unit;
        const std::string libs = mem == "boehm" ? "-lgc -lgmp -lm" : "-DZORV_C_NO_MIMALLOC=1 -lgmp -lm";
        int status = 0;
        std::string diagnostics = run_command("gcc -std=gnu11 -O0 -w " + base + ".c -o " + base + " " + libs + " 2>&1", status);
        ASSERT_EQ(status, 0) << diagnostics.substr(0, 3000);
        // The order of the redirections matters: standard error is first pointed at the captured
        // pipe, and only then is standard output discarded. The other way round, both would be
        // lost.
        const std::string err = run_command(base + " 2>&1 >/dev/null", status);
        bool found = false;
        for (const std::string& t : language.texts) found = found || err.find(t) != std::string::npos;
        EXPECT_TRUE(found) << where << ": " << err;
        // run_command reports a wait status, not a bare exit code, so the code is extracted before
        // it is compared with 1.
        EXPECT_EQ(WEXITSTATUS(status), 1) << where;
        for (const char* ext : {".c", ""}) std::remove((base + ext).c_str());
      }
  }
}

}  // namespace
}  // namespace zorv::C_backend::case_test
