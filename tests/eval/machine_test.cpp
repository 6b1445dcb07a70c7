// The evaluation machine on hand-built Core: calls and depth, steps, cells, handlers,
// catch and bracket, fibers, the System exit of a test run, and the runtime code dump.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/core_term.h"
#include "support/failure.h"

#include "eval/core_build.h"
#include "eval/eval.h"
#include "eval/pp_value.h"
#include "eval/rt.h"

namespace zorv {
namespace machine_tests {

using namespace core_build;
using Op = Prim::Op;

struct Run_out {
  std::string text;  // the value's text or "error:<key>"
  Diagnostic diag;
  std::vector<std::string> printed;
  int64_t steps_left = 0;
};

Run_out run_term(const CoreTerm& t, RunLimits lim = Eval::default_limits()) {
  Run_out out;
  auto* printed = &out.printed;
  lim.io.print_line = [printed](std::string_view s) { printed->emplace_back(s); };
  auto r = Eval::eval(t, lim, &out.steps_left);
  if (r.ok()) {
    out.text = Pp_value::to_string(r.value());
  } else {
    out.diag = r.error();
    out.text = "error:" + r.error().key;
  }
  return out;
}

CoreTerm list_of_99() { return con("::", {int_(99), con("Nil")}); }

std::string slot(const Diagnostic& d, const std::string& name) {
  for (auto& [k, v] : d.slots)
    if (k == name) return v;
  return "<absent>";
}

// sum n = if n == 0 then 0 else n + sum (n - 1), called on n.
CoreTerm sum_program(int64_t n) {
  CoreTerm body = if_(eq(var("n"), int_(0)), int_(0), add(var("n"), app(var("sum"), sub(var("n"), int_(1)))));
  return top({{"sum", lam("n", body)}}, app(var("sum"), int_(n)));
}
// loop n acc = if n == 0 then acc else loop (n - 1) (acc + 1)
CoreTerm loop_program(int64_t n) {
  CoreTerm body = if_(eq(var("n"), int_(0)), var("acc"),
                      app(var("loop"), sub(var("n"), int_(1)), add(var("acc"), int_(1))));
  return top({{"loop", lam("n", lam("acc", body))}}, app(var("loop"), int_(n), int_(0)));
}

TEST(Machine, DeepRecursionAndDepthLimit) {
  EXPECT_EQ(run_term(sum_program(1000000)).text, "500000500000");
  RunLimits lim = Eval::default_limits();
  lim.max_depth = 1000;
  Run_out r = run_term(sum_program(1000000), lim);
  ASSERT_EQ(r.text, "error:max_depth");
  EXPECT_EQ(slot(r.diag, "fn"), "sum");
  EXPECT_EQ(slot(r.diag, "fn_phrase_key"), "depth_fn_known");
  EXPECT_EQ(slot(r.diag, "max_depth"), "1000");
  lim.max_depth = 100;
  EXPECT_EQ(run_term(loop_program(10000000), lim).text, "10000000");
}

TEST(Machine, ARunHandedItsProgramLetsItsTreeGo) {
  const CoreTerm kept = sum_program(10);
  ASSERT_TRUE(Eval::eval(kept, Eval::default_limits()).ok());  // the compiler's cache now holds it
  auto code = Eval::compile_released(CoreTerm(kept));
  ASSERT_TRUE(code.ok());
  auto r = Eval::eval_code(code.value(), Eval::default_limits());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Pp_value::to_string(r.value()), "55");
  EXPECT_EQ(kept->rc_count(), 1);  // neither the run nor the cache holds the tree
}

TEST(Machine, StepCountsAndBudgets) {
  // prim + (1) (2): toInt of a literal is compiled to the constant, and Int arithmetic on
  // literals and variables is computed without visiting its operands: 1 step.
  CoreTerm t = add(int_(1), int_(2));
  RunLimits lim = Eval::default_limits();
  lim.budget_steps = 100;
  Run_out r = run_term(t, lim);
  EXPECT_EQ(r.text, "3");
  EXPECT_EQ(r.steps_left, 99);
  // Force nodes cost nothing: force (delay 1) is the Delay node, then its literal.
  lim.budget_steps = 100;
  EXPECT_EQ(run_term(force(delay(lit(7))), lim).steps_left, 98);
  for (int64_t b : {0, 1}) {
    lim.budget_steps = b;
    Run_out s = run_term(t, lim);
    EXPECT_EQ(s.text, "error:budget_steps") << b;
    EXPECT_EQ(slot(s.diag, "budget_steps"), std::to_string(b));
    EXPECT_EQ(slot(s.diag, "limit_name"), "run.budget_steps");
  }
  // The clock is read every 1024 steps whatever the step budget's remainder: an endless
  // loop under a step budget it never reaches is stopped by the time budget.
  for (int64_t b : {int64_t(1) << 50, (int64_t(1) << 50) + 777}) {
    lim.budget_steps = b;
    lim.budget_ms = 20;
    EXPECT_EQ(run_term(loop_program(20000000), lim).text, "error:budget_time") << b;
  }
  // An interrupt asked for from outside stops the run where the clock is read, and is taken
  // by that stop: the next run goes to its end.
  lim = Eval::default_limits();
  Eval::interrupt();
  EXPECT_TRUE(Eval::interrupt_pending());
  EXPECT_EQ(run_term(loop_program(20000000), lim).text, "error:interrupted");
  EXPECT_FALSE(Eval::interrupt_pending());
  EXPECT_EQ(run_term(loop_program(10000), lim).text, "10000");
}

TEST(Machine, RunningAnActionGoesOnWithTheRunsBudget) {
  // Evaluating the action is cheap; running it later does the work, and that work comes out
  // of the same budget: a budget one step above what the whole run used lets it end, the
  // budget it used (its last step leaves nothing) stops it.
  CoreTerm action_term = do_({expr(sum_program(100))});
  RunLimits lim = Eval::default_limits();
  lim.budget_steps = 1000000;
  int64_t left = 0;
  auto action = Eval::eval(action_term, lim, &left);
  ASSERT_TRUE(action.ok());
  const int64_t used_by_eval = lim.budget_steps - left;
  auto done = Eval::run_computation(action.value());
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(Pp_value::to_string(done.value()), "5050");
  const int64_t used_in_all = lim.budget_steps - Eval::steps_left_of_last_run();
  EXPECT_GT(used_in_all, used_by_eval + 100);
  for (const int64_t budget : {used_in_all + 1, used_in_all}) {
    lim.budget_steps = budget;
    auto again = Eval::eval(action_term, lim, &left);
    ASSERT_TRUE(again.ok()) << budget;
    auto run = Eval::run_computation(again.value());
    EXPECT_EQ(run.ok(), budget > used_in_all) << budget;
    if (!run.ok()) {
      EXPECT_EQ(run.error().key, "budget_steps");
    }
  }
}

// A call on several arguments binds them all at once when the function is a closure of
// that many curried lambdas; any other shape goes one application at a time. Both must
// give the same values in the same order.
TEST(Machine, CallsOnSeveralArguments) {
  CoreTerm minus = lam("x", lam("y", sub(var("x"), var("y"))));
  CoreTerm call = app(var("f"), int_(10), int_(3));
  struct Row {
    CoreTerm term;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {let("f", minus, call), "7"},                      // a local function
           {top({{"f", minus}}, call, false), "7"},          // a global one
           {top({{"f", minus}}, add(call, call), true), "14"},  // a cell, then its value
           {let("f", lam("x", let("k", int_(1), lam("y", sub(var("x"), var("y"))))), call), "7"},
           {let("f", lam("x", var("x")), app(var("f"), lam("z", var("z")), int_(4))), "4"},
           {let("f", minus, app(var("f"), int_(1), app(var("f"), int_(5), int_(2)))), "(-2)"},
           {let("f", int_(1), call), "error:apply_non_function"},
           {let("f", minus, app(var("f"), int_(1), var("nowhere"))), "error:unbound_variable"},
       })
    EXPECT_EQ(run_term(r.term).text, r.want);
}

// Named functions run as register code; a function value, a lambda or a partial application
// they call runs on the general path, which calls named functions back. Arithmetic past int64
// goes on in big numbers; errors and the depth stop keep their keys and places.
TEST(Machine, RegisterCodeAndTheGeneralPathCallEachOther) {
  auto mul = [](CoreTerm a, CoreTerm b) { return prim(Op::mul, {a, b}); };
  CoreTerm inc = lam("x", add(var("x"), int_(1)));
  CoreTerm twice = lam("f", lam("x", app(var("f"), app(var("f"), var("x")))));
  // fact n = if n == 0 then 1 else n * fact (n - 1)
  CoreTerm fact = lam("n", if_(eq(var("n"), int_(0)), int_(1), mul(var("n"), app(var("fact"), sub(var("n"), int_(1))))));
  // ratio a b = a + div 100 b
  CoreTerm ratio = lam("a", lam("b", add(var("a"), prim(Op::div, {int_(100), var("b")}, 21))));
  // len xs = case xs of [] -> 0; _ :: r -> 1 + len r
  CoreTerm len = lam("xs", case_(var("xs"), {{pcon("Nil"), int_(0)}, {pcon("Cons", {pwild(), pvar("r")}), add(int_(1), app(var("len"), var("r")))}}));
  CoreTerm list = con("Cons", {int_(1), con("Cons", {int_(2), con("Cons", {int_(3), con("Nil")})})});
  // down n = if n == 0 then 0 else (\k -> down k) (n - 1) + 1: each level passes through a lambda
  CoreTerm down = lam("n", if_(eq(var("n"), int_(0)), int_(0), add(app(lam("k", app(var("down"), var("k"))), sub(var("n"), int_(1))), int_(1))));
  struct Row {
    CoreTerm term;
    const char* want;
    int64_t max_depth = 0;
  };
  for (const Row& r : std::vector<Row>{
           {top({{"inc", inc}, {"twice", twice}}, app(var("twice"), lam("y", app(var("inc"), var("y"))), int_(5))), "7"},
           {top({{"inc", inc}, {"twice", twice}}, app(var("twice"), var("inc"), int_(5))), "7"},
           {top({{"fact", fact}}, app(var("fact"), int_(25))), "15511210043330985984000000"},
           {top({{"inc", inc}}, app(var("inc"), add(int_(INT64_MAX), int_(0)))), "9223372036854775808"},
           {top({{"ratio", ratio}}, app(var("ratio"), int_(1), int_(4))), "26"},
           {top({{"ratio", ratio}}, app(var("ratio"), int_(1), int_(0))), "error:division_by_zero"},
           {top({{"len", len}}, app(var("len"), list)), "3"},
           {top({{"len", len}}, app(var("len"), int_(4))), "error:non_exhaustive_case"},
           {top({{"down", down}}, app(var("down"), int_(50000))), "50000"},
           {top({{"down", down}}, app(var("down"), int_(50000))), "error:max_depth", 1000},
       }) {
    RunLimits lim = Eval::default_limits();
    if (r.max_depth != 0) lim.max_depth = r.max_depth;
    Run_out out = run_term(r.term, lim);
    EXPECT_EQ(out.text, r.want);
    if (out.text == "error:division_by_zero") {
      EXPECT_EQ(out.diag.primary.span.start.line, 21);
    }
    if (out.text == "error:max_depth") {
      EXPECT_EQ(slot(out.diag, "max_depth"), "1000");
    }
  }
}

// A let in the body of a call binds into a cell the call's return frame gives back with the
// call's own (on return, on a tail call, or once a constructor's last field's call starts):
// values must survive deep recursions that take those cells again.
TEST(Machine, LetsInCallBodiesKeepTheirValues) {
  auto mul = [](CoreTerm a, CoreTerm b) { return prim(Op::mul, {a, b}); };
  // fib n = if n < 2 then n else let a = fib (n - 1) in a + fib (n - 2)
  CoreTerm fib = lam("n", if_(lt(var("n"), int_(2)), var("n"),
                              let("a", app(var("fib"), sub(var("n"), int_(1))), add(var("a"), app(var("fib"), sub(var("n"), int_(2)))))));
  // h n = let t = n * 2 in let u = t + 1 in t + u  (4n + 1; the second let keeps its own cell)
  CoreTerm h = lam("n", let("t", mul(var("n"), int_(2)), let("u", add(var("t"), int_(1)), add(var("t"), var("u")))));
  // g n acc = if n == 0 then acc else let a = h n in g (n - 1) (acc + a)  (a tail call)
  CoreTerm g = lam("n", lam("acc", if_(eq(var("n"), int_(0)), var("acc"),
                                       let("a", app(var("h"), var("n")),
                                           app(var("g"), sub(var("n"), int_(1)), add(var("acc"), var("a")))))));
  // mk n = if n == 0 then [] else let y = h n in y :: mk (n - 1)  (a constructor's last field)
  CoreTerm mk = lam("n", if_(eq(var("n"), int_(0)), con("Nil"),
                             let("y", app(var("h"), var("n")), con("::", {var("y"), app(var("mk"), sub(var("n"), int_(1)))}))));
  // total l = case l of [] -> 0; x :: r -> let s = total r in x + s
  CoreTerm total = lam("l", case_(var("l"), {{pcon("Nil"), int_(0)},
                                              {pcon("::", {pvar("x"), pvar("r")}), let("s", app(var("total"), var("r")), add(var("x"), var("s")))}}));
  auto prog = [&](CoreTerm body) { return top({{"fib", fib}, {"h", h}, {"g", g}, {"mk", mk}, {"total", total}}, body); };
  struct Row {
    CoreTerm term;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {prog(app(var("fib"), int_(20))), "6765"},
           {prog(app(var("g"), int_(1000), int_(0))), "2003000"},          // sum of 4n + 1
           {prog(app(var("total"), app(var("mk"), int_(1000)))), "2003000"},
           {prog(add(app(var("fib"), int_(12)), app(var("total"), app(var("mk"), int_(3))))), "171"},
       })
    EXPECT_EQ(run_term(r.term).text, r.want);
}

TEST(Machine, CellsAndSelfReads) {
  // A recursive binding forcing its own name while it runs.
  EXPECT_EQ(run_term(letrec({{"x", force(var("x"))}}, force(var("x")))).text, "error:self_read_runtime");
  EXPECT_EQ(slot(run_term(letrec({{"x", force(var("x"))}}, force(var("x")))).diag, "name"), "x");
  // A Delay cell demanding itself through a let-bound copy.
  auto unbox = [] { return case_(force(var("p")), {{pcon("Box", {pvar("x")}), force(var("x"))}}); };
  CoreTerm self = letrec({{"p", con("Box", {delay(unbox())})}}, unbox());
  EXPECT_EQ(run_term(self).text, "error:self_read_runtime_value");
  // Lazy constructor argument and a case that forces it.
  CoreTerm lazy = case_(con("::", {delay(add(int_(1), int_(1))), con("Nil")}),
                        {{pcon("Nil"), int_(0)}, {pcon("::", {pint(2), pwild()}), int_(9)}, {pwild(), int_(5)}});
  EXPECT_EQ(run_term(lazy).text, "9");
  // Cases on variables and arithmetic on variables and literals skip their frames, unless a
  // variable holds a cell still to run or the result leaves the small integers.
  struct Row {
    CoreTerm term;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {let("v", delay(add(int_(1), int_(1))), case_(var("v"), {{pint(3), int_(0)}, {pint(2), int_(9)}})), "9"},
           {let("v", delay(int_(5)), if_(lt(var("v"), int_(7)), int_(1), int_(0))), "1"},
           {let("v", int_(INT64_MAX), add(var("v"), int_(1))), "9223372036854775808"},
           {let("v", int_(INT64_MAX), if_(lt(var("v"), add(var("v"), int_(1))), int_(1), int_(0))), "1"},
           {let("v", int_(4), case_(var("v"), {{pint(3), int_(0)}})), "error:non_exhaustive_case"},
           // Division rounds down and the remainder is never negative, on either path.
           {let("v", int_(-7), con("::", {prim(Prim::Op::div, {var("v"), int_(2)}),
                                          con("::", {prim(Prim::Op::mod, {var("v"), int_(-2)}), con("Nil")})})),
            "[(-4), 1]"},
           {let("v", int_(INT64_MIN), prim(Prim::Op::div, {var("v"), int_(-1)})), "9223372036854775808"},
           {let("v", int_(0), prim(Prim::Op::mod, {int_(5), var("v")})), "error:division_by_zero_mod"},
       })
    EXPECT_EQ(run_term(r.term).text, r.want);
  EXPECT_EQ(run_term(var("nowhere")).text, "error:unbound_variable");
  EXPECT_EQ(run_term(case_(int_(3), {{pint(4), int_(0)}})).text, "error:non_exhaustive_case");
  EXPECT_EQ(run_term(app(str("s"), int_(1))).text, "error:apply_non_function");
}

CoreTerm perform_t(const char* eff, const char* op, std::vector<CoreTerm> args) {
  return prim(perform(eff, op, int(args.size())), std::move(args));
}

TEST(Machine, Handlers) {
  // do { x <- E.get; x + 1 } with get resumed by k 10, k used twice, or not at all.
  CoreTerm body = do_({bind(pvar("x"), perform_t("E", "get", {})), expr(add(var("x"), int_(1)))});
  struct Case {
    const char* name;
    CoreTerm clause_body;
    const char* want;
  };
  std::vector<Case> cases = {
      {"resume once", app(var("k"), int_(10)), "11"},
      {"resume twice", add(app(var("k"), int_(1)), app(var("k"), int_(2))), "error:resume_twice"},
      {"no resume", int_(42), "42"},
  };
  for (auto& c : cases) {
    CoreTerm h = handle(body, {clause("E", "get", {}, "k", c.clause_body)});
    EXPECT_EQ(run_term(h).text, c.want) << c.name;
  }
  // The value clause sees the body's result.
  CoreTerm with_value = handle(body, {clause("E", "get", {}, "k", app(var("k"), int_(1)))}, {{"v", add(var("v"), int_(100))}});
  EXPECT_EQ(run_term(with_value).text, "102");
  // The inner handler declines E.get; the outer one resumes; the body goes on inside.
  CoreTerm inner = handle(body, {clause("F", "get", {}, "k", int_(-1))}, {{"v", add(var("v"), int_(1000))}});
  CoreTerm outer = handle(inner, {clause("E", "get", {}, "k", app(var("k"), int_(5)))});
  EXPECT_EQ(run_term(outer).text, "1006");
  // Same operation name, other effect: not caught.
  Run_out un = run_term(handle(body, {clause("G", "get", {}, "k", int_(0))}));
  EXPECT_EQ(un.text, "error:unhandled_effect");
  EXPECT_EQ(slot(un.diag, "effect"), "E");
  EXPECT_EQ(slot(un.diag, "op"), "get");
  // State: a million-step handler loop keeps a constant host stack (covered by the bench).
  CoreTerm args_clause = handle(do_({bind(pvar("x"), perform_t("E", "put", {int_(7), int_(8)})), expr(var("x"))}),
                                {clause("E", "put", {"a", "b"}, "k", app(var("k"), sub(var("a"), var("b"))))});
  EXPECT_EQ(run_term(args_clause).text, "(-1)");
}

// Statements on variables and literals (reference and array operations, small-Int
// arithmetic) are computed as the block reaches them; what they give must still be run
// when it is a computation, their errors keep their place, and they still cost steps.
TEST(Machine, StatementsOnVariables) {
  auto mut = [](const char* op, std::vector<CoreTerm> args, int line = 4) {
    return prim(perform("Mut", op, int(args.size())), std::move(args), line);
  };
  // r holds 1, a holds an action giving 5: x <- r; y <- x + 41; r := y; c <- a (run: 5).
  CoreTerm block = do_({bind(pvar("r"), mut("newRef", {int_(1)})),
                        bind(pvar("a"), mut("newRef", {do_({expr(int_(5))})})),
                        bind(pvar("x"), mut("readRef", {var("r")})),
                        bind(pvar("y"), add(var("x"), int_(41))),
                        bind(pwild(), mut("writeRef", {var("r"), var("y")})),
                        bind(pvar("c"), mut("readRef", {var("a")})),
                        expr(mut("readRef", {var("a")})),
                        bind(pvar("z"), mut("readRef", {var("r")})),
                        expr(con("Pair", {var("z"), var("c")}))});
  EXPECT_EQ(run_term(prim(Op::runAtBind, {block})).text, "(42, 5)");

  CoreTerm out_of_range = do_({bind(pvar("arr"), mut("newArr", {int_(3), int_(0)})),
                               bind(pvar("i"), add(int_(2), int_(1))),
                               bind(pvar("v"), mut("getArr", {var("arr"), var("i")}, 42)),
                               expr(var("v"))});
  Run_out e = run_term(prim(Op::runAtBind, {out_of_range}));
  ASSERT_EQ(e.text, "error:array_index_out_of_bounds");
  EXPECT_EQ(e.diag.primary.span.start.line, 42);

  // while True: x <- r; r := x
  CoreTerm forever = do_({bind(pvar("r"), mut("newRef", {int_(0)})),
                          expr(prim(Op::loopWhile, {lam("u", con("True")),
                                                    lam("u", do_({bind(pvar("x"), mut("readRef", {var("r")})),
                                                                  bind(pwild(), mut("writeRef", {var("r"), var("x")}))}))}))});
  RunLimits lim = Eval::default_limits();
  lim.budget_steps = 100000;
  EXPECT_EQ(run_term(prim(Op::runAtBind, {forever}), lim).text, "error:budget_steps");
}

// A loop's statements on a reference reached through a by-need cell, and an `if` on a Bool
// still in its cell, leave the in-place paths for the general ones with the same results;
// the condition block ends in a comparison, returned as the loop's answer at once.
TEST(Machine, LoopStatementsOnCellsTakeTheGeneralPath) {
  auto mut = [](const char* op, std::vector<CoreTerm> args) { return prim(perform("Mut", op, int(args.size())), std::move(args)); };
  // while 0 < !d: x <- !d; d := x - 1; b = x < 3 (a cell); if b then n := !n + 1 else n := !n
  CoreTerm cond = lam("u", do_({bind(pvar("x"), mut("readRef", {var("d")})), expr(lt(int_(0), var("x")))}));
  CoreTerm body = lam("u", do_({bind(pvar("x"), mut("readRef", {var("d")})),
                                bind(pwild(), mut("writeRef", {var("d"), sub(var("x"), int_(1))})),
                                slet("b", delay(lt(var("x"), int_(3)))),
                                bind(pvar("y"), mut("readRef", {var("n")})),
                                bind(pwild(), if_(var("b"), mut("writeRef", {var("n"), add(var("y"), int_(1))}),
                                                  mut("writeRef", {var("n"), var("y")})))}));
  CoreTerm block = do_({bind(pvar("r"), mut("newRef", {int_(5)})),
                        bind(pvar("n"), mut("newRef", {int_(0)})),
                        slet("d", delay(var("r"))),
                        expr(prim(Op::loopWhile, {cond, body})),
                        bind(pvar("a"), mut("readRef", {var("r")})),
                        bind(pvar("c"), mut("readRef", {var("n")})),
                        expr(con("Pair", {var("a"), var("c")}))});
  EXPECT_EQ(run_term(prim(Op::runAtBind, {block})).text, "(0, 2)");
}

// A block's binders share one allocation per run of the block: closures made by one run
// keep that run's values, whatever later runs bind, with a let and a pattern bind between.
TEST(Machine, EachRunOfABlockHasItsOwnBinders) {
  auto mut = [](const char* op, std::vector<CoreTerm> args) { return prim(perform("Mut", op, int(args.size())), std::move(args)); };
  CoreTerm body = lam("i", do_({bind(pvar("x"), add(var("i"), int_(10))),
                               slet("y", add(var("x"), int_(1))),
                               bind(pcon("Pair", {pvar("a"), pvar("b")}), con("Pair", {var("x"), var("y")})),
                               bind(pvar("z"), add(var("a"), var("b"))),
                               bind(pvar("old"), mut("readRef", {var("r")})),
                               bind(pwild(), mut("writeRef", {var("r"), con("::", {lam("u", con("Pair", {var("x"), var("z")})), var("old")})}))}));
  CoreTerm list = con("::", {int_(1), con("::", {int_(2), con("::", {int_(3), con("Nil")})})});
  CoreTerm block = do_({bind(pvar("r"), mut("newRef", {con("Nil")})),
                        expr(prim(Op::forList, {list, body})),
                        bind(pcon("::", {pvar("f3"), pcon("::", {pvar("f2"), pcon("::", {pvar("f1"), pwild()})})}), mut("readRef", {var("r")})),
                        expr(con("Pair", {app(var("f1"), con("Unit")), con("Pair", {app(var("f2"), con("Unit")), app(var("f3"), con("Unit"))})}))});
  EXPECT_EQ(run_term(prim(Op::runAtBind, {block})).text, "((11, 23), (12, 25), 13, 27)");
}

// A loop's block that runs a nested loop (`while` in a `for`) may run each turn over the
// cells of the turn before: the nested loop's functions die with its frame. Not when the
// nested loop's own blocks keep their cells (a function stored from the inner body), nor
// when the loop is a value the block gives rather than runs.
TEST(Rt, LoopBlocksRunningANestedLoopReuseTheirCells) {
  auto mut = [](const char* op, std::vector<CoreTerm> args) { return prim(perform("Mut", op, int(args.size())), std::move(args)); };
  // while !j < i: s := !s + x + !j (or push (\u -> x + !j) on s); j := !j + 1
  auto inner = [&](bool keep_fn) {
    CoreTerm cond = lam("u", do_({bind(pvar("k"), mut("readRef", {var("j")})), expr(lt(var("k"), var("i")))}));
    CoreTerm step = keep_fn ? con("::", {lam("u", add(var("x"), var("k"))), var("old")}) : add(var("old"), add(var("x"), var("k")));
    CoreTerm body = lam("u", do_({bind(pvar("k"), mut("readRef", {var("j")})), bind(pvar("old"), mut("readRef", {var("s")})),
                                  bind(pwild(), mut("writeRef", {var("s"), step})),
                                  bind(pwild(), mut("writeRef", {var("j"), add(var("k"), int_(1))}))}));
    return prim(Op::loopWhile, {cond, body});
  };
  // for i in [1, 2, 3]: x <- i * 10; j := 0; <inner>
  auto outer = [&](bool keep_fn, int where) {
    std::vector<CoreStmt> st{bind(pvar("x"), add(var("i"), prim(Op::mul, {var("i"), int_(9)}))),
                             bind(pwild(), mut("writeRef", {var("j"), int_(0)}))};
    if (where == 0) st.push_back(expr(inner(keep_fn)));                          // the last statement
    if (where == 1) st.push_back(bind(pwild(), inner(keep_fn))), st.push_back(expr(int_(0)));  // run, then more
    if (where == 2) st.push_back(expr(con("Box", {inner(keep_fn)})));               // a value, not run
    return lam("i", do_(std::move(st)));
  };
  CoreTerm list = con("::", {int_(1), con("::", {int_(2), con("::", {int_(3), con("Nil")})})});
  struct Row {
    const char* what;
    bool keep_fn;
    int where;
    bool reusable;
  };
  const Row rows[] = {
      {"a nested loop as the last statement", false, 0, true},
      {"a nested loop run as a statement", false, 1, true},
      {"a nested loop whose body keeps a function", true, 0, false},
      {"a nested loop given as a value", false, 2, false},
  };
  for (const Row& r : rows) {
    const Code* fn = Rt::compile_closed(lam("s", lam("j", outer(r.keep_fn, r.where))));
    EXPECT_EQ(fn->inner->inner->inner->cells_reusable, r.reusable) << r.what;
  }
  // The sums see each turn's own x; so do the functions the inner body keeps.
  auto run = [&](bool keep_fn, int where, CoreTerm result) {
    CoreTerm block = do_({bind(pvar("s"), mut("newRef", {keep_fn ? con("Nil") : int_(0)})),
                          bind(pvar("j"), mut("newRef", {int_(0)})),
                          expr(prim(Op::forList, {list, outer(keep_fn, where)})),
                          bind(pvar("r"), mut("readRef", {var("s")})), expr(result)});
    return run_term(prim(Op::runAtBind, {block})).text;
  };
  // 10 + (20 + 21) + (30 + 31 + 32); with one x for all turns, 30 + (30 + 31) + ...
  EXPECT_EQ(run(false, 0, var("r")), "144");
  EXPECT_EQ(run(false, 1, var("r")), "144");
  CoreTerm sum_calls = letrec({{"go", lam("l", case_(var("l"), {{pcon("Nil"), int_(0)},
                                                                 {pcon("::", {pvar("f"), pvar("t")}),
                                                                  add(app(var("f"), con("Unit")), app(var("go"), var("t")))}}))}},
                              app(var("go"), var("r")));
  EXPECT_EQ(run(true, 0, sum_calls), "144");
}

CoreTerm throw_t(CoreTerm e) { return perform_t("Throw", "throw", {e}); }
CoreTerm print_t(const char* s) { return prim(Op::printLine, {str(s)}); }

// Arithmetic nested in a statement is computed at once only while every step stays a small
// Int; otherwise the general path decides, with its result or its error at its own span.
TEST(Machine, NestedArithmeticFallsBackToTheGeneralPath) {
  auto mul = [](CoreTerm a, CoreTerm b) { return prim(Op::mul, {a, b}); };
  struct Case {
    int64_t x;
    const char* text;
  } cases[] = {
      {3, "10"},                                         // 3 * 3 + 1
      {int64_t(1) << 62, "21267647932558653966460912964485513217"},  // 2^124 + 1: the product overflows
      {-3, "10"},
  };
  for (const Case& c : cases) {
    CoreTerm block = do_({bind(pvar("x"), int_(c.x)), bind(pvar("y"), add(mul(var("x"), var("x")), int_(1))), expr(var("y"))});
    EXPECT_EQ(run_term(prim(Op::runAtBind, {block})).text, c.text) << c.x;
  }
  // A zero divisor inside: the error is the division's, at the division's line.
  CoreTerm by_zero = do_({bind(pvar("x"), int_(7)),
                          bind(pvar("y"), add(prim(Op::div, {var("x"), int_(0)}, 31), int_(1))),
                          expr(var("y"))});
  Run_out e = run_term(prim(Op::runAtBind, {by_zero}));
  EXPECT_EQ(e.text, "error:division_by_zero");
  EXPECT_EQ(e.diag.primary.span.start.line, 31);
}

// intCmp of two small Ints is computed in the loop, as an operand at hand and as a case's
// scrutinee; a large operand leaves it to the primitive table, with the same answers.
TEST(Machine, IntCmpOnSmallAndLargeInts) {
  const CoreTerm large = prim(Op::mul, {int_(int64_t(1) << 62), int_(4)});
  const CoreTerm minus_large = prim(Op::mul, {int_(int64_t(1) << 62), int_(-4)});
  struct Case {
    CoreTerm x, y;
    const char* text;
  } cases[] = {
      {int_(1), int_(2), "P 0 LT"},
      {int_(5), int_(5), "P 1 EQ"},
      {int_(-3), int_(-7), "P 2 GT"},
      {large, int_(1), "P 2 GT"},
      {int_(1), large, "P 0 LT"},
      {minus_large, minus_large, "P 1 EQ"},
  };
  for (const Case& c : cases) {
    const CoreTerm rank = lam("a", lam("b", case_(prim(Op::intCmp, {var("a"), var("b")}),
                                                  {{pcon("LT"), int_(0)}, {pcon("EQ"), int_(1)}, {pwild(), int_(2)}})));
    const CoreTerm ordering = lam("a", lam("b", prim(Op::intCmp, {var("a"), var("b")})));
    const CoreTerm body = let("x", c.x, let("y", c.y, con("P", {app(var("rank"), var("x"), var("y")),
                                                               app(var("ordering"), var("x"), var("y"))})));
    EXPECT_EQ(run_term(top({{"rank", rank}, {"ordering", ordering}}, body)).text, c.text);
  }
}

// `b <- do { S }; b` at the end of a block runs S in the outer block's place: the same
// value (the inner block's last, run by the frame below), the same binds, and a failed
// pattern of S still reported at the inner block.
TEST(Machine, BlockEndingInANestedBlock) {
  auto tail = [](std::vector<CoreStmt> inner, int line) {
    return prim(Op::runAtBind, {do_({bind(pvar("a"), int_(40)), bind(pvar("b"), do_(std::move(inner), line)), expr(var("b"))}, 70)});
  };
  EXPECT_EQ(run_term(tail({bind(pvar("c"), add(var("a"), int_(2))), expr(var("c"))}, 71)).text, "42");
  EXPECT_EQ(run_term(tail({bind(pvar("c"), add(var("a"), int_(2)))}, 71)).text, "()");
  EXPECT_EQ(run_term(tail({}, 71)).text, "()");
  // The inner block's last value is an action: running the outer block runs it.
  Run_out printed = run_term(tail({expr(print_t("inner"))}, 71));
  EXPECT_EQ(printed.printed, (std::vector<std::string>{"inner"}));
  // Nested twice: both inner blocks are spliced, each keeping its own span.
  CoreTerm twice = prim(Op::runAtBind, {do_({bind(pvar("b"), do_({bind(pvar("c"), do_({bind(pcon("Just", {pvar("v")}), con("Nothing")), expr(var("v"))}, 82)),
                                                                    expr(var("c"))}, 81)),
                                              expr(var("b"))}, 80)});
  Run_out failed = run_term(twice);
  EXPECT_EQ(failed.text, "error:non_exhaustive_case");
  EXPECT_EQ(failed.diag.primary.span.start.line, 82);
}


TEST(Machine, CatchBracketOnce) {
  CoreTerm caught = prim(Op::catch_, {lam("u", do_({expr(print_t("before")), expr(throw_t(int_(7))), expr(print_t("never"))}))});
  Run_out r = run_term(prim(Op::runAtBind, {caught}));
  EXPECT_EQ(r.text, "Error 7");
  EXPECT_EQ(r.printed, (std::vector<std::string>{"before"}));
  // bracket whose use throws: release once, then the throw reaches the enclosing catch.
  auto bracket_t = [](CoreTerm use_body) {
    return prim(Op::bracket, {lam("u", int_(1)), lam("a", print_t("release")), lam("a", use_body)});
  };
  Run_out b = run_term(prim(Op::catch_, {lam("u", bracket_t(throw_t(var("a"))))}));
  EXPECT_EQ(b.text, "Error 1");
  EXPECT_EQ(b.printed, (std::vector<std::string>{"release"}));
  Run_out ok = run_term(prim(Op::catch_, {lam("u", bracket_t(add(var("a"), int_(1))))}));
  EXPECT_EQ(ok.text, "Ok 2");
  EXPECT_EQ(ok.printed, (std::vector<std::string>{"release"}));
  // A runtime error inside use runs the release and passes on.
  Run_out err = run_term(bracket_t(case_(int_(0), {{pint(1), int_(0)}})));
  EXPECT_EQ(err.text, "error:non_exhaustive_case");
  EXPECT_EQ(err.printed, (std::vector<std::string>{"release"}));
  // once: the print happens once over two runs.
  CoreTerm once = let("o", prim(Op::once, {do_({expr(print_t("once")), expr(int_(3))})}),
                      prim(Op::runAtBind, {do_({bind(pvar("a"), var("o")), bind(pvar("b"), var("o")), expr(add(var("a"), var("b")))})}));
  Run_out o = run_term(once);
  EXPECT_EQ(o.text, "6");
  EXPECT_EQ(o.printed, (std::vector<std::string>{"once"}));
}

CoreTerm concur(const char* op, std::vector<CoreTerm> args) { return perform_t("Concur", op, std::move(args)); }

TEST(Machine, Fibers) {
  // The child starts before main continues.
  CoreTerm order = prim(Op::runConcur, {lam("u", do_({bind(pvar("c"), concur("spawn", {lam("v", print_t("child"))})),
                                                       expr(print_t("main")), expr(int_(0))}))});
  Run_out r = run_term(order);
  EXPECT_EQ(r.text, "0");
  EXPECT_EQ(r.printed, (std::vector<std::string>{"child", "main"}));
  // Main awaits a child that fails later, outside any group: deadlock.
  CoreTerm child = lam("v", do_({expr(concur("__yield", {})), expr(throw_t(int_(1)))}));
  CoreTerm dead = prim(Op::runConcur, {lam("u", do_({bind(pvar("c"), concur("spawn", {child})), expr(concur("__await", {var("c")}))}))});
  EXPECT_EQ(run_term(dead).text, "error:concur_deadlock");
  // Two alternating fibers that yield alternate strictly.
  auto yielder = [](const char* a, const char* b) {
    return do_({expr(print_t(a)), expr(concur("__yield", {})), expr(print_t(b))});
  };
  CoreTerm alt = prim(Op::runConcur, {lam("u", do_({bind(pvar("c"), concur("spawn", {lam("v", yielder("c1", "c2"))})),
                                                     expr(yielder("m1", "m2")), expr(int_(0))}))});
  EXPECT_EQ(run_term(alt).printed, (std::vector<std::string>{"c1", "m1", "c2", "m2"}));
  // firstOf with two finished members: the most recent wins.
  CoreTerm group_body = lam("g", do_({bind(pvar("a"), concur("spawnIn", {var("g"), lam("v", int_(1))})),
                                      bind(pvar("b"), concur("spawnIn", {var("g"), lam("v", int_(2))})),
                                      expr(concur("firstOf", {var("g")}))}));
  CoreTerm race = prim(Op::runConcur, {lam("u", concur("runGroup", {group_body}))});
  EXPECT_EQ(run_term(race).text, "Go (Ok (Go 2))");
  // A made-up handle.
  CoreTerm bad = prim(Op::runConcur, {lam("u", concur("__await", {con("Fiber,MkFiber", {int_(99)})}))});
  EXPECT_EQ(run_term(bad).text, "error:concur_bad_fiber");
  // Main throws: re-thrown to the enclosing catch after the queue drains.
  CoreTerm thrown = prim(Op::catch_, {lam("u", prim(Op::runConcur, {lam("v", throw_t(int_(5)))}))});
  EXPECT_EQ(run_term(prim(Op::runAtBind, {thrown})).text, "Error 5");
}

TEST(Machine, ExitInTestRun) {
  CoreTerm ex = prim(Op::runAtBind, {prim(Prim::Sys{Sym("exit"), 1}, {int_(0)})});
  RunLimits lim = Eval::default_limits();
  lim.test = true;
  Run_out r = run_term(ex, lim);
  EXPECT_EQ(r.text, "error:exit_in_test");
  EXPECT_EQ(slot(r.diag, "status"), "0");
}

TEST(Machine, ExitStatusOutsideTests) {
  // Only the low eight bits of the status reach the process.
  for (auto [status, expected] : {std::pair{int64_t(256), 0}, {int64_t(-1), 255}, {int64_t(3), 3}}) {
    CoreTerm ex = prim(Op::runAtBind, {prim(Prim::Sys{Sym("exit"), 1}, {int_(status)})});
    try {
      Run_out r = run_term(ex);
      ADD_FAILURE() << status << " returned " << r.text;
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.status, expected) << status;
    }
  }
}

TEST(MachinePrims, ArrOfListWalksTheSpineOnly) {
  // 1 :: 2 :: 3 is improper: the elements before the first non-cons cell.
  CoreTerm improper = con("::", {int_(1), con("::", {int_(2), int_(3)})});
  for (const CorePrim& p : {Core::prim(Op::arrOfList), CorePrim(Prim::ArrOfList{ArrayRepr::Int64})}) {
    EXPECT_EQ(run_term(prim(Op::arrLen, {prim(p, {improper})})).text, "2");
    EXPECT_EQ(run_term(prim(Op::arrToList, {prim(p, {improper})})).text, "[1, 2]");
  }
  // Elements are collected unforced: a failing element is never run by the length.
  CoreTerm bad = delay(case_(int_(0), {{pint(1), int_(0)}}));
  CoreTerm lazy = con("::", {bad, con("::", {int_(5), con("Nil")})});
  EXPECT_EQ(run_term(prim(Op::arrLen, {prim(Op::arrOfList, {lazy})})).text, "2");
  // The spine itself is forced, cell by cell.
  CoreTerm delayed_tail = con("::", {int_(1), delay(con("::", {int_(2), con("Nil")}))});
  EXPECT_EQ(run_term(prim(Op::arrLen, {prim(Op::arrOfList, {delayed_tail})})).text, "2");
}

// `List.sort` at a host order (`NAME (List.sort dEq dOrd)` on the interpreter's road): a list
// and elements all computed are sorted by the host; any other list goes to the library's sort
// (here a stand-in that gives [99]), which computes it in its own order.
TEST(MachinePrims, HostSortsTakeComputedListsAndLeaveTheRestToTheLibrary) {
  auto list = [](std::vector<CoreTerm> xs) {
    CoreTerm l = con("Nil");
    for (size_t i = xs.size(); i-- > 0;) l = con("::", {xs[i], l});
    return l;
  };
  auto sort = [](const char* name, CoreTerm xs) { return app(var(name), lam("xs", list_of_99()), xs); };
  const char* nums = "$host$sortNumsOr";
  const char* texts = "$host$sortStrsOr";
  CoreTerm big = prim(Op::mul, {int_(INT64_MAX), int_(4)});
  struct Row {
    CoreTerm term;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {sort(nums, list({int_(3), int_(-1), int_(3), int_(0)})), "[(-1), 0, 3, 3]"},
           {sort(nums, list({big, int_(5), prim(Op::negate, {big})})), "[(-36893488147419103228), 5, 36893488147419103228]"},
           {sort(nums, list({})), "[]"},
           {sort(texts, list({str("b"), str(""), str("ab"), str("a"), str("é"), str("z")})), "[\"\", \"a\", \"ab\", \"b\", \"z\", \"é\"]"},
           // An element or a tail not computed yet, a value that is not a list.
           {sort(nums, list({int_(2), delay(int_(1))})), "[99]"},
           {sort(nums, con("::", {int_(2), delay(list({int_(1)}))})), "[99]"},
           {sort(nums, int_(4)), "[99]"},
       }) {
    EXPECT_EQ(run_term(r.term).text, r.want);
  }
}

TEST(MachinePrims, ReadLine) {
  RunLimits lim = Eval::default_limits();
  std::vector<std::optional<std::string>> lines{"first", std::nullopt};
  size_t next = 0;
  lim.io.read_line = [&]() -> std::optional<std::string> { return lines.at(next++); };
  CoreTerm read = prim(Op::readLine, {});
  // Building the computation reads nothing; each run reads once.
  CoreTerm twice = let("r", read, prim(Op::runAtBind, {do_({bind(pvar("a"), var("r")), expr(var("a"))})}));
  EXPECT_EQ(run_term(twice, lim).text, "\"first\"");
  EXPECT_EQ(next, 1u);
  Run_out none = run_term(prim(Op::runAtBind, {read}), lim);
  EXPECT_EQ(none.text, "error:no_stdin");
  EXPECT_EQ(none.diag.primary.span.start.line, 4);
  // Waiting for input does not count against the time budget: the wait is longer than
  // the budget, and the thousands of steps after it (a clock check included) pass. The
  // budget leaves a loaded machine a second for everything but the wait.
  lim.io.read_line = []() -> std::optional<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return "late";
  };
  lim.budget_ms = 1000;
  CoreTerm then_loop = prim(Op::runAtBind, {do_({bind(pvar("s"), read), expr(app(var("loop"), int_(3000), int_(0)))})});
  CoreTerm body = loop_program(0);
  const auto& lt = std::get<Kind::LetTop>(body->kind);
  Run_out waited = run_term(Core::mk(Kind::LetTop{lt.groups, then_loop}, at(11)), lim);
  EXPECT_EQ(waited.text, "3000");
}

TEST(MachinePrims, RunUniverseLeavesTheUniverseUnforced) {
  RunLimits lim = Eval::default_limits();
  int calls = 0;
  bool flag = false;
  Value got;
  lim.io.run_universe = [&](bool full, Value u) {
    ++calls;
    flag = full;
    got = u;
  };
  // The universe's field would fail if it were forced.
  CoreTerm universe = con("U", {delay(case_(int_(0), {{pint(1), int_(0)}}))});
  CoreTerm uni = prim(Op::runUniverse, {con("True"), universe});
  run_term(uni, lim);
  EXPECT_EQ(calls, 0);  // built, not run
  EXPECT_EQ(run_term(prim(Op::runAtBind, {uni}), lim).text, "()");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(flag);
  ASSERT_TRUE(got.is(VKind::Con));
  EXPECT_EQ(got.con_key().view(), "U");
  EXPECT_TRUE(got.con_args()[0].is(VKind::Thunk));
  EXPECT_EQ(got.con_args()[0].done_value(), nullptr);
  run_term(prim(Op::runAtBind, {prim(Op::runUniverse, {con("False"), universe})}), lim);
  EXPECT_FALSE(flag);
}

TEST(MachinePrims, ClaimEqual) {
  CoreTerm l12 = con("::", {delay(int_(1)), con("::", {int_(2), con("Nil")})});
  CoreTerm l12b = con("::", {int_(1), delay(con("::", {int_(2), con("Nil")}))});
  CoreTerm l13 = con("::", {int_(1), con("::", {int_(3), con("Nil")})});
  EXPECT_EQ(run_term(prim(Op::claimEqual, {str("=="), l12, l12b})).text, "True");
  EXPECT_EQ(run_term(prim(Op::claimEqual, {str("=="), l12, l13})).text, "False");
  // Functions are incomparable: T0001 with the label as connective, else the default one.
  Run_out fns = run_term(prim(Op::claimEqual, {str("=~="), lam("x", var("x")), lam("y", var("y"))}));
  EXPECT_EQ(fns.diag.code, "T0001");
  EXPECT_EQ(slot(fns.diag, "conn"), "=~=");
  Run_out inside = run_term(prim(Op::claimEqual, {int_(0), con("Box", {lam("x", var("x"))}), con("Box", {lam("x", var("x"))})}));
  EXPECT_EQ(inside.diag.code, "T0001");
  EXPECT_EQ(slot(inside.diag, "conn"), "≡");
}

TEST(MachinePrims, DivisionByZeroSpans) {
  // A Prelude-like wrapper: divide x y = prim div x y, in a library file.
  Sym lib_file("lib/Wrappers.zr");
  Provenance::mark_library(lib_file);
  Wrapper_body::reset_for_tests();
  auto lib = [&](int line) { return at(line, "lib/Wrappers.zr"); };
  CoreTerm wbody = Core::mk(Kind::Prim{Core::prim(Op::div), {Core::mk(Kind::Var{Sym("x")}, lib(41)), Core::mk(Kind::Var{Sym("y")}, lib(42))}}, lib(40));
  CoreTerm divide = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, Core::mk(Kind::Lam{Core::written(Sym("y")), std::nullopt, wbody}, lib(39))}, lib(39));
  Wrapper_body::mark_bodies(divide);
  ASSERT_TRUE(Wrapper_body::is_body(lib(40)));
  // The user's call divide 7 (3 - 3), the outer application at line 30.
  CoreTerm call = Core::mk(Kind::App{app(var("divide"), int_(7)), sub(int_(3), int_(3))}, at(30));
  Run_out r = run_term(top({{"divide", divide}}, call));
  ASSERT_EQ(r.text, "error:division_by_zero");
  EXPECT_EQ(r.diag.primary.span.file, Sym("user.zr"));
  EXPECT_EQ(r.diag.primary.span.start.line, 30);
  // The same division once the optimiser has inlined the wrapper: the primitive carries the
  // call's span and its divisor is the user's own code. The error stays at the call, never
  // at a part of the divisor, so every optimisation level reports the same place.
  CoreTerm user_divisor = Core::mk(Kind::Prim{Core::prim(Op::sub), {int_(3), int_(3)}}, at(25));
  struct Case {
    CoreTerm term;
    const char* key;
    int line;
  };
  for (const Case& c : {Case{Core::mk(Kind::Prim{Core::prim(Op::div), {int_(7), user_divisor}}, at(30)), "division_by_zero", 30},
                        Case{prim(Op::mod, {int_(7), user_divisor}, 20), "division_by_zero_mod", 20}}) {
    Run_out d = run_term(c.term);
    ASSERT_EQ(d.text, std::string("error:") + c.key);
    EXPECT_EQ(d.diag.primary.span.start.line, c.line) << c.key;
  }
  Wrapper_body::reset_for_tests();
}

TEST(MachinePrims, LibraryErrorsAtTheUsersInnermostCall) {
  // head xs = case xs of Nil -> panic; y -> y, in a library file (the panic at line 53);
  // apply f x = f x, a library function calling back the user's code.
  Sym lib_file("lib/Lists.zr");
  Provenance::mark_library(lib_file);
  auto lib = [](int line) { return at(line, "lib/Lists.zr"); };
  auto lvar = [&](const char* n, int line) { return Core::mk(Kind::Var{Sym(n)}, lib(line)); };
  auto lam_at = [](const char* x, CoreTerm body, const Span& s) {
    return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, body}, s);
  };
  // The body of head with its own span at `root`: the optimiser gives an inlined library
  // body the span of the user's call it replaced.
  auto head_body = [&](CoreTerm xs, const Span& root) {
    CoreTerm stop = Core::mk(Kind::Prim{Core::prim(Op::panic), {Core::mk(Kind::StringLit{"E0100.list_head_empty"}, lib(53))}}, lib(53));
    std::vector<CaseArm> arms{CaseArm{pcon("Nil"), stop}, CaseArm{pvar("y"), lvar("y", 54)}};
    return Core::mk(Kind::Case{xs, std::move(arms), Case_origin::Kind{}}, root);
  };
  CoreTerm head = lam_at("xs", head_body(lvar("xs", 52), lib(52)), lib(51));
  CoreTerm apply = lam_at("f", lam_at("x", Core::mk(Kind::App{lvar("f", 56), lvar("x", 56)}, lib(56)), lib(55)), lib(55));
  auto user_app = [](CoreTerm f, CoreTerm x, int line) { return Core::mk(Kind::App{f, x}, at(line)); };
  struct Case {
    const char* name;
    CoreTerm first;  // the user's function given to apply, or null for a direct call
    int line;        // where the error is reported
  };
  const Case cases[] = {
      {"a direct call", nullptr, 30},
      {"a call back into the user's code", lam("ys", user_app(var("head"), var("ys"), 31)), 31},
      {"an inlined call", lam("ys", head_body(var("ys"), at(33))), 33},
  };
  for (const Case& c : cases) {
    CoreTerm call = c.first ? user_app(app(var("apply"), c.first), con("Nil"), 32) : user_app(var("head"), con("Nil"), 30);
    Run_out r = run_term(top({{"head", head}, {"apply", apply}}, call));
    ASSERT_EQ(r.text, "error:list_head_empty") << c.name;
    EXPECT_EQ(r.diag.primary.span, at(c.line)) << c.name;
    ASSERT_EQ(r.diag.notes.size(), 1u) << c.name;
    EXPECT_EQ(r.diag.notes[0].kind, "library_origin");
    EXPECT_EQ(r.diag.notes[0].span, lib(53)) << c.name;
  }
  // An error the user's own code raises keeps its span and gets no note.
  Run_out own = run_term(prim(Op::panic, {str("mine")}, 20));
  EXPECT_EQ(own.diag.primary.span, at(20));
  EXPECT_TRUE(own.diag.notes.empty());
}

TEST(Machine, EntryPoints) {
  RunLimits lim = Eval::default_limits();
  // A partial primitive stays a builtin; applying a string fails.
  auto f = Eval::eval(lam("x", lam("y", add(var("x"), var("y")))), lim);
  ASSERT_TRUE(f.ok());
  std::vector<Value> args{Value::int_(2), Value::int_(3)};
  EXPECT_EQ(Pp_value::to_string(Eval::apply(lim, f.value(), args).value()), "5");
  EXPECT_EQ(Eval::apply(lim, Value::str("s"), args).error().key, "apply_non_function");
  EXPECT_EQ(Eval::run_computation(Value::int_(4)).value().small(), 4);
  EXPECT_EQ(Eval::wall_of_diagnostic(Eval::runtime_error(Span::none, "budget_time")), Eval::Wall::time);
  EXPECT_EQ(Eval::wall_of_diagnostic(Eval::runtime_error(Span::none, "non_exhaustive_case")), std::nullopt);
  Diagnostic other = Eval::runtime_error(Span::none, "budget_time");
  other.code = "E0200";
  EXPECT_EQ(Eval::wall_of_diagnostic(other), std::nullopt);
  // Deep and surface results.
  CoreTerm lazy = con("::", {delay(int_(1)), con("Nil")});
  EXPECT_EQ(run_term(lazy).text, "[1]");
}

TEST(Limits, DefaultsResolutionAndSlots) {
  EXPECT_EQ(Limits::describe_default(LimitKind::run_budget_ms, LimitHost::cli), "5 min");
  EXPECT_EQ(Limits::describe_default(LimitKind::run_budget_steps, LimitHost::cli), "unlimited");
  EXPECT_EQ(Limits::describe_default(LimitKind::run_max_depth, LimitHost::cli), "4000000");
  EXPECT_EQ(Limits::format_ms(90000), "90 s");
  EXPECT_EQ(Limits::format_ms(1500), "1500 ms");
  auto r = Limits::resolve(LimitKind::run_max_depth, LimitHost::browser, std::pair{int64_t(5000000), LimitOrigin::flag}, std::nullopt);
  EXPECT_EQ(r.first, 1000000);
  r = Limits::resolve(LimitKind::run_max_depth, LimitHost::cli, std::pair{int64_t(0), LimitOrigin::flag}, 77);
  EXPECT_EQ(r, std::pair(int64_t(77), LimitOrigin::project));
  Slots s = Limits::slots(LimitKind::run_budget_ms, LimitHost::browser, 300000, LimitOrigin::default_);
  EXPECT_EQ(s[0].second, "5 min");
  EXPECT_EQ(s[5].second, "E0100.limit_label_run_budget_ms");
  EXPECT_EQ(s[6].second, "E0100.limit_origin_default_browser");
  EXPECT_EQ(s[7].second, "E0100.limit_how_menu");
  EXPECT_EQ(s[8].second, "E0100.limit_advice_time");
  EXPECT_EQ(Limits::tests_watchdog_ms(unlimited, true), unlimited);
}

TEST(Rt, CompileAndDump) {
  // f x y = x: two nested lambdas named f; a local shadowing a global.
  CoreTerm prog = top({{"f", lam("x", lam("y", var("x")))}}, let("f", int_(1), var("f")), false);
  EXPECT_EQ(Rt_dump::code(Rt::compile_program(prog)),
            "top 1\n"
            "  eager 0\n"
            "    lambda \"f\" @3:1\n"
            "      lambda \"f\" @3:1\n"
            "        local 1 x\n"
            "  let\n"
            "    lit 1\n"
            "    local 0 f\n");
  // The same groups list is served from the cache.
  size_t hits = Rt::cache_hits();
  Rt::compile_program(prog);
  EXPECT_EQ(Rt::cache_hits(), hits + 1);
  // As-pattern binds the whole value first; a Delay under an annotation is not demanded.
  CorePattern as = Core::mk_pat(Pat::As{Sym("x"), pcon("P", {pvar("y"), pvar("z")})});
  CoreTerm c = case_(var("v"), {{as, con("T", {var("x"), Core::mk(Kind::Annot{delay(var("z")), CoreType()}, at(1)), var("y")})}});
  EXPECT_EQ(Rt_dump::code(Rt::compile_closed(lam("v", c))),
            "lambda \"\" @3:1\n"
            "  case\n"
            "    local 0 v\n"
            "    arm as(con P(bind, bind))\n"
            "      con T ! ~ !\n"
            "        local 0 x\n"
            "        delay\n"
            "          local 2 z\n"
            "        local 1 y\n");
}

// The reads of `c` marked as a cell's last (`Code::last_read` of a Local), in evaluation order.
void marked_reads(const Code* c, std::string& out) {
  if (c == nullptr) return;
  switch (c->op) {
    case Rt_op::Local:
      if (c->last_read != 0) out += (out.empty() ? "" : " ") + c->name.str();
      return;
    case Rt_op::Con: case Rt_op::Prim:
      for (uint32_t i = 0; i < c->count; ++i) marked_reads(c->kids[i], out);
      return;
    case Rt_op::Case: case Rt_op::Cases:
      if (c->op == Rt_op::Case) marked_reads(c->scrutinee, out);
      for (uint32_t i = 0; c->op == Rt_op::Cases && i < c->count; ++i) marked_reads(c->kids[i], out);
      for (uint32_t i = 0; i < c->arm_count; ++i) marked_reads(c->arms[i].body, out);
      return;
    case Rt_op::App:
      marked_reads(c->fun, out);
      marked_reads(c->arg, out);
      return;
    case Rt_op::Let:
      marked_reads(c->rhs, out);
      marked_reads(c->let_body, out);
      return;
    case Rt_op::Handle:
      marked_reads(c->inner, out);
      marked_reads(c->value_clause, out);
      return;
    default:
      marked_reads(c->inner, out);
  }
}

TEST(Rt, LastReadsOfACallsOwnCells) {
  // Under \f a b: the cells a call owns are b's and those its body binds, not a's (a
  // partial application shares it between calls) nor f's. A call gives them back when it
  // returns (`owns_cells` of the innermost lambda) exactly when nothing it makes keeps them.
  auto call = [](CoreTerm x) { return app(var("f"), x); };
  struct Row {
    const char* what;
    CoreTerm body;
    const char* marked;
    bool owns;
  };
  const Row rows[] = {
      {"one read of b", call(var("b")), "b", true},
      {"the second of two reads", app(call(var("b")), var("b")), "b", true},
      {"a constructor's fields in turn", con("P", {var("b"), call(var("b"))}), "b", true},
      {"earlier parameters are shared", app(call(var("a")), var("a")), "", true},
      {"a let's cell and its right side", let("y", call(var("b")), call(var("y"))), "b y", true},
      {"a scrutinee read again in an arm", case_(var("b"), {{pcon("N"), var("b")}, {pwild(), lit(0)}}), "b", true},
      {"arms read a pattern's names", case_(call(var("b")), {{pcon("P", {pvar("l"), pvar("r")}), app(call(var("l")), var("r"))}}),
       "b l r", true},
      {"a function made in the call (its own x is its call's)", app(call(lam("x", var("x"))), var("b")), "x", false},
      {"a delayed term", app(call(delay(var("b"))), var("b")), "", false},
      {"a recursive binding", letrec({{"g", var("b")}}, var("g")), "", false},
      {"a block", do_({expr(var("b"))}), "", false},
      {"a handler", handle(var("b"), {clause("E", "op", {}, "k", app(var("k"), lit(0)))}), "", false},
  };
  for (const Row& r : rows) {
    const Code* code = Rt::compile_closed(lam("f", lam("a", lam("b", r.body))));
    std::string got;
    marked_reads(code->inner->inner->inner, got);
    EXPECT_EQ(got, r.marked) << r.what;
    EXPECT_EQ(code->inner->inner->owns_cells, r.owns) << r.what;
    EXPECT_FALSE(code->owns_cells || code->inner->owns_cells) << r.what;
  }
}

TEST(Machine, CellsEmptiedAtTheirLastReadAreNotReadAgain) {
  CoreTerm minus = lam("x", lam("y", sub(var("x"), var("y"))));
  // h reads b after the body's own last read of it: the body keeps its cells.
  CoreTerm captured = lam("b", let("h", lam("x", add(var("x"), var("b"))),
                                   add(app(var("h"), int_(1)), add(var("b"), app(var("h"), int_(2))))));
  struct Row {
    CoreTerm term;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           // g shares x's cell between its two calls.
           {let("f", minus, let("g", app(var("f"), int_(10)), add(app(var("g"), int_(1)), app(var("g"), int_(2))))), "17"},
           {app(lam("b", sub(app(lam("z", var("z")), var("b")), var("b"))), int_(5)), "0"},
           {app(lam("b", case_(var("b"), {{pint(5), add(var("b"), var("b"))}, {pwild(), int_(0)}})), int_(5)), "10"},
           {app(captured, int_(5)), "18"},
       })
    EXPECT_EQ(run_term(r.term).text, r.want);
}

TEST(Rt, LambdaChainSurvivesCollectionsWhileItsBodyCompiles) {
  // Compiling the body allocates some 64 MiB of string literals, so the collector runs
  // several times meanwhile: every lambda of the chain must still be there afterwards.
  constexpr int depth = 64;
  CoreTerm big = str(std::string(size_t(1) << 20, 'x').c_str());
  CoreTerm body = con("T", std::vector<CoreTerm>(depth, big));
  for (int i = depth; i-- > 0;) body = lam(("x" + std::to_string(i)).c_str(), body);
  const Code* c = Rt::compile_closed(body);
  for (int i = 0; i < depth; ++i, c = c->inner) {
    ASSERT_EQ(c->op, Rt_op::Lambda) << "level " << i;
    ASSERT_NE(c->inner, nullptr) << "level " << i;
  }
  EXPECT_EQ(c->op, Rt_op::Con);
  EXPECT_EQ(c->count, uint32_t(depth));
}

}  // namespace machine_tests
}  // namespace zorv
