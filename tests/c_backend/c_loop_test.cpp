// The loop planners' pieces that the dump goldens cannot reach: the ivdep decision, the
// fresh-name counter after a refusal, the loop-nest proof check, the borrowed-argument rule
// of Double lanes and naive substitution, over values and small Core terms built by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "c_backend/c_loop_boolcond.h"
#include "c_backend/c_loop_counted.h"
#include "support/failure.h"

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

// A plan whose nested counted loop counts with one of the plan's raw cells: the case the
// loop-nest analysis would prehoist, which the classification never builds.
TEST(C_loop, NestAnalysisRejectsACountedItemOverARawCell) {
  auto plan_with_counter = [](const char* counter) {
    auto inner = make_rc<CountedLoopPlan>();
    inner->counters = {{Sym(counter), 1, "_t9_rc"}};
    inner->test = Bound::Counter_bound{Sym(counter), Cmp_kind::Lt, true, cst("4")};
    BoolCondPlan p;
    p.raw_cells = {{Sym("$mut$j"), "_t1_bw"}};
    p.cond = bc(Bc::Const{true});
    BcBlock nested;
    nested.entries.push_back({Stmt::Line{var("x")}, Bi::Counted{CountedPlanRef(inner), var("x")}});
    p.body.entries.push_back({Stmt::Line{var("x")}, Bi::Block{std::move(nested)}});
    return p;
  };
  LoopPlanContext ctx;
  auto [pre, checks] = nest_analyze(ctx, plan_with_counter("$mut$opened"));
  EXPECT_TRUE(pre.empty());
  EXPECT_TRUE(checks.empty());
  EXPECT_THROW(nest_analyze(ctx, plan_with_counter("$mut$j")), InternalError);
  setenv("ZORV_C_NO_NEST_SPEC", "", 1);
  EXPECT_NO_THROW(nest_analyze(ctx, plan_with_counter("$mut$j")));
  unsetenv("ZORV_C_NO_NEST_SPEC");
  ctx.nest_analysis = false;
  EXPECT_NO_THROW(nest_analyze(ctx, plan_with_counter("$mut$j")));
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
