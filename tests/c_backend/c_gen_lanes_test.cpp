// Lanes over terms built by hand: the escape test of Double lanes, the fixed-width chain
// tests, the Double and fixed-width expression texts, counter expressions and endpoints,
// site plans by node identity, bail mode, and the pruning of worker lanes.
#include <gtest/gtest.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::lanes_test {

using namespace gen_test;
using namespace gen_kit;

CoreTerm dbl(double d) { return Core::mk(Kind::DoubleLit{d}); }
CoreTerm dprim(Prim::Op op, std::vector<CoreTerm> args) { return prim(Prim::Basic{op}, std::move(args)); }
CoreTerm fixp(CorePrim p, std::vector<CoreTerm> args) { return prim(p, std::move(args)); }
CoreTerm letrec1(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::LetRec{{CoreBinding{Sym(x), std::nullopt, std::move(rhs)}}, std::move(body)});
}

struct Gen {
  errors::Catalog cat = catalog();
  Generator g{nullptr, std::nullopt, cat};
  explicit Gen(const std::string& mem = "boehm", const Vars& more = {}) { set_switches(g, mem, more); }
};

// Under reference counting g borrows its parameter and its worker takes it in a lane; h
// borrows it with no worker; k owns it.
void borrowers(Generator& g) {
  g.top_arity = {{Sym("g"), 1}, {Sym("h"), 1}, {Sym("k"), 1}};
  g.param_flags.insert(Sym("g"), {false});
  g.param_flags.insert(Sym("h"), {false});
  g.param_flags.insert(Sym("k"), {true});
  g.worker_params.insert(Sym("g"), {Lane{true}});
}

TEST(C_gen_lanes, DoubleEscapeTable) {
  const Sym x("x");
  const CoreTerm x1 = dprim(Prim::Op::dblAdd, {var("x"), dbl(1.0)});
  struct Case {
    const char* what;
    CoreTerm t;
    bool ok;
  } cases[] = {
      {"arithmetic", let_in("y", x1, var("y")), true},
      {"scrutinised", case_of(var("x"), {{pwild(), int_lit(0)}}), false},
      {"captured by a lambda", lam({"z"}, x1), false},
      {"a lambda that does not mention it", lam({"z"}, var("z")), true},
      {"delayed", delay(x1), false},
      {"shadowed before the escape", let_in("x", dbl(2.0), lam({"z"}, var("x"))), true},
      {"bound again by a case arm", case_of(var("q"), {{pvar("x"), lam({"z"}, var("x"))}}), true},
      {"borrowed by a worker lane", call("g", {var("x")}), true},
      {"borrowed without a worker", call("h", {var("x")}), false},
      {"borrowed by an unsaturated call", call("g", {var("x"), var("x")}), false},
      {"given to an owning parameter", call("k", {var("x")}), true},
      {"inside a constructor in a let", let_in("p", con("Pair", {x1, delay(var("x"))}), var("p")), false},
  };
  Gen t("rc");
  borrowers(t.g);
  t.g.analyse_laned_returns();  // hands the strategy to the shared context
  for (const auto& c : cases) EXPECT_EQ(t.g.dbl_val_ok(true, false, x, c.t), c.ok) << c.what;
  // Without the argument rule a borrowed argument is not looked at.
  EXPECT_TRUE(t.g.dbl_val_ok(false, false, x, call("h", {var("x")})));
  Gen off("rc", {{"ZORV_C_NO_LANE_BORROW_ARG", "0"}});
  borrowers(off.g);
  off.g.analyse_laned_returns();
  EXPECT_FALSE(off.g.dbl_val_ok(true, false, x, call("g", {var("x")})));
}

TEST(C_gen_lanes, DoubleChains) {
  Gen t;
  const CoreTerm chain =
      let_in("a", dprim(Prim::Op::dblSqrt, {var("p")}), let_in("b", dprim(Prim::Op::dblMul, {var("a"), dbl(2.0)}),
                                                              var("b")));
  EXPECT_TRUE(t.g.dbl_lane_chain(chain));
  EXPECT_FALSE(t.g.dbl_lane_chain(var("a"))) << "a bare variable is no chain";
  EXPECT_FALSE(t.g.dbl_lane_chain(let_in("a", int_lit(1), var("a"))));
  EXPECT_FALSE(t.g.dbl_lane_chain(let_in("a", dbl(1.0), lam({"z"}, var("a")))));
  // getArr of Mut whose node type is a computation returning Double is a raw Double.
  CoreTerm get = prim(Prim::Perform{Sym("Mut"), Sym("getArr"), 2}, {var("arr"), int_lit(0)});
  get->node_type = Core::ty(Ty::Comp{CoreEffectRow{}, Core::ty_double()});
  EXPECT_TRUE(t.g.dbl_bind_rhs(get));
  // Compiled: both names in lanes, one boxed read of the parameter.
  EXPECT_EQ(t.g.cc(chain), "({double o_a=sqrt(DBLV(zorv_force_field(o_p)));double o_b=(o_a * 0x1p+1);zorv _t1=zorv_dbl(o_b);_t1;})");
}

TEST(C_gen_lanes, DoubleExpressionTexts) {
  Gen t;
  Generator& g = t.g;
  g.dbl_locals = {Sym("x"), Sym("y")};
  const CoreTerm sum = dprim(Prim::Op::dblAdd, {var("x"), dprim(Prim::Op::dblMul, {dbl(1.0), var("y")})});
  struct Case {
    const char* what;
    CoreTerm t;
    const char* text;
  } cases[] = {
      {"two lane variables", sum, "zorv_dbl((o_x + (0x1p+0 * o_y)))"},
      {"a boxed operand", dprim(Prim::Op::dblSub, {var("x"), var("b")}), "zorv_dbl((o_x - DBLV(zorv_force_field(o_b))))"},
      {"0.1", dprim(Prim::Op::dblMul, {var("x"), dprim(Prim::Op::ratToDouble, {int_lit(1), int_lit(10)})}),
       "zorv_dbl((o_x * 0x1.999999999999ap-4))"},
      {"1/0", dprim(Prim::Op::dblAdd, {var("x"), dprim(Prim::Op::ratToDouble, {int_lit(1), int_lit(0)})}),
       "zorv_dbl((o_x + (1.0/0.0)))"},
      {"comparison", dprim(Prim::Op::dblLt, {var("x"), var("y")}), "MK_BOOL(o_x < o_y)"},
      {"ceiling", dprim(Prim::Op::ceiling, {var("x")}), "zorv_dbl2int(ceil(o_x),\"ceiling\")"},
      {"three-way", dprim(Prim::Op::dblCmp, {var("x"), dbl(0.0)}),
       "({double _x=o_x,_y=0x0p+0; _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})"},
      {"an Int converted", dprim(Prim::Op::toDouble, {var("n")}),
       "({zorv _t1=zorv_force_field(o_n);zorv _t2=zorv_dbl((IS_INT(_t1)?(double)GET_INT(_t1):zorv_big2dbl(_t1)));_t2;})"},
  };
  for (const auto& c : cases) {
    g.tmp_counter = 0;
    EXPECT_EQ(g.cc(c.t), c.text) << c.what;
  }
}

TEST(C_gen_lanes, FixedWidthChains) {
  const Prim::FixAdd add32{true, 32};
  const Prim::FixAdd addw32{false, 32};
  auto arm = [](const char* con_key, CoreTerm body) { return CaseArm{pcon(con_key), std::move(body)}; };
  Gen t;
  Generator& g = t.g;
  const Lane i32{false, true, 32};
  // The kind comes from the first arm; every arm must compute it.
  const CoreTerm same = case_of(var("c"), {arm("True", fixp(add32, {var("a"), var("b")})),
                                           arm("False", fixp(add32, {var("b"), var("a")}))});
  const CoreTerm mixed = case_of(var("c"), {arm("True", fixp(add32, {var("a"), var("b")})),
                                            arm("False", fixp(addw32, {var("b"), var("a")}))});
  const CoreTerm bound = case_of(var("c"), {{pvar("v"), fixp(add32, {var("a"), var("b")})}});
  EXPECT_EQ(g.fix_chain_kind(same), i32);
  EXPECT_EQ(g.fix_chain_kind(mixed), std::nullopt) << "an Int32 arm and a Word32 arm";
  EXPECT_EQ(g.fix_chain_kind(bound), std::nullopt) << "an arm binding a variable";
  // A let whose right-hand side is not fixed-width stays boxed; the chain goes on.
  const CoreTerm chain = let_in("n", int_lit(3), let_in("w", fixp(add32, {var("a"), var("a")}), fixp(add32, {var("w"), var("w")})));
  EXPECT_EQ(g.fix_chain_kind(chain), i32);
  g.tmp_counter = 0;
  // Each operand forces `a`, which may fail: they are computed from left to right, into locals.
  EXPECT_EQ(g.cc(chain),
            "({zorv o_n=MK_INT(3);uint64_t _t1=zorv_fix_canon(zorv_fix_pat64(zorv_force_field(o_a)),32,1);"
            "uint64_t _t2=zorv_fix_canon(zorv_fix_pat64(zorv_force_field(o_a)),32,1);uint64_t o_w=zorv_fix_canon((_t1 + _t2),32,1);"
            "zorv _t3=zorv_fix_box64(zorv_fix_canon((o_w + o_w),32,1),1);_t3;})");
  Gen no64("boehm", {{"ZORV_NO_FIX64", ""}});
  EXPECT_EQ(no64.g.fix_chain_kind(same), std::nullopt);
  EXPECT_EQ(no64.g.fix_rhs_electable(fixp(add32, {var("a"), var("b")})), std::nullopt);
}

TEST(C_gen_lanes, FixedWidthExpressionTexts) {
  Gen t;
  Generator& g = t.g;
  g.fix_locals = {{Sym("a"), Lane{false, false, 8}}, {Sym("b"), Lane{false, false, 8}}, {Sym("i"), Lane{false, true, 32}},
                  {Sym("q"), Lane{false, true, 64}}};
  struct Case {
    const char* what;
    CoreTerm t;
    const char* text;
  } cases[] = {
      {"Word8 addition", fixp(Prim::FixAdd{false, 8}, {var("a"), var("b")}), "zorv_fix_box64(zorv_fix_canon((o_a + o_b),8,0),0)"},
      {"Int64 addition", fixp(Prim::FixAdd{true, 64}, {var("q"), var("q")}), "zorv_fix_box64((o_q + o_q),1)"},
      {"Int32 variable read as Word8", fixp(Prim::FixMul{false, 8}, {var("i"), var("a")}),
       "zorv_fix_box64(zorv_fix_canon((zorv_fix_canon(zorv_fix_pat64(zorv_fix_box64(o_i,1)),8,0) * o_a),8,0),0)"},
      {"division", fixp(Prim::FixDiv{true, 32}, {var("i"), var("i")}), "zorv_fix_box64(zorv_fix_div_p(o_i,o_i,32,1),1)"},
      {"shift", fixp(Prim::FixShl{true, 32}, {var("i"), int_lit(64)}),
       "({zorv _t1=MK_INT(64);zorv _t2=zorv_fix_box64(zorv_fix_shl_p(o_i,_t1,32,1),1);_t2;})"},
  };
  for (const auto& c : cases) {
    g.tmp_counter = 0;
    EXPECT_EQ(g.cc(c.t), c.text) << c.what;
  }
  // A case of another type than Bool, admitted by the chain test, is read from its boxed
  // value (its wildcard arm must not stand for both branches of a Bool test).
  const CoreTerm colours = case_of(var("c"), {{pcon("Red"), fixp(Prim::FixAdd{false, 8}, {var("a"), var("b")})},
                                              {pwild(), fixp(Prim::FixSub{false, 8}, {var("a"), var("b")})}});
  const Triple r = g.cc_fix({}, Lane{false, false, 8}, colours);
  EXPECT_EQ(r.expr.rfind("zorv_fix_canon(zorv_fix_pat64(", 0), 0u) << r.expr;
}

TEST(C_gen_lanes, CounterExpressionsAndEndpoints) {
  using namespace C_loop;
  Gen t;
  Generator& g = t.g;
  g.opened_counters[Sym("$mut$i")] = "_t4_rc";
  g.long_locals[Sym("n")] = "_t5_lv";
  struct Case {
    LoopExpr e;
    const char* text;
  } cases[] = {
      {lx(Lx::Const{"42"}), "42L"},
      {lx(Lx::DivConst{lx(Lx::Counter{Sym("$mut$i")}), "8"}), "(_t4_rc / 8L)"},
      {lx(Lx::Sub{lx(Lx::Local{Sym("n")}), lx(Lx::Neg{lx(Lx::Leaf{"_t6_lv"})})}), "(_t5_lv - (- _t6_lv))"},
      {lx(Lx::Mul{lx(Lx::Add{lx(Lx::Const{"1"}), lx(Lx::Const{"2"})}), lx(Lx::Const{"3"})}), "((1L + 2L) * 3L)"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(g.lx_ok(c.e));
    EXPECT_EQ(g.lx_c(c.e), c.text);
  }
  EXPECT_FALSE(g.lx_ok(lx(Lx::Counter{Sym("$mut$j")})));
  EXPECT_EQ(ice_text([&] { g.lx_c(lx(Lx::Counter{Sym("$mut$j")})); }), "raw name of an unopened counter $mut$j");
  EXPECT_EQ(Generator::hend_c(End_base::Local{"e"}, Big_int(-1)), "(e-1L)");
  EXPECT_EQ(Generator::hend_c(End_base::Local{"e"}, Big_int(2)), "(e+2L)");
  EXPECT_EQ(Generator::hend_c(End_base::Local{"e"}, Big_int(0)), "e");
  EXPECT_EQ(Generator::hend_c(End_base::Zero{}, Big_int(-3)), "-3L");
  EXPECT_EQ(ice_text([&] { Generator::hend_c(End_base::Plus_inf{}, Big_int(0)); }),
            "nest: infinite hull endpoint reached emission");
}

TEST(C_gen_lanes, SitesByIdentityAndBailMode) {
  using namespace C_loop;
  Gen t;
  Generator& g = t.g;
  const CoreTerm site = var("k");
  const CoreTerm copy = var("k");
  g.site_plans.push_back({site, Sp::Lane{lx(Lx::Counter{Sym("$mut$i")})}});
  g.opened_counters[Sym("$mut$i")] = "_t1_rc";
  g.long_locals[Sym("n")] = "_t2_lv";
  g.loop_depth = 2;
  g.hoisted_names.insert(Sym("arr"));
  g.bool_cond_on = true;
  EXPECT_EQ(g.lane_site(annot(site)), "_t1_rc");
  EXPECT_FALSE(g.site_plan(copy)) << "a structurally equal copy is another site";
  // toDouble of a lane site is the cast; inside bail mode the site is gone.
  const CoreTerm conv = dprim(Prim::Op::toDouble, {site});
  EXPECT_EQ(g.cc_dbl({}, conv).expr, "(double)(_t1_rc)");
  EXPECT_THROW(g.bail_mode([&]() -> int {
    EXPECT_TRUE(g.site_plans.empty() && g.opened_counters.empty() && g.long_locals.empty());
    EXPECT_EQ(g.loop_depth, 0);
    EXPECT_TRUE(g.native_loops_suppressed);
    EXPECT_FALSE(g.bool_cond_on);
    EXPECT_FALSE(g.lane_site(site));
    g.lx_c(lx(Lx::Counter{Sym("$mut$i")}));  // unopened in bail mode
    return 0;
  }),
               Backend_ice);
  EXPECT_EQ(g.lane_site(site), "_t1_rc");
  EXPECT_EQ(g.long_local_name(Sym("n")), "_t2_lv");
  EXPECT_EQ(g.loop_depth, 2);
  EXPECT_TRUE(g.hoisted_names.count(Sym("arr")));
  EXPECT_FALSE(g.native_loops_suppressed);
  EXPECT_TRUE(g.bool_cond_on);
  EXPECT_EQ(g.bail_mode([] { return 7; }), 7);
}

TEST(C_gen_lanes, TrailingUnit) {
  auto mutop = [](const char* op, std::vector<CoreTerm> args) {
    const int n = static_cast<int>(args.size());
    return prim(Prim::Perform{Sym("Mut"), Sym(op), n}, std::move(args));
  };
  auto line = [](CoreTerm t) { return CoreStmt{Stmt::Line{std::move(t)}}; };
  auto block = [](std::vector<CoreStmt> s) { return Core::mk(Kind::Do{std::move(s)}); };
  EXPECT_TRUE(Generator::effseq_trailing_unit({line(mutop("writeRef", {var("c"), int_lit(1)}))}));
  EXPECT_FALSE(Generator::effseq_trailing_unit({line(mutop("readRef", {var("c")}))}));
  EXPECT_TRUE(Generator::effseq_trailing_unit({line(block({line(mutop("setArr", {var("a"), int_lit(0), int_lit(1)}))}))}));
  // y <- do { ...readRef }; y: the nested block decides.
  EXPECT_FALSE(Generator::effseq_trailing_unit(
      {CoreStmt{Stmt::Bind{pvar("y"), block({line(mutop("readRef", {var("c")}))})}}, line(var("y"))}));
  EXPECT_TRUE(Generator::effseq_trailing_unit({}));
}

// f x = case x of _ -> g x with f, g : Double -> Double; g's parameter escapes into a closure, and its tail
// is a call of h, which has no result lane. Round one drops g's parameter lane and g's result
// lane; f's result lane falls in round two (its tail calls g), and both, left without lanes,
// stop being workers. k keeps its result lane with no parameter lane and stays a worker.
TEST(C_gen_lanes, PruningFixpointAcrossWorkers) {
  Gen t;
  Generator& g = t.g;
  const Lane d{true};
  g.defs = {{Sym("f"), lam({"x"}, case_of(var("x"), {{pwild(), call("g", {var("x")})}}))},
            {Sym("g"), lam({"y"}, call("h", {lam({"z"}, var("y"))}))},
            {Sym("h"), lam({"q"}, int_lit(0))},
            {Sym("k"), lam({"s"}, case_of(var("s"), {{pwild(), dbl(1.0)}}))}};
  g.top_arity = {{Sym("f"), 1}, {Sym("g"), 1}, {Sym("h"), 1}, {Sym("k"), 1}};
  for (const char* f : {"f", "g", "k"}) {
    g.worker_params.insert(Sym(f), {d});
    g.worker_result[Sym(f)] = d;
  }
  g.analyse_laned_returns();
  EXPECT_FALSE(g.worker_of(Sym("f")));
  EXPECT_FALSE(g.worker_of(Sym("g")));
  auto k = g.worker_of(Sym("k"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->result, d);
  EXPECT_EQ(k->params[0], std::nullopt) << "a scrutinised parameter loses its lane";
  EXPECT_TRUE(g.tail_ret_ok(d, dbl(2.0)));
  EXPECT_FALSE(g.tail_ret_ok(d, call("k", {dbl(1.0), dbl(2.0)}))) << "over-saturated";
  EXPECT_TRUE(g.tail_ret_ok(d, let_in("u", int_lit(1), call("k", {dbl(1.0)}))));
}

}  // namespace zorv::C_backend::lanes_test
