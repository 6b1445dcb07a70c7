// Native loops over plans built by hand: the counted plan's invariants, the guard memo and its
// switch, the nested and prehoisted counted forms, and the Bool-condition loop's entry and
// interval checks, with the edge cases a program rarely reaches: a unit holding such a loop is
// built by gcc and run on both sides of its checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::native_loops_test {
namespace {

using namespace gen_test;
using namespace gen_kit;
using namespace C_loop;

struct Gen {
  errors::Catalog cat = catalog();
  Generator g{nullptr, std::nullopt, cat};
  explicit Gen(const std::string& mem = "boehm", const Vars& more = {}) { set_switches(g, mem, more); }
};

LoopExpr ctr(const char* c) { return lx(Lx::Counter{Sym(c)}); }
LoopExpr leaf(const char* r) { return lx(Lx::Leaf{r}); }
LoopExpr k(const char* d) { return lx(Lx::Const{d}); }

// i from 0 below n over an all-immediate array a, guarded by a[2*i+1].
CountedLoopPlan counted(std::vector<LoopGuard> guards) {
  CountedLoopPlan p;
  p.counters = {{Sym("$mut$i"), 1, "_ri"}};
  p.test = Bound::Counter_bound{Sym("$mut$i"), Cmp_kind::Lt, true, leaf("_vn")};
  p.leaves = {{"_fn", "_vn", Leaf_source::Var{Sym("n")}}};
  p.guards = std::move(guards);
  p.arrays = {{Sym("a"), ArrayLocals{"_ah", "_ac", "_al", ArrayFlavour::Af_imm, "_ae"}}};
  return p;
}

LoopGuard index_guard() {
  return {lx(Lx::Add{lx(Lx::Mul{k("2"), ctr("$mut$i")}), k("1")}), Sym("a")};
}

TEST(C_gen_native_loops, CountedPlanInvariants) {
  struct Case {
    const char* what;
    std::function<void(CountedLoopPlan&)> change;
    const char* ice;
  } cases[] = {
      {"a sound plan", [](CountedLoopPlan&) {}, "no failure"},
      {"test counter missing",
       [](CountedLoopPlan& p) { p.test = Bound::Counter_bound{Sym("$mut$j"), Cmp_kind::Lt, true, leaf("_vn")}; },
       "counted plan: test counter not listed: $mut$j"},
      {"converging counter without a hull",
       [](CountedLoopPlan& p) {
         p.counters.push_back({Sym("$mut$j"), 0, "_rj"});
         p.test = Bound::Counter_pair{Sym("$mut$i"), Sym("$mut$j"), true};
       },
       "counted plan: hull flag clear on a counter named by the converging test: $mut$j"},
      {"guard over a counter stepped by an array read",
       [](CountedLoopPlan& p) {
         p.counters.push_back({Sym("$mut$j"), 0, "_rj"});
         p.guards.push_back({ctr("$mut$j"), std::nullopt});
       },
       "counted plan: hull flag clear on a counter named by the guard: $mut$j"},
      {"guard over an unlisted counter", [](CountedLoopPlan& p) { p.guards.push_back({ctr("$mut$k"), std::nullopt}); },
       "counted plan: counter not listed, named by the guard: $mut$k"},
      {"guarded array not hoisted", [](CountedLoopPlan& p) { p.guards.push_back({ctr("$mut$i"), Sym("b")}); },
       "counted plan: guarded array not hoisted: b"},
      {"long local in a guard",
       [](CountedLoopPlan& p) { p.guards.push_back({lx(Lx::Neg{lx(Lx::Local{Sym("x")})}), std::nullopt}); },
       "counted plan: long local in the guard: x"},
      {"long local in the bound",
       [](CountedLoopPlan& p) {
         p.test = Bound::Counter_bound{Sym("$mut$i"), Cmp_kind::Le, true, lx(Lx::Local{Sym("y")})};
       },
       "counted plan: long local in the bound: y"},
  };
  for (const Case& c : cases) {
    CountedLoopPlan p = counted({index_guard()});
    c.change(p);
    EXPECT_EQ(ice_text([&] { Generator::check_counted_plan(p); }), c.ice) << c.what;
    // The emitter checks before it writes anything.
    Gen t;
    EXPECT_EQ(ice_text([&] { t.g.emit_counted(p, con("Unit"), [] { return std::string("S_Unit"); }); }), c.ice)
        << c.what;
  }
}

// The memo pays for a guard costing at least four times its own comparisons; its switch
// (and the raw-loop switches behind it) removes it.
TEST(C_gen_native_loops, GuardMemo) {
  const CountedLoopPlan cheap = counted({{ctr("$mut$i"), Sym("a")}});
  const LoopExpr deep = lx(Lx::Mul{lx(Lx::Add{ctr("$mut$i"), leaf("_vn")}), lx(Lx::Sub{ctr("$mut$i"), k("3")})});
  const CountedLoopPlan dear = counted({{deep, std::nullopt}, index_guard(), {lx(Lx::DivConst{deep, "2"}), Sym("a")}});
  auto text = [](const CountedLoopPlan& p, const Vars& vars) {
    Gen t("boehm", vars);
    return t.g.emit_counted(p, con("Unit"), [] { return std::string("S_Unit"); });
  };
  EXPECT_EQ(text(cheap, {}).find("/*zorv:gmemo*/"), std::string::npos);
  const std::string on = text(dear, {});
  EXPECT_NE(on.find("/*zorv:gmemo*/"), std::string::npos) << on;
  EXPECT_TRUE(std::regex_search(on, std::regex(R"(static int64_t _t\d+_mv=0;)"))) << on;
  // Under the memo the guards run over the widened ranges.
  EXPECT_TRUE(std::regex_search(on, std::regex(R"(zorv_iv _t\d+=zorv_iv_r\(_t\d+_rl,_t\d+_rh\);)"))) << on;
  EXPECT_NE(on.find("if(__builtin_expect(_g,1)){"), std::string::npos);
  for (const char* sw : {"ZORV_C_NO_GUARD_MEMO", "ZORV_C_NO_RAW_LOOPS", "ZORV_C_NO_NATIVE_LOOPS"}) {
    const std::string off = text(dear, {{sw, "1"}});
    EXPECT_EQ(off.find("/*zorv:gmemo*/"), std::string::npos) << sw;
    EXPECT_EQ(off.find("static int64_t"), std::string::npos) << sw;
  }
}

// Inside a Bool-condition loop's fast body: an open counter keeps the enclosing local, an
// array hoisted with the same record is not loaded again, the second version is the
// enclosing bail-out; a plan among the published checks is the bare loop.
TEST(C_gen_native_loops, NestedAndPrehoistedCounted) {
  Gen t;
  Generator& g = t.g;
  const CountedLoopPlan p = counted({index_guard()});
  g.loop_depth = 1;
  g.opened_counters[Sym("$mut$i")] = "_outer";
  g.hoisted_names.insert(Sym("a"));
  g.hoisted_arrays = p.arrays;
  auto none = [] { return std::string("S_Unit"); };
  EXPECT_EQ(ice_text([&] { g.emit_counted(p, con("Unit"), none); }),
            "counted plan inside a boolcond arm without a bail context");
  g.enclosing_bail = [] { return std::string("goto _bail;"); };
  const std::string nested = g.emit_counted(p, con("Unit"), none);
  EXPECT_NE(nested.find("_c0=_outer;"), std::string::npos) << nested;
  EXPECT_EQ(nested.find("IS_INT(o__24mut_24i)"), std::string::npos) << nested;
  EXPECT_EQ(nested.find("_ah=zorv_force"), std::string::npos) << nested;
  EXPECT_NE(nested.find("if(__builtin_expect(_g||!_hasit,1)){"), std::string::npos) << nested;
  EXPECT_NE(nested.find("for(;(_outer<_t"), std::string::npos) << nested;
  EXPECT_NE(nested.find("}else{goto _bail;}S_Unit; })"), std::string::npos) << nested;
  EXPECT_EQ(nested.find("=MK_INT("), std::string::npos) << "an open counter is not written back\n" << nested;
  // The registration is undone.
  EXPECT_EQ(g.opened_counters.size(), 1u);
  EXPECT_EQ(g.hoisted_arrays.size(), 1u);

  CountedPlanRef ref(new CountedLoopPlan(p));
  g.published_checks = {PrehoistedLoop{ref, {}}};
  const std::string bare = g.emit_counted(*ref, con("Unit"), [] () -> std::string { spike_fail("fallback used"); });
  EXPECT_TRUE(std::regex_match(bare, std::regex(R"(\(\{ /\*zorv:nest\*/int64_t (_t\d+_ev)=_vn;)"
                                                R"(/\*zorv:rawloop\*/_Pragma\("GCC ivdep"\) for\(;\(_outer<\1\);\)\{)"
                                                R"(\(void\)\(.*\); \}S_Unit; \}\))")))
      << bare;
  g.opened_counters.clear();
  EXPECT_EQ(ice_text([&] { g.emit_counted(*ref, con("Unit"), none); }), "nest: prehoisted counter not open $mut$i");
  CountedPlanRef conv(new CountedLoopPlan(p));
  const_cast<CountedLoopPlan&>(*conv).test = Bound::Counter_pair{Sym("$mut$i"), Sym("$mut$i"), true};
  g.published_checks = {PrehoistedLoop{conv, {}}};
  EXPECT_EQ(ice_text([&] { g.emit_counted(*conv, con("Unit"), none); }), "nest: prehoisted Lt_conv (v1 refuses)");
}

BcExpr bleaf(const char* r) { return bx(Bx::Leaf{r}); }
BcEntry entry(BcItem item) { return BcEntry{CoreStmt{Stmt::Line{con("Unit")}}, std::move(item)}; }
BcBlock block(std::vector<BcEntry> entries) {
  return BcBlock{std::move(entries), [](const std::vector<CoreStmt>&) { return con("Unit"); }};
}

// while i < n: j := 0; (counted: while j < m: a[j] := 1; j := j + 1); i := i + 1 — the inner
// loop prehoisted under the published check that j stays in [0, m-1] and inside a, and an
// entry check that i starts in [0, n].
struct Nest_plan {
  CountedPlanRef inner;
  BoolCondPlan plan;
};
Nest_plan nest_plan(const CoreTerm& inner_body) {
  CountedLoopPlan c;
  c.counters = {{Sym("$mut$j"), 1, "_lj"}};
  c.test = Bound::Counter_bound{Sym("$mut$j"), Cmp_kind::Lt, true, leaf("_vm")};
  c.guards = {{ctr("$mut$j"), Sym("a")}};
  c.arrays = {{Sym("a"), ArrayLocals{"_ah", "_ac", "_al", ArrayFlavour::Af_imm, "_ae"}}};
  Nest_plan n{CountedPlanRef(new CountedLoopPlan(std::move(c))), {}};
  BoolCondPlan& p = n.plan;
  p.raw_cells = {{Sym("$mut$j"), "_rj"}, {Sym("$mut$i"), "_ri"}};
  p.raw_leaves = {{Sym("n"), "_fn", "_vn"}, {Sym("m"), "_fm", "_vm"}};
  p.arrays = n.inner->arrays;
  p.cond = bc(Bc::Cmp{"<", bleaf("_ri"), bleaf("_vn")});
  std::vector<BcEntry> body;
  body.push_back(entry(Bi::RawStore{"_rj", bx(Bx::Lit{"0"})}));
  body.push_back(entry(Bi::Counted{n.inner, inner_body}));
  body.push_back(entry(Bi::RawStore{"_ri", bx(Bx::Add{bleaf("_ri"), bx(Bx::Lit{"1"})})}));
  p.body = block(std::move(body));
  const Big_int one(1);
  p.prehoisted = {PrehoistedLoop{n.inner, {{Sym("$mut$j"), Hull{{End_base::Zero{}, Big_int(0)},
                                                               {End_base::Local{"_vm"}, one.negated()}}}}}};
  p.entry_checks = {EntryCheck{Sym("$mut$i"), Hull{{End_base::Zero{}, Big_int(0)}, {End_base::Local{"_vn"}, Big_int(0)}}},
                    EntryCheck{Sym("$mut$j"), Hull{{End_base::Minus_inf{}, Big_int(0)}, {End_base::Plus_inf{}, Big_int(0)}}}};
  return n;
}

TEST(C_gen_native_loops, BoolCondEntryAndIntervalChecks) {
  Gen t;
  Generator& g = t.g;
  Nest_plan n = nest_plan(con("Unit"));
  const std::string text = g.emit_boolcond(n.plan, [] { return std::string("S_Unit"); });
  auto has = [&](const std::string& re) { return std::regex_search(text, std::regex(re)); };
  EXPECT_TRUE(has(R"(/\*zorv:nest\*/_g&=\(_ri>=0L\);_g&=\(_ri<=_vn\);zorv_iv (_t\d+)=zorv_iv_r\(0L,\(_vm-1L\)\);)"
                  R"(_g&=zorv_iv_imm\(\1\);_g&=zorv_iv_in\(\1,_al\);if\(__builtin_expect\(!_g,0\)\)\{goto (_t\d+_btw);\})"))
      << text;
  // An unbounded entry check checks nothing.
  EXPECT_EQ(text.find("_g&=(_rj"), std::string::npos) << text;
  // The nested loop is the bare prehoisted loop over the enclosing raw local.
  EXPECT_TRUE(has(R"(\(void\)\(\(\{ /\*zorv:nest\*/int64_t (_t\d+_ev)=_vm;/\*zorv:rawloop\*/)"
                  R"(_Pragma\("GCC ivdep"\) for\(;\(_rj<\1\);\))"))
      << text;
  EXPECT_EQ(text.find("/*zorv:vloop*/"), std::string::npos) << text;
  // The state the fast loop changed is back.
  EXPECT_TRUE(g.opened_counters.empty());
  EXPECT_TRUE(g.long_locals.empty());
  EXPECT_TRUE(g.hoisted_arrays.empty() && g.hoisted_names.empty() && g.published_checks.empty());
  EXPECT_EQ(g.loop_depth, 0);

  n.plan.entry_checks.push_back(EntryCheck{Sym("$mut$k"), n.plan.entry_checks[0].hull});
  EXPECT_EQ(ice_text([&] { g.emit_boolcond(n.plan, [] { return std::string(); }); }),
            "nest: entry-check for a non-open cell $mut$k");
  n.plan.entry_checks.pop_back();
  n.plan.prehoisted[0].ranges[0].second.high.base = End_base::Plus_inf{};
  EXPECT_EQ(ice_text([&] { g.emit_boolcond(n.plan, [] { return std::string(); }); }),
            "nest: infinite hull endpoint reached emission");
  // Every table comes back also when emission fails.
  EXPECT_TRUE(g.opened_counters.empty() && g.long_locals.empty() && g.hoisted_arrays.empty());
  EXPECT_EQ(g.loop_depth, 0);
}

// The hand-made nest of BoolCondEntryAndIntervalChecks with a body that writes a[j] := i and
// steps j, put in a unit, built by gcc and run on both sides of each check: in range the fast
// version runs, with i below 0, i past n or j's range past the array the slow one (a boxed C
// loop standing for the ordinary loop, which marks that it ran) gives the same result.
TEST(C_gen_native_loops, HandMadeNestRunsOnBothSidesOfItsChecks) {
  if (system("gcc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc";
  const CoreTerm set_a = prim(Prim::Perform{Sym("Mut"), Sym("setArr"), 3}, {var("a"), var("$mut$j"), int_lit(0)});
  const CoreTerm step_j = prim(Prim::Perform{Sym("Mut"), Sym("writeRef"), 2}, {var("$mut$j"), int_lit(0)});
  const CoreTerm inner_body = Core::mk(Kind::Do{{CoreStmt{Stmt::Line{set_a}}, CoreStmt{Stmt::Line{step_j}}}});
  const std::string dir = ::testing::TempDir();
  for (const std::string mem : {"boehm", "rc"}) {
    Nest_plan n = nest_plan(inner_body);
    auto& inner = const_cast<CountedLoopPlan&>(*n.inner);
    inner.sites = {{set_a, Sp::Set{Sym("a"), ctr("$mut$j"), leaf("_ri")}}, {step_j, Sp::Ctr_step{Sym("$mut$j"), 1}}};
    errors::Catalog cat = catalog();
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, mem);
    g.entry_expr = con("Unit");
    g.register_constructors();
    const std::string ci = cname_of(Sym("$mut$i")), cj = cname_of(Sym("$mut$j"));
    // The ordinary loop, boxed, bounds-checked like the program's own.
    const std::string slow =
        "({ zorv_slow_ran=1; while(GET_INT(" + ci + ")<GET_INT(o_n)){ " + cj + "=MK_INT(0); while(GET_INT(" + cj +
        ")<GET_INT(o_m)){ Cell* c=CELL(o_a); int64_t j=GET_INT(" + cj +
        "); if(j<0||j>=c->f[0]){ printf(\"index %lld out of bounds\\n\",(long long)j); exit(1); } c->f[1+j]=" + ci +
        "; " + cj + "=MK_INT(j+1);} " + ci + "=MK_INT(GET_INT(" + ci + ")+1);} S_Unit; })";
    const std::string loop = g.emit_boolcond(n.plan, [&] { return slow; });
    const std::string body =
        "static int zorv_slow_ran;\n"
        "static int64_t env_int(const char* v){ return atoll(getenv(v)); }\n"
        "static zorv nest_main(void){ zorv o_n=MK_INT(env_int(\"NEST_N\")); zorv o_m=MK_INT(env_int(\"NEST_M\")); "
        "zorv o_a=zorv_arr_new(env_int(\"NEST_LEN\"),MK_INT(0)); zorv " + ci + "=MK_INT(env_int(\"NEST_I\")); zorv " +
        cj + "=MK_INT(7); zorv_slow_ran=0; (void)(" + loop + "); printf(\"%s i=%lld j=%lld a=\", " +
        "zorv_slow_ran?\"slow\":\"fast\",(long long)GET_INT(" + ci + "),(long long)GET_INT(" + cj + ")); " +
        "for(int64_t k=0;k<CELL(o_a)->f[0];k++) printf(\"%lld \",(long long)GET_INT(CELL(o_a)->f[1+k])); "
        "printf(\"\\n\"); zorv_dec(o_a); return S_Unit; }\n";
    std::string unit = Harness::unit(g, {}, "nest_main()", {Lifted_def{"nest_main", 0, body}});
    const std::string base = dir + "native_nest_" + mem + "_" + std::to_string(getpid());
    std::ofstream(base + ".c") << unit;
    const std::string flags = mem == "rc" ? "-fsanitize=address,undefined -fno-sanitize-recover=all "
                                            "-DZORV_C_NO_MIMALLOC=1 -lgmp -lm"
                                          : "-lgc -lgmp -lm";
    int status = 0;
    const std::string diagnostics =
        gen_test::run_command("gcc -std=gnu11 -O2 -w " + base + ".c -o " + base + " " + flags + " 2>&1", status);
    ASSERT_EQ(status, 0) << mem << "\n" << diagnostics.substr(0, 3000);
    struct Run {
      const char* what;
      const char* env;
      const char* printed;
    } runs[] = {
        {"in range", "NEST_I=0 NEST_N=4 NEST_M=3 NEST_LEN=5", "fast i=4 j=3 a=3 3 3 0 0 \n()\n"},
        {"i starts below 0", "NEST_I=-1 NEST_N=4 NEST_M=3 NEST_LEN=5", "slow i=4 j=3 a=3 3 3 0 0 \n()\n"},
        {"i starts past n", "NEST_I=5 NEST_N=4 NEST_M=3 NEST_LEN=5", "slow i=5 j=7 a=0 0 0 0 0 \n()\n"},
        {"j's range leaves the array", "NEST_I=0 NEST_N=2 NEST_M=6 NEST_LEN=5", "slow index 5 out of bounds\n"},
        {"j's range fills the array", "NEST_I=2 NEST_N=3 NEST_M=5 NEST_LEN=5", "fast i=3 j=5 a=2 2 2 2 2 \n()\n"},
        {"the loop does not run", "NEST_I=3 NEST_N=3 NEST_M=5 NEST_LEN=5", "fast i=3 j=7 a=0 0 0 0 0 \n()\n"},
    };
    for (const Run& r : runs) {
      std::string out =
          gen_test::run_command(std::string("env ASAN_OPTIONS=detect_leaks=0 ") + r.env + " " + base + " 2>&1", status);
      // main prints the Unit result as "()"; the slow version's own bounds error stops the
      // program before.
      if (out.rfind("index ", 0) == 0) out = "slow " + out;
      EXPECT_EQ(out, r.printed) << mem << ": " << r.what;
    }
    for (const char* ext : {".c", ""}) std::remove((base + ext).c_str());
  }
}

}  // namespace
}  // namespace zorv::C_backend::native_loops_test
