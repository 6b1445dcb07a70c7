// The pattern-match compiler and the destructuring texts, over patterns built by hand and a
// host that names variables from a counter and writes LEAF(n) for a selected row.
#include "c_backend/c_match.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "c_backend/c_emit.h"

namespace zorv {
namespace c_match_test {

using namespace C_match;

CorePattern pvar(const char* x) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}); }
CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
CorePattern pint(int64_t n) { return Core::mk_pat(Pat::IntLit{Big_int(n)}); }
CorePattern pcon(const char* k, std::vector<CorePattern> ps = {}) {
  return Core::mk_pat(Pat::Con{Sym(k), std::move(ps)});
}
CorePattern pas(const char* x, CorePattern p) { return Core::mk_pat(Pat::As{Sym(x), std::move(p)}); }
CoreTerm lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }

// The lambda in fresh captures this and heap_cons points at the heap member, so a Host must
// outlive each Tree_host it hands out and must not be moved meanwhile. The name counter belongs to
// the Host, so trees built one after another from the same Host go on numbering: a second match
// starts at t1 if the first used t0.
struct Host {
  int next = 0;
  int fresh_calls = 0;
  // Constructors listed here are tested by heap tag (TAGOF against CTAG_). One left out, such as
  // Nil, is tested by comparing the value with its S_ constant.
  HeapCons heap{Sym("Cons"), Sym("Box"), Sym("Pair"), Sym("Tag")};
  std::vector<PackedInfo> packed_infos;
  Tree_host tree(bool own_roots = false) {
    Tree_host h;
    h.fresh = [this] {
      ++fresh_calls;
      return "t" + std::to_string(next++);
    };
    h.heap_cons = &heap;
    h.own_roots = own_roots;
    // The text carries only the row's payload, so the same LEAF(n) appearing twice shows a row
    // that was copied onto several failing paths.
    h.leaf = [](const ReadOcc&, const TestedOf&, int n) { return "LEAF(" + std::to_string(n) + ");"; };
    return h;
  }
};

// A row with a single column: the pattern is matched against root 0 itself, which is what the
// empty path means. Longer paths name fields, so {0, {1}} is field 1 of root 0.
MatchRow row(CorePattern p, int payload) { return MatchRow{{{Occurrence{0, {}}, std::move(p)}}, payload}; }
const std::vector<std::pair<int, std::string>> root_x{{0, "o_xs"}};

// Covers both directions of the boolean shortcut: two arms turned into an if, and a boxed
// condition text turned back into a bare one. The switch is cleared first so that the caller's
// environment cannot change the outcome.
TEST(C_match, BoolMatchesBecomeIf) {
  unsetenv("ZORV_C_NO_MATCH_TREE");
  CoreTerm a = lit(1), b = lit(2), c = lit(3);
  // Gives the branch taken on True, or a null term when the arms do not make an if. The bodies a,
  // b and c are separate terms, so the result tells which arm was picked.
  auto then_of = [](const std::vector<CaseArm>& arms) -> CoreTerm {
    auto r = bool_if(arms);
    return r ? r->first : CoreTerm();
  };
  // The True branch comes first in the result even when the False arm is written first.
  EXPECT_EQ(then_of({{pcon("False"), a}, {pcon("True"), b}}), b);
  EXPECT_EQ(then_of({{pcon("True"), a}, {pcon("False"), b}}), a);
  // Refused in turn: a pattern that also binds a name, a third arm, and two arms for the same
  // constructor.
  EXPECT_FALSE(bool_if({{pas("t", pcon("True")), a}, {pcon("False"), b}}));
  EXPECT_FALSE(bool_if({{pcon("True"), a}, {pcon("False"), b}, {pwild(), c}}));
  EXPECT_FALSE(bool_if({{pcon("True"), a}, {pcon("True"), b}}));
  // The very arms that made an if above are refused once the switch is set. It is cleared again so
  // that it does not leak into later tests.
  setenv("ZORV_C_NO_MATCH_TREE", "", 1);
  EXPECT_FALSE(bool_if({{pcon("True"), a}, {pcon("False"), b}}));
  unsetenv("ZORV_C_NO_MATCH_TREE");

  // The closing parenthesis that matches MK_BOOL( must be the last character.
  // MK_BOOL(a)&&MK_BOOL(b) has the right start and end, yet cutting those off would leave
  // a)&&MK_BOOL(b, so the parentheses have to be counted.
  struct Case {
    const char* s;
    std::optional<std::string> want;
  } cases[] = {
      {"MK_BOOL(a<b)", "a<b"},
      {"MK_BOOL((a)<(b))", "(a)<(b)"},
      {"MK_BOOL(a)&&MK_BOOL(b)", std::nullopt},
      {"MK_BOOL(a<b)+1", std::nullopt},
      {"MK_BOOL(", std::nullopt},
      {"MK_BOOL()", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unbox_bool_cond(c.s), c.want) << c.s;
}

// With no rows the match can only fail, and with a variable in the first row that row wins
// outright, so the Nil row below it leaves no trace. Neither case evaluates the scrutinee, hence
// no name is drawn.
TEST(C_match, TreesWithoutTests) {
  Host h;
  EXPECT_EQ(cc_match_tree(h.tree(), root_x, {}), "/*zorv:dtree*/zorv_nonexhaustive();");
  EXPECT_EQ(cc_match_tree(h.tree(), root_x, {row(pvar("y"), 4), row(pcon("Nil"), 5)}), "/*zorv:dtree*/LEAF(4);");
  EXPECT_EQ(h.fresh_calls, 0);
}

// case xs of Cons a (Cons b _) -> 0; Cons a Nil -> 1; _ -> 2
TEST(C_match, NestedListPatternTestsEachSubValueOncePerPath) {
  Host h;
  std::vector<MatchRow> rows{row(pcon("Cons", {pvar("a"), pcon("Cons", {pvar("b"), pwild()})}), 0),
                             row(pcon("Cons", {pvar("a"), pcon("Nil")}), 1), row(pwild(), 2)};
  // Rows 0 and 1 share the test of t0, and the tail is forced once into t1 for both. The wildcard
  // row appears twice, since it must catch a value that fails at the root as well as one whose
  // tail is neither Cons nor Nil.
  EXPECT_EQ(cc_match_tree(h.tree(), root_x, rows),
            "/*zorv:dtree*/{zorv t0=zorv_force(o_xs);if(IS_HEAP(t0)&&TAGOF(t0)==CTAG_Cons){"
            "{zorv t1=zorv_force(CELL(t0)->f[1]);if(IS_HEAP(t1)&&TAGOF(t1)==CTAG_Cons){LEAF(0);}"
            "else if(t1==S_Nil){LEAF(1);}else{LEAF(2);}}}"
            "else{LEAF(2);}}");
  // Owned scrutinees are evaluated in place; nested ones never are.
  Host o;
  // With own_roots the forced value is written back into o_xs before t0 is made a copy of it.
  std::string owned = cc_match_tree(o.tree(true), root_x, rows);
  EXPECT_EQ(owned.rfind("/*zorv:dtree*/{o_xs=zorv_force_field(o_xs);zorv t0=o_xs;", 0), 0u) << owned;
  EXPECT_NE(owned.find("zorv t1=zorv_force(CELL(t0)->f[1]);"), std::string::npos);
}

TEST(C_match, LiteralHeadsShareTestsInFirstAppearanceOrder) {
  Host h;
  auto lit_row = [](PatDesc d, int n) { return row(Core::mk_pat(std::move(d)), n); };
  // This value does not fit in 64 bits, so the literal test has to handle a big integer as well as
  // a small one.
  Big_int big = *Big_int::parse("99999999999999999999");
  std::vector<MatchRow> ints{lit_row(Pat::IntLit{Big_int(7)}, 0), lit_row(Pat::IntLit{big}, 1),
                             lit_row(Pat::IntLit{Big_int(7)}, 2), row(pvar("n"), 3)};
  // Row 2 repeats the literal 7 and can never be reached, because row 0 already takes it, so
  // LEAF(2) is missing from the text.
  EXPECT_EQ(cc_match_tree(h.tree(), root_x, ints),
            "/*zorv:dtree*/{zorv t0=zorv_force(o_xs);if(" + C_emit::int_lit_test("t0", Big_int(7)) +
                "){LEAF(0);}else if(" + C_emit::int_lit_test("t0", big) + "){LEAF(1);}else{LEAF(3);}}");
  std::vector<MatchRow> texts{lit_row(Pat::StringLit{"h\"i"}, 0), lit_row(Pat::CharLit{0xe9}, 1)};
  // The string h"i is three bytes long, which is the length compared before memcmp, and its quote
  // is escaped in the C text. The character 0xe9 is written as decimal 233. No row catches the
  // rest, so the last branch is the failure.
  EXPECT_EQ(cc_match_tree(h.tree(), root_x, texts),
            "/*zorv:dtree*/{zorv t1=zorv_force(o_xs);if(STRLEN(t1)==3&&memcmp(STRPTR(t1),\"h\\\"i\",3)==0){LEAF(0);}"
            "else if(CHRCP(t1)==233){LEAF(1);}else{zorv_nonexhaustive();}}");
}

// A Box may be an immediate or a heap cell, so its test accepts either form. The read of its field
// chooses at run time too: the immediate's payload is boxed again with MK_INT, while the cell's
// field is loaded as it is.
TEST(C_match, SumImmediatesReadTheirPayload) {
  Host h;
  Tree_host t = h.tree();
  t.sum = [](Sym k) { return k.view() == "Box"; };
  std::string s = cc_match_tree(t, root_x, {row(pcon("Box", {pint(1)}), 0)});
  EXPECT_NE(s.find("((IS_SUM(t0)&&SUM_TAG(t0)==CTAG_Box)||(IS_HEAP(t0)&&TAGOF(t0)==CTAG_Box))"), std::string::npos);
  EXPECT_NE(s.find("zorv_force((IS_SUM(t0)?MK_INT(SUM_PAY(t0)):CELL(t0)->f[0]))"), std::string::npos) << s;
}

// Tag (Red|Green|Blue) x y, stored packed: one cell tag per colour, fields 1 and 2 in slots 0 and 1.
TEST(C_match, PackedConstructors) {
  PackedInfo colours{{Sym("Red"), Sym("Green"), Sym("Blue")}};
  Host h;
  Tree_host t = h.tree();
  // A null result means the constructor is not packed. The pointer refers to the local colours,
  // which has to live as long as the host is used.
  t.packed = [&](Sym k) { return k.view() == "Tag" ? &colours : nullptr; };
  t.packed_tag = [](Sym k, int i) { return "PTAG_" + std::string(k.view()) + "_" + std::to_string(i); };
  std::vector<std::string> reads;
  // Each leaf records how it would read field 0, which has no slot, and field 2, which has moved
  // down by one.
  t.leaf = [&](const ReadOcc& read, const TestedOf&, int n) {
    reads.push_back(read(Occurrence{0, {0}}) + "|" + read(Occurrence{0, {2}}));
    return "LEAF(" + std::to_string(n) + ");";
  };
  std::vector<MatchRow> rows{row(pcon("Tag", {pcon("Green"), pwild(), pint(0)}), 0),
                             row(pcon("Tag", {pwild(), pwild(), pvar("z")}), 1)};
  std::string s = cc_match_tree(t, root_x, rows);
  // Green first (its row comes first), then every colour in enumeration order.
  size_t g = s.find("TAGOF(t0)==PTAG_Tag_1"), r = s.find("TAGOF(t0)==PTAG_Tag_0"), b = s.find("TAGOF(t0)==PTAG_Tag_2");
  // npos is the largest size_t, so once b is known to be found, the two order checks below also
  // prove that g and r were found.
  ASSERT_NE(b, std::string::npos) << s;
  EXPECT_LT(g, r);
  EXPECT_LT(r, b);
  EXPECT_NE(s.find("zorv_force(CELL(t0)->f[1])"), std::string::npos) << s;
  ASSERT_FALSE(reads.empty());
  // The first leaf lies under Green, where the colour is already known from the cell tag: field 0
  // reads as the constant and field 2 comes from slot 1.
  EXPECT_EQ(reads.front(), "S_Green|CELL(t0)->f[1]");
  // Purple is not among the enumerated colours, so it has no cell tag and the plan is given up.
  EXPECT_THROW(cc_match_tree(t, root_x, {row(pcon("Tag", {pcon("Purple"), pwild(), pwild()}), 0)}), Plan_fallback);
}

// Rows (i, j, 0) over three scrutinees: one root node, a nodes below it, a*b at the third level.
std::vector<MatchRow> grid(int a, int b) {
  std::vector<MatchRow> rows;
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j)
      rows.push_back(MatchRow{{{Occurrence{0, {}}, pint(i)}, {Occurrence{1, {}}, pint(j)}, {Occurrence{2, {}}, pint(0)}},
                              static_cast<int>(rows.size())});
  return rows;
}
const std::vector<std::pair<int, std::string>> three_roots{{0, "a"}, {1, "b"}, {2, "c"}};

// Each node draws one name, so the count of fresh calls is the count of nodes. A tree of exactly
// the limit is still built.
TEST(C_match, TreesStopAtTheNodeLimit) {
  Host exact;
  EXPECT_NO_THROW(cc_match_tree(exact.tree(), three_roots, grid(7, 2856)));  // 1 + 7 + 7*2856 = 20000
  EXPECT_EQ(exact.fresh_calls, max_tree_nodes);
  std::vector<MatchRow> one_more = grid(7, 2856);
  // The second literal 5000 lies outside 0 to 2855, so under a = 0 it opens one more node at the
  // third level, making 20001.
  one_more.push_back(MatchRow{{{Occurrence{0, {}}, pint(0)}, {Occurrence{1, {}}, pint(5000)}, {Occurrence{2, {}}, pint(0)}}, 0});
  Host over;
  EXPECT_THROW(cc_match_tree(over.tree(), three_roots, one_more), Plan_fallback);
  // A far larger match is abandoned as soon as the limit is passed, before a name is drawn.
  Host big;
  // This grid would need 1 + 30 + 30*2856 = 85711 nodes. No name drawn means the size is checked
  // before text is produced.
  EXPECT_THROW(cc_match_tree(big.tree(), three_roots, grid(30, 2856)), Plan_fallback);
  EXPECT_EQ(big.fresh_calls, 0);
}

// Rows (i, y) for even i and (_, i) for odd i, then (_, _): few nodes, but every node under
// an even literal tests every odd one, so the tree has about (n/2)^2 branches.
std::vector<MatchRow> alternating(int n) {
  std::vector<MatchRow> rows;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) rows.push_back(MatchRow{{{Occurrence{0, {}}, pint(i)}, {Occurrence{1, {}}, pvar("y")}}, i});
    else rows.push_back(MatchRow{{{Occurrence{0, {}}, pwild()}, {Occurrence{1, {}}, pint(i)}}, i});
  }
  // The last row catches whatever is left, with n as its payload.
  rows.push_back(MatchRow{{{Occurrence{0, {}}, pwild()}, {Occurrence{1, {}}, pwild()}}, n});
  return rows;
}

TEST(C_match, TreesStopAtTheWorkLimit) {
  const std::vector<std::pair<int, std::string>> two_roots{{0, "a"}, {1, "b"}};
  // 101 nodes and about 5,000 branches: built, one leaf per branch.
  Host small;
  int leaves = 0;
  Tree_host t = small.tree();
  t.leaf = [&](const ReadOcc&, const TestedOf&, int n) {
    ++leaves;
    return "LEAF(" + std::to_string(n) + ");";
  };
  const std::string text = cc_match_tree(t, two_roots, alternating(200));
  // The nodes are the root, one for b under the root's default, and one under each of a = 2, 4,
  // ..., 198, which is 99. Under a = 0 none is needed, since row 0 comes first and takes any b.
  EXPECT_EQ(small.fresh_calls, 101);
  EXPECT_GT(leaves, 5000);
  // Under the branch for a = 4, b = 1 and b = 3 select their rows, any other b selects row 4.
  EXPECT_NE(text.find("if((IS_INT(t2)&&GET_INT(t2)==1)){LEAF(1);}else if((IS_INT(t2)&&GET_INT(t2)==3)){LEAF(3);}"
                      "else if((IS_INT(t2)&&GET_INT(t2)==5)){LEAF(4);}"),
            std::string::npos)
      << text.substr(0, 2000);
  // 501 nodes, far under the node limit, but some 250,000 branches: abandoned unmade.
  Host big;
  EXPECT_THROW(cc_match_tree(big.tree(), two_roots, alternating(1000)), Plan_fallback);
  EXPECT_EQ(big.fresh_calls, 0);
}

// Here v is the value matched and K the text to run on success, placed innermost. A failed test
// simply skips K. In the string case the tail's test is t3 and the head's t4, because the tail's
// text is built first and then handed to the head as its continuation.
TEST(C_match, NestedIfTests) {
  HeapCons heap{Sym("Cons")};
  struct Case {
    const char* what;
    CorePattern p;
    const char* want;
  } cases[] = {
      {"wild", pwild(), "K"},
      {"as", pas("all", pvar("y")), "{zorv o_all=v;{zorv o_y=v;K}}"},
      {"zero", Core::mk_pat(Pat::Zero{}), "{zorv t0=zorv_force(v);if(IS_INT(t0)&&GET_INT(t0)==0){K}}"},
      {"successor", Core::mk_pat(Pat::Succ{pvar("n")}),
       "{zorv t0=zorv_force(v);if(zorv_pos(t0)){zorv t1=zorv_sub(t0,MK_INT(1));{zorv o_n=t1;K}}}"},
      {"string cons", Core::mk_pat(Pat::Cons{Core::mk_pat(Pat::CharLit{97}), Core::mk_pat(Pat::EmptyString{})}),
       "{zorv t0=zorv_force(v);if(STRLEN(t0)){zorv t1=zorv_strhead(t0);zorv t2=zorv_strtail(t0);"
       "{zorv t4=zorv_force(t1);if(CHRCP(t4)==97){{zorv t3=zorv_force(t2);if(STRLEN(t3)==0){K}}}}}}"},
      {"constructor", pcon("Cons", {pvar("h"), pcon("Nil")}),
       "{zorv t0=zorv_force(v);if(IS_HEAP(t0)&&TAGOF(t0)==CTAG_Cons){{zorv o_h=CELL(t0)->f[0];"
       "{zorv t1=zorv_force(CELL(t0)->f[1]);if(t1==S_Nil){K}}}}}"},
  };
  for (const Case& c : cases) {
    // The counter restarts for each case, so the expected texts all begin at t0.
    int n = 0;
    EXPECT_EQ(match_pat([&] { return "t" + std::to_string(n++); }, heap, "v", c.p, "K"), c.want) << c.what;
  }
  // An else is written only when the first argument asks for it and there are names to release.
  EXPECT_EQ(fail_else(true, {"o_a", "o_b"}), "else{zorv_dec(o_a);zorv_dec(o_b);}");
  EXPECT_EQ(fail_else(false, {"o_a"}), "");
  EXPECT_EQ(fail_else(true, {}), "");
}

TEST(C_match, ClausePlans) {
  NameSet used{Sym("a"), Sym("all")};
  CorePattern box = pcon("Box", {pvar("a"), pvar("unused"), pcon("Nil")});
  // The name whole is not used, so the as-pattern falls away and the plan is that of the Box
  // inside it.
  auto plan = clause_plan(0, pas("whole", box), used);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, ClausePlan::Kind::Con);
  EXPECT_EQ(plan->subs[0].kind, ClausePlan::Kind::Bind);
  EXPECT_EQ(plan->subs[1].kind, ClausePlan::Kind::Skip);
  // Nil has no fields and so nothing to bind, which makes it a skip like the unused variable.
  EXPECT_EQ(plan->subs[2].kind, ClausePlan::Kind::Skip);
  // A used name for the whole value together with a constructor below it has no plan, and neither
  // has a successor pattern.
  EXPECT_FALSE(clause_plan(0, pas("all", box), used));
  EXPECT_FALSE(clause_plan(0, Core::mk_pat(Pat::Succ{pwild()}), used));
  EXPECT_EQ(clause_plan(0, pcon("Nil"), used)->kind, ClausePlan::Kind::Skip);

  // Unlike clause_plan, this accepts a used as-name over a constructor. Each used name is paired
  // with the place it is read from, and b is left out because it is not used.
  auto binds = clause_binds(Occurrence{1, {}}, pas("all", pcon("Pair", {pvar("a"), pvar("b")})), used);
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0], (std::pair<std::string, Occurrence>{"o_all", Occurrence{1, {}}}));
  EXPECT_EQ(binds[1], (std::pair<std::string, Occurrence>{"o_a", Occurrence{1, {0}}}));
}

// The reads a decision tree would hand over once xs and its tail were tested into t0 and t1.
Destructure_host dhost(bool rc, int& n) {
  // The counter is held by reference, so hosts made with the same n draw from one sequence and n
  // must outlive them.
  Destructure_host h;
  h.fresh = [&n] { return "r" + std::to_string(n++); };
  h.rc = rc;
  // Expects a path with at least one step: the last step is the field, and the length decides
  // whether the parent is the root cell t0 or the tail cell t1.
  h.read_occ = [](const Occurrence& o) {
    std::string parent = o.path.size() == 1 ? "t0" : "t1";
    return "CELL(" + parent + ")->f[" + std::to_string(o.path.back()) + "]";
  };
  h.tested_of = [](const Occurrence& o) -> std::optional<std::string> {
    if (o.path.empty()) return "t0";
    if (o.path == std::vector<int>{1}) return "t1";
    return std::nullopt;
  };
  return h;
}

TEST(C_match, DestructuringReusesAUniqueCell) {
  int n = 0;
  NameSet used{Sym("a"), Sym("b")};
  Destructure_host rc = dhost(true, n), gc = dhost(false, n);
  // With counts a skipped value still has to be released, while a plain bind hands its reference
  // to the new name and needs no increment.
  EXPECT_EQ(emit_destructure(rc, "o_xs", ClausePlan{}).text, "zorv_dec(o_xs);");
  EXPECT_EQ(emit_destructure(gc, "o_xs", ClausePlan{}).text, "");
  Destructure bind = emit_destructure(rc, "o_xs", *clause_plan(0, pvar("a"), used));
  EXPECT_EQ(bind.text, "zorv o_a=o_xs;");
  EXPECT_EQ(bind.names, std::vector<std::string>{"o_a"});

  // Cons a (Cons b _)
  n = 0;
  ClausePlan nested = *clause_plan(0, pcon("Cons", {pvar("a"), pcon("Cons", {pvar("b"), pwild()})}), used);
  Destructure d = emit_destructure(rc, "o_xs", nested);
  // When the cell is unshared its fields are moved out uncounted, the unused one is released and
  // the cell is kept in r0 or r1. When it is shared, the fields are incremented before the parent
  // is released, since that release could free them. The tokens start at 0 and stay so on a miss,
  // so the outer cell can be reused even if the inner one cannot.
  EXPECT_EQ(d.text,
            "zorv o_a=0;zorv o_b=0;zorv r1=0;zorv r0=0;"
            "/*zorv:dmatch*/if(o_xs==t0&&CELL(t0)->rc==1){o_a=CELL(t0)->f[0];zorv r2=CELL(t0)->f[1];"
            "/*zorv:dmatch*/if(r2==t1&&CELL(t1)->rc==1){o_b=CELL(t1)->f[0];zorv_dec(CELL(t1)->f[1]);r1=t1;}"
            "else{o_b=zorv_inc(CELL(t1)->f[0]);zorv_dec(r2);ZORV_REUSE_MISS();}"
            "r0=t0;}else{o_a=zorv_inc(CELL(t0)->f[0]);o_b=zorv_inc(CELL(t1)->f[0]);zorv_dec(o_xs);ZORV_REUSE_MISS();}");
  EXPECT_EQ(d.names, (std::vector<std::string>{"o_a", "o_b"}));
  // Each token goes with its cell's size, here the two fields of Cons.
  EXPECT_EQ(d.tokens, (std::vector<std::pair<std::string, int>>{{"r0", 2}, {"r1", 2}}));

  // Without reference counts the cells have no count to test and nothing is reused.
  Destructure plain = emit_destructure(gc, "o_xs", nested);
  EXPECT_EQ(plain.text, "zorv o_a=CELL(t0)->f[0];zorv o_b=CELL(t1)->f[0];");
  EXPECT_TRUE(plain.tokens.empty());
}

TEST(C_match, DestructuringPackedCells) {
  int n = 0;
  Destructure_host h = dhost(true, n);
  h.packed = [](Sym k) { return k.view() == "Tag"; };
  // The first field lives in the tag, so a Tag of arity 3 occupies two slots.
  h.size = [](Sym, int arity) { return arity - 1; };
  // The question mark marks text that came from this callback. It shows up only in the shared
  // branch below; the unique branch works out the slot itself, so field 2 becomes f[1].
  h.read_occ = [](const Occurrence& o) { return o.path.back() == 0 ? std::string("S_Green") : "CELL(t0)->f[?]"; };
  NameSet used{Sym("c"), Sym("z")};
  Destructure d = emit_destructure(h, "o_v", *clause_plan(0, pcon("Tag", {pvar("c"), pwild(), pvar("z")}), used));
  EXPECT_EQ(d.text,
            "zorv o_c=0;zorv o_z=0;zorv r0=0;/*zorv:dmatch*/if(o_v==t0&&CELL(t0)->rc==1){o_c=S_Green;"
            "zorv_dec(CELL(t0)->f[0]);o_z=CELL(t0)->f[1];r0=t0;}"
            "else{o_c=zorv_inc(S_Green);o_z=zorv_inc(CELL(t0)->f[?]);zorv_dec(o_v);ZORV_REUSE_MISS();}");
  EXPECT_EQ(d.tokens, (std::vector<std::pair<std::string, int>>{{"r0", 2}}));
}

}  // namespace
}  // namespace zorv
