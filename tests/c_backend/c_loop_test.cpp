// The loop planners' pieces that the dump goldens cannot reach: the ivdep decision, the
// fresh-name counter after a refusal, the loop-nest proof check, the borrowed-argument rule
// of Double lanes and naive substitution, over values and small Core terms built by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "c_backend/c_loop_boolcond.h"
#include "c_backend/c_loop_counted.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv {
namespace c_loop_test {

using namespace C_loop;

CoreTerm var(const char* x) { return Core::mk(Kind::Var{Sym(x)}); }
CoreTerm app(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{f, a}); }

LoopExpr ctr(const char* c) { return lx(Lx::Counter{Sym(c)}); }
LoopExpr cst(const char* d) { return lx(Lx::Const{d}); }

TEST(C_loop, IvdepNeedsOneMovingIndexPerWrittenArray) {
  const Sym a("a");
  auto plan = [&](std::vector<LoopAccess> accesses, ArrayFlavour f) {
    CountedLoopPlan p;
    p.counters = {{Sym("i"), 1, "_t0_rc"}};
    p.test = Bound::Counter_bound{Sym("i"), Cmp_kind::Lt, true, cst("10")};
    p.arrays = {{a, ArrayLocals{"h", "c", "l", f, "p"}}};
    p.accesses = std::move(accesses);
    return p;
  };
  LoopExpr i = ctr("i");
  LoopExpr i1 = lx(Lx::Add{ctr("i"), cst("1")});
  struct Case {
    const char* what;
    CountedLoopPlan plan;
    bool ivdep;
  } cases[] = {
      {"read and write at i", plan({{a, i, false}, {a, i, true}}, ArrayFlavour::Af_imm), true},
      {"write at i, read at i+1", plan({{a, i, true}, {a, i1, false}}, ArrayFlavour::Af_imm), false},
      {"plain elements", plan({{a, i, true}}, ArrayFlavour::Af_plain), false},
      {"write at a fixed index", plan({{a, cst("3"), true}}, ArrayFlavour::Af_dbl), false},
      {"write at i*2 (stride unknown)", plan({{a, lx(Lx::Mul{ctr("i"), cst("2")}), true}}, ArrayFlavour::Af_dbl),
       false},
      {"only reads", plan({{a, cst("3"), false}}, ArrayFlavour::Af_dbl), true},
      {"no arrays", CountedLoopPlan{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_ivdep(c.plan), c.ivdep) << c.what;
}

TEST(C_loop, RefusedBoolPlanGivesTheFreshNamesBack) {
  LoopPlanContext ctx;
  int counter = 7;
  Fresh fresh = [&counter] { return "_t" + std::to_string(counter++); };
  CoreTerm print = Core::mk(Kind::Prim{Core::prim(Prim::Op::printLine), {Core::mk(Kind::StringLit{"x"})}});
  CoreTerm cond = Core::mk(Kind::Con{Sym("True"), {}});
  EXPECT_FALSE(boolcond_plan(ctx, counter, fresh, cond, print));
  EXPECT_EQ(counter, 7);
  // A loop refused in its classification ("cond shape: "), after its raw cell took a name.
  CoreTerm write = Core::mk(Kind::Prim{Prim::Perform{Sym("Mut"), Sym("writeRef"), 2},
                                       {var("$mut$x"), Core::mk(Kind::IntLit{Big_int(1)})}});
  CoreTerm body = Core::mk(Kind::Do{{Stmt::Line{write}}});
  CoreTerm odd = Core::mk(Kind::StringLit{"not a condition"});
  EXPECT_FALSE(boolcond_plan(ctx, counter, fresh, odd, body));
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(ctx.depth, 0);
}

CoreTerm mut(const char* op, std::vector<CoreTerm> args) {
  int n = int(args.size());
  return Core::mk(Kind::Prim{Prim::Perform{Sym("Mut"), Sym(op), n}, std::move(args)});
}
CoreStmt bind(const char* x, CoreTerm t) { return Stmt::Bind{Core::mk_pat(Pat::Var{Core::written(Sym(x))}), t}; }
CoreTerm thunk(std::vector<CoreStmt> stmts) {
  return Core::mk(Kind::Lam{Core::written(Sym("_")), std::nullopt, Core::mk(Kind::Do{std::move(stmts)})});
}
CoreTerm int_lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }

// A nested loop is planned with the context extended by the outer plan (its born cell, one
// more level of nesting); a refusal later in the body leaves the context as it was.
TEST(C_loop, NestedPlanningLeavesTheContextAsItFoundIt) {
  LoopPlanContext ctx;
  ctx.opened_cells = {Sym("$mut$other")};
  ctx.raw_cell_locals = {{Sym("$mut$far"), "_t90_bw"}};
  ctx.long_locals = {{Sym("m"), "_t91_bv"}};
  ctx.hoisted_names = {Sym("arr")};
  ctx.hoisted_arrays = {{Sym("arr"), ArrayLocals{"h", "c", "l", ArrayFlavour::Af_imm, "p"}}};
  const LoopPlanContext before = ctx;
  CoreTerm inner = Core::mk(Kind::Prim{
      Core::prim(Prim::Op::loopWhile),
      {thunk({bind("r", mut("readRef", {var("$mut$j")})),
              Stmt::Line{Core::mk(Kind::Prim{Core::prim(Prim::Op::lt), {var("r"), int_lit(3)}})}}),
       thunk({bind("q", mut("readRef", {var("$mut$j")})),
              bind("w", Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {var("q"), int_lit(1)}})),
              Stmt::Line{mut("writeRef", {var("$mut$j"), var("w")})}})}});
  CoreTerm body = Core::mk(Kind::Do{{bind("$mut$j", mut("newRef", {int_lit(0)})), Stmt::Line{inner},
                                     Stmt::LetStmt{Sym("z"), Core::mk(Kind::StringLit{"not raw"})}}});
  int counter = 0;
  Fresh fresh = [&counter] { return "_t" + std::to_string(counter++); };
  EXPECT_FALSE(boolcond_plan(ctx, counter, fresh, Core::mk(Kind::Con{Sym("True"), {}}), body));
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(ctx.opened_cells, before.opened_cells);
  EXPECT_EQ(ctx.raw_cell_locals, before.raw_cell_locals);
  EXPECT_EQ(ctx.long_locals, before.long_locals);
  EXPECT_EQ(ctx.depth, 0);
  EXPECT_EQ(ctx.hoisted_names, before.hoisted_names);
  EXPECT_EQ(ctx.hoisted_arrays, before.hoisted_arrays);
}

// ---- the loop-nest interval analysis ----

BcExpr bleaf(const char* r) { return bx(Bx::Leaf{r}); }
BcExpr blit(const char* d) { return bx(Bx::Lit{d}); }
BcEntry item(BcItem i) { return BcEntry{Stmt::Line{var("x")}, std::move(i)}; }
BcBlock items(std::vector<BcEntry> entries) {
  BcBlock b;
  b.entries = std::move(entries);
  return b;
}
HullEnd lit_end(int64_t k) { return {End_base::Zero{}, Big_int(k)}; }
HullEnd sym_end(const char* l, int64_t k) { return {End_base::Local{l}, Big_int(k)}; }
HullEnd plus_end() { return {End_base::Plus_inf{}, Big_int(0)}; }
std::string end_str(const HullEnd& e) {
  return std::visit(overloaded{[](const End_base::Zero&) { return std::string("0"); },
                               [](const End_base::Minus_inf&) { return std::string("-inf"); },
                               [](const End_base::Plus_inf&) { return std::string("+inf"); },
                               [](const End_base::Local& l) { return l.c_name; }},
                    e.base) +
         (e.offset.is_zero() ? "" : (e.offset.is_negative() ? "" : "+") + e.offset.decimal());
}
std::string hull_str(const Hull& h) { return "[" + end_str(h.low) + ", " + end_str(h.high) + "]"; }

// while …: j := 0; (counted, counter j: while j < m: a[j] := …; j := j + 1) — j an outer cell
// of the plan (raw local _j), m a raw leaf (_vm), a an array of the plan (length _al).
struct Nest_case {
  Rc<CountedLoopPlan> inner = make_rc<CountedLoopPlan>();
  BoolCondPlan plan;
  Nest_case() {
    inner->counters = {{Sym("j"), 1, "_rc"}};
    inner->test = Bound::Counter_bound{Sym("j"), Cmp_kind::Lt, true, lx(Lx::Leaf{"_vm"})};
    inner->guards = {{ctr("j"), Sym("a")}};
    inner->arrays = {{Sym("a"), ArrayLocals{"_ah", "_ac", "_al", ArrayFlavour::Af_imm, "_ae"}}};
    inner->leaves = {{"", "_vm", Leaf_source::Ready{}}};
    plan.raw_cells = {{Sym("j"), "_j"}};
    plan.raw_leaves = {{Sym("m"), "_fm", "_vm"}};
    plan.arrays = inner->arrays;
    plan.cond = bc(Bc::Const{true});
  }
  void body(std::vector<BcEntry> entries) { plan.body = items(std::move(entries)); }
  // j born in the body, counting down while 0 <= j.
  void count_down() {
    plan.raw_cells.clear();
    inner->counters[0].step = -1;
    inner->test = Bound::Counter_bound{Sym("j"), Cmp_kind::Le, false, cst("0")};
  }
  BcEntry counted() { return item(Bi::Counted{CountedPlanRef(inner), var("x")}); }
};

std::string ranges_str(const std::vector<PrehoistedLoop>& pre) {
  std::string s;
  for (const auto& p : pre)
    for (const auto& [c, h] : p.ranges) s += std::string(c.view()) + hull_str(h) + " ";
  return s;
}
std::string checks_str(const std::vector<EntryCheck>& checks) {
  std::string s;
  for (const auto& c : checks) s += std::string(c.cell.view()) + hull_str(c.hull) + " ";
  return s;
}

// The counter of the inner loop, stored 0 each turn, is proved to stay in [0, +inf) across
// turns (every candidate with a finite high end fails: the inner loop leaves j at m or more),
// which the entry checks; during the inner loop it sweeps [0, m-1], which the prehoisted
// loop's guard (j within a) is checked over. Switched off, nothing is prehoisted.
TEST(C_loop, NestAnalysisProvesAStoredCounter) {
  Nest_case n;
  n.body({item(Bi::RawStore{"_j", blit("0")}), n.counted()});
  LoopPlanContext ctx;
  auto [pre, checks] = nest_analyze(ctx, n.plan);
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].plan.get(), n.inner.get());
  EXPECT_EQ(ranges_str(pre), "j[0, _vm-1] ");
  EXPECT_EQ(checks_str(checks), "j[0, +inf] ");

  // The constant reaches the store through a let of its own, as the classification binds it.
  Nest_case let;
  let.body({item(Bi::RawLet{Sym("z"), "_z", Raw_source::Expr{blit("0")}}), item(Bi::RawStore{"_j", bleaf("_z")}),
            let.counted()});
  auto [pre2, checks2] = nest_analyze(ctx, let.plan);
  EXPECT_EQ(ranges_str(pre2), "j[0, _vm-1] ");
  EXPECT_EQ(checks_str(checks2), "j[0, +inf] ");

  setenv("ZORV_C_NO_NEST_SPEC", "", 1);
  auto off = nest_analyze(ctx, n.plan);
  unsetenv("ZORV_C_NO_NEST_SPEC");
  EXPECT_TRUE(off.first.empty() && off.second.empty());
  ctx.nest_analysis = false;
  off = nest_analyze(ctx, n.plan);
  EXPECT_TRUE(off.first.empty() && off.second.empty());
}

// What the analysis proves, case by case: the ranges of the prehoisted loops (empty when none
// is) and the entry checks.
TEST(C_loop, NestAnalysisCases) {
  struct Case {
    const char* name;
    std::function<void(Nest_case&)> make;
    const char* ranges;
    const char* checks;
  };
  const std::vector<Case> cases = {
      {"no counted loop", [](Nest_case& n) { n.body({item(Bi::RawStore{"_j", blit("0")})}); }, "", ""},
      {"a counter born each turn: nothing to check at entry",
       [](Nest_case& n) {
         n.plan.raw_cells.clear();
         n.body({item(Bi::IntBirth{Sym("j"), "_j", blit("0")}), n.counted()});
       },
       "j[0, _vm-1] ", ""},
      {"counting down from m - 1 to 0 (0 <= j)",
       [](Nest_case& n) {
         n.count_down();
         n.body({item(Bi::IntBirth{Sym("j"), "_j", bx(Bx::Sub{bleaf("_vm"), blit("1")})}), n.counted()});
       },
       "j[0, _vm-1] ", ""},
      {"a counter stepped by an array read",
       [](Nest_case& n) {
         n.inner->counters[0].step = 0;
         n.body({item(Bi::RawStore{"_j", blit("0")}), n.counted()});
       },
       "", ""},
      {"a not-equal test",
       [](Nest_case& n) {
         n.inner->test = Bound::Counter_bound{Sym("j"), Cmp_kind::Ne, true, lx(Lx::Leaf{"_vm"})};
         n.body({item(Bi::RawStore{"_j", blit("0")}), n.counted()});
       },
       "", ""},
      // The guard reads an outer cell, whose value at entry is not the one the inner loop sees.
      {"a guard over a cell that changes",
       [](Nest_case& n) {
         n.plan.raw_cells.push_back({Sym("t"), "_t"});
         n.inner->guards = {{lx(Lx::Add{ctr("j"), lx(Lx::Leaf{"_t"})}), Sym("a")}};
         n.body({item(Bi::RawStore{"_j", blit("0")}), n.counted(),
                 item(Bi::RawStore{"_t", bx(Bx::Add{bleaf("_t"), blit("1")})})});
       },
       "", "j[0, +inf] "},
      {"a value the bare loop would have to load",
       [](Nest_case& n) {
         n.inner->leaves = {{"_f", "_v", Leaf_source::Var{Sym("w")}}};
         n.body({item(Bi::RawStore{"_j", blit("0")}), n.counted()});
       },
       "", "j[0, +inf] "},
      // j is below its invariant in the middle of the body: the inner loop starts from -5.
      {"a store below the invariant before the inner loop",
       [](Nest_case& n) {
         n.body({item(Bi::RawStore{"_j", blit("-5")}), n.counted(), item(Bi::RawStore{"_j", blit("0")})});
       },
       "j[0-5, _vm-1] ", "j[0, 0] "},
      // A cell with an invariant that no range relies on is not checked at entry.
      {"an invariant nothing relies on",
       [](Nest_case& n) {
         n.plan.raw_cells = {{Sym("t"), "_t"}};
         n.plan.cond = bc(Bc::Cmp{"<", bleaf("_t"), bleaf("_vm")});
         n.body({item(Bi::IntBirth{Sym("j"), "_j", blit("0")}), n.counted(),
                 item(Bi::RawStore{"_t", bx(Bx::Add{bleaf("_t"), blit("1")})})});
       },
       "j[0, _vm-1] ", ""},
      // After a nested while loop that counts k up to 5, k is not known: two steps of the loop
      // would say [0, 2], and the inner loop counting down from k would be given [0, 2].
      {"a counter left by a while loop",
       [](Nest_case& n) {
         n.count_down();
         n.body({item(Bi::IntBirth{Sym("j"), "_j", blit("0")}),
                 item(Bi::Loop{bc(Bc::Cmp{"<", bleaf("_j"), blit("5")}),
                               items({item(Bi::RawStore{"_j", bx(Bx::Add{bleaf("_j"), blit("1")})})})}),
                 n.counted()});
       },
       "", ""},
      // Inside a while loop the inner loop starts 3 lower each turn: its range is that of every
      // turn, not of the first ([2, m-1]).
      {"a counted loop inside a while loop",
       [](Nest_case& n) {
         n.plan.raw_cells.clear();
         n.body({item(Bi::IntBirth{Sym("j"), "_j", blit("5")}),
                 item(Bi::Loop{bc(Bc::Const{true}),
                               items({item(Bi::RawStore{"_j", bx(Bx::Sub{bleaf("_j"), blit("3")})}), n.counted()})})});
       },
       "", ""},
  };
  LoopPlanContext ctx;
  for (const Case& c : cases) {
    Nest_case n;
    c.make(n);
    auto [pre, checks] = nest_analyze(ctx, n.plan);
    EXPECT_EQ(ranges_str(pre), c.ranges) << c.name;
    EXPECT_EQ(checks_str(checks), c.checks) << c.name;
  }
}

TEST(C_loop, DoubleChainVariableMayOnlyBeBorrowedByAWorkerLane) {
  LoopPlanContext ctx;
  ctx.borrow_args = true;
  ctx.top_arity = {{Sym("g"), 1}, {Sym("h"), 1}};
  ctx.param_owned.insert(Sym("g"), {false});
  ctx.param_owned.insert(Sym("h"), {false});
  ctx.param_owned.insert(Sym("k"), {true});
  ctx.worker_params.insert(Sym("g"), {Lane{true}});
  const Sym y("y");
  struct Case {
    const char* what;
    CoreTerm use;
    bool no_borrow_arg;
    bool ok;
  } cases[] = {
      {"borrowed by a worker lane", app(var("g"), var("y")), false, true},
      {"the same with the switch set", app(var("g"), var("y")), true, false},
      {"borrowed without a worker", app(var("h"), var("y")), false, false},
      {"passed to an owning parameter", app(var("k"), var("y")), true, true},
  };
  for (const auto& c : cases) EXPECT_EQ((Double_lanes{ctx, c.no_borrow_arg}.dbl_val_ok(y, c.use)), c.ok) << c.what;
  ctx.borrow_args = false;
  EXPECT_TRUE((Double_lanes{ctx, true}.dbl_val_ok(y, app(var("h"), var("y")))));
}

TEST(C_loop, SubstitutionKeepsTheVariableNodesSpanAndType) {
  Span at{"f.zorv", {4, 1, 4}, {5, 1, 5}, 0};
  CoreTerm x = Core::mk(Kind::Var{Sym("x")}, at);
  x->node_type = Core::ty_int();
  CoreTerm t = Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {x, var("z")}});
  CoreTerm out = subst_naive({{Sym("x"), Core::mk(Kind::IntLit{Big_int(3)})}}, t);
  const auto& args = std::get<Kind::Prim>(out->kind).args;
  ASSERT_TRUE(std::holds_alternative<Kind::IntLit>(args[0]->kind));
  EXPECT_EQ(args[0]->span.start.offset, 4);
  EXPECT_TRUE(args[0]->node_type.has_value());
  EXPECT_EQ(args[1], std::get<Kind::Prim>(t->kind).args[1]);
  EXPECT_TRUE(absent(Sym("x"), out));
  EXPECT_FALSE(absent(Sym("z"), out));
}

// The occurrence index answers as the walk does, whichever tree it numbered first: a shared
// subterm met again in a later tree, an inner term asked before and after its outer one.
TEST(C_loop, OccurrenceIndexAnswersAsTheWalk) {
  CoreTerm shared = app(var("a"), var("b"));
  CoreTerm left = app(shared, var("c"));
  CoreTerm right = app(var("d"), shared);
  CoreTerm both = app(left, right);
  const std::vector<CoreTerm> terms{shared, left, right, both, var("a")};
  const std::vector<Sym> names{Sym("a"), Sym("b"), Sym("c"), Sym("d"), Sym("e")};
  std::vector<bool> walked;
  for (const auto& t : terms)
    for (Sym x : names) walked.push_back(absent(x, t));
  for (bool reversed : {false, true}) {
    Occurrence_index index;
    std::vector<bool> indexed(walked.size());
    for (size_t k = 0; k < terms.size(); ++k) {
      size_t i = reversed ? terms.size() - 1 - k : k;
      for (size_t j = 0; j < names.size(); ++j) indexed[i * names.size() + j] = absent(names[j], terms[i]);
    }
    EXPECT_EQ(indexed, walked) << (reversed ? "outer trees first" : "inner trees first");
  }
}

// A cell's question about a long block visits only the statements naming the cell, found
// from the index: the answers for every rest of the block are the walk's, whether the index
// numbered the statements in order or met one of them first elsewhere.
TEST(C_loop, CellQuestionOnALongBlockAnswersAsTheWalk) {
  std::vector<CoreStmt> block;
  for (int i = 0; i < 40; ++i) {
    const std::string f = "f" + std::to_string(i);
    block.push_back(Stmt::Line{app(var(f.c_str()), var(i == 30 ? "c" : "x"))});
  }
  const std::span<const CoreStmt> all(block);
  std::vector<bool> walked;
  for (const char* cell : {"c", "x", "y"})
    for (size_t from : {0, 10, 30, 31}) walked.push_back(cell_localizable(false, false, Sym(cell), all.subspan(from)));
  EXPECT_FALSE(walked[0]);
  EXPECT_TRUE(walked[3]);
  for (bool numbered_first : {false, true}) {
    Occurrence_index index;
    if (numbered_first) absent(Sym("x"), stmt_term(block[20]));
    std::vector<bool> indexed;
    for (const char* cell : {"c", "x", "y"})
      for (size_t from : {0, 10, 30, 31}) indexed.push_back(cell_localizable(false, false, Sym(cell), all.subspan(from)));
    EXPECT_EQ(indexed, walked) << (numbered_first ? "a statement numbered first" : "statements in order");
  }
}

}  // namespace c_loop_test
}  // namespace zorv
