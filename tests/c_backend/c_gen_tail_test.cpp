// Code in tail position over terms built by hand: the texts where the shape is the point (the
// releases before a call, the husk handed to a callee of its target arity, the Bool condition
// forms, value returns, first match in flat cases, in-place reuse, the internal failures) and
// local recursive groups (the order of their set-up, an eager value that the group's
// functions capture while it calls one of them, environment cells past eight captures), the
// groups also built by gcc and run under the collector and under reference counting with the
// address and undefined-behaviour checks.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <unistd.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"
#include "support/text.h"

namespace zorv::C_backend::tail_test {
namespace {

using namespace gen_test;
using namespace gen_kit;

CoreTerm if_(CoreTerm c, CoreTerm t, CoreTerm e) {
  return case_of(std::move(c), {{pcon("True"), std::move(t)}, {pcon("False"), std::move(e)}});
}
CoreTerm is0(CoreTerm x) { return prim("==", {std::move(x), int_lit(0)}); }
CoreTerm plus(CoreTerm a, CoreTerm b) { return prim("+", {std::move(a), std::move(b)}); }
CoreTerm minus1(const char* x) { return prim("-", {var(x), int_lit(1)}); }
CoreTerm letrec(std::vector<CoreBinding> bs, CoreTerm body) { return Core::mk(Kind::LetRec{std::move(bs), std::move(body)}); }
CoreBinding bind(const char* x, CoreTerm rhs) { return CoreBinding{Sym(x), std::nullopt, std::move(rhs)}; }

// mended n: the group's functions share one capture list, so `count`'s capture of `base`
// makes every closure capture it, while `base` calls `bump`: base waits in a thunk.
CoreTerm mended() {
  return lam({"n"}, letrec({bind("bump", lam({"j"}, plus(var("j"), int_lit(1)))), bind("base", call("bump", {var("n")})),
                            bind("count", lam({"i", "acc"}, if_(is0(var("i")), plus(var("acc"), var("base")),
                                                                call("count", {minus1("i"), call("bump", {var("acc")})}))))},
                           plus(var("base"), call("count", {int_lit(5), int_lit(0)}))));
}

// nine a: a local function over nine captured values (a, b1 ... b8) and two parameters.
CoreTerm nine() {
  const char* names[] = {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"};
  std::vector<CoreBinding> bs;
  CoreTerm sum = plus(var("acc"), var("a"));
  for (int k = 0; k < 8; ++k) {
    bs.push_back(bind(names[k], plus(var("a"), int_lit(k + 1))));
    sum = plus(sum, var(names[k]));
  }
  bs.push_back(bind("go", lam({"k", "acc"}, if_(is0(var("k")), sum, call("go", {minus1("k"), plus(var("acc"), int_lit(1))})))));
  return lam({"a"}, letrec(std::move(bs), call("go", {int_lit(3), int_lit(44)})));
}

// parity n: two local functions calling each other in tail position.
CoreTerm parity() {
  return lam({"n"}, letrec({bind("ev", lam({"k"}, if_(is0(var("k")), int_lit(1), call("od", {minus1("k")})))),
                            bind("od", lam({"k"}, if_(is0(var("k")), int_lit(0), call("ev", {minus1("k")}))))},
                           call("ev", {var("n")})));
}

// f x y = Pair x y (owned parameters, target arity 2); g z = z + 1 (its one call passes a
// local and is no tail call: borrowed); use a = Just (g a); and the groups above.
CoreTerm tail_program(CoreTerm entry) {
  return program({bind("f", lam({"x", "y"}, con("Pair", {var("x"), var("y")}))), bind("g", lam({"z"}, plus(var("z"), int_lit(1)))),
                  bind("use", lam({"a"}, con("Just", {call("g", {var("a")})}))), bind("mended", mended()), bind("nine", nine()),
                  bind("parity", parity())},
                 std::move(entry));
}

CoreTerm default_entry() {
  return con("Pair", {call("f", {int_lit(1), int_lit(2)}), call("use", {int_lit(0)})});
}

const errors::Catalog& cat() {
  static const errors::Catalog c = catalog();
  return c;
}

struct Tail_gen {
  explicit Tail_gen(const std::string& mem, const Vars& more = {}) : g(nullptr, std::nullopt, cat()) {
    set_switches(g, mem, more);
    g.prepare_passed(tail_program(default_entry()));
    g.tmp_counter = 0;
  }
  Generator g;
};

std::string tail(const std::string& mem, const CoreTerm& t, const Generator::Owned& owned, const Vars& more = {}) {
  Tail_gen t_gen(mem, more);
  return t_gen.g.cc_tail(owned, t);
}

TEST(C_gen_tail, CallsAndValueReturns) {
  const CoreTerm f1b = call("f", {int_lit(1), var("b")});
  // Every argument is declared first, then what the caller still holds is released (b's
  // reference passes into the call), then the call; under reference counting a husk comes
  // first, none here.
  EXPECT_EQ(tail("rc", f1b, {"o_a", "o_b"}), "zorv _t1=MK_INT(1);zorv _t2=o_b;zorv_dec(o_a);return o_f(0,_t1,_t2);");
  EXPECT_EQ(tail("boehm", f1b, {"o_a", "o_b"}), "zorv _t1=MK_INT(1);zorv _t2=o_b;return o_f(_t1,_t2);");
  {
    // A husk of the callee's target arity goes to the callee; the others are freed first.
    Tail_gen t("rc");
    EXPECT_EQ(t.g.cc_tail_app({{"_h2", 2}, {"_h1", 1}}, {}, std::nullopt, {"o_a", "o_b"}, f1b),
              "zorv _t1=MK_INT(1);zorv _t2=o_b;if(_h1){zorv_husk_free(_h1);_h1=0;}zorv_dec(o_a);return o_f(_h2,_t1,_t2);");
  }
  // A borrowed parameter gets the caller's own borrowed value as it is.
  EXPECT_EQ(tail("rc", call("g", {var("a")}), {}), "zorv _t1=o_a;return o_g(0,_t1);");
  // A binding before a constant: the body is compiled first (its temporary is _t1).
  const CoreTerm let5 = let_in("x", call("f", {int_lit(1), int_lit(2)}), int_lit(5));
  EXPECT_EQ(tail("rc", let5, {}), "{zorv o_x=o_f(0,MK_INT(1),MK_INT(2));zorv _t1=MK_INT(5);zorv_dec(o_x);return _t1;}");
  EXPECT_EQ(tail("boehm", let5, {}), "{zorv o_x=o_f(MK_INT(1),MK_INT(2));zorv _t1=MK_INT(5);return _t1;}");
  // Partial application and a delayed term in tail position are values.
  EXPECT_EQ(tail("boehm", call("f", {int_lit(1)}), {}),
            "zorv _t1=zorv_apply(zorv_mkclos((void*)&o_f,2),MK_INT(1));return _t1;");
  EXPECT_EQ(tail("rc", delay(var("y")), {"o_y"}), "zorv _t1=o_y;return _t1;");
}

TEST(C_gen_tail, BoolCasesAndFlatCases) {
  // Arms written False first still put the True body in the then-branch; the else-branch is
  // compiled first.
  const CoreTerm tf = if_(var("c"), int_lit(1), int_lit(2));
  const CoreTerm ft = case_of(var("c"), {{pcon("False"), int_lit(2)}, {pcon("True"), int_lit(1)}});
  const std::string text = tail("rc", tf, {});
  EXPECT_EQ(tail("rc", ft, {}), text);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"((/\*zorv:boolcond\*/)?if\(.+\)\{zorv _t2=MK_INT\(1\);return _t2;\}else\{zorv _t1=MK_INT\(2\);return _t1;\})")))
      << text;
  // A native condition is marked, and without the native route it is not; without the match
  // tree the Bool case is a flat case.
  EXPECT_EQ(text.rfind("/*zorv:boolcond*/if(", 0), 0u) << text;
  EXPECT_EQ(tail("rc", tf, {}, {{"ZORV_C_NO_BOOL_COND", "1"}}).find("boolcond"), std::string::npos);
  EXPECT_EQ(tail("rc", tf, {}, {{"ZORV_C_NO_MATCH_TREE", "1"}}).rfind("{zorv _t1=o_c;", 0), 0u);

  // First match: the wildcard ends the chain, the constructor arm after it is dropped.
  const CoreTerm first = case_of(var("xs"), {{pcon("Nil"), int_lit(1)},
                                             {pwild(), int_lit(2)},
                                             {pcon("::", {pvar("h"), pvar("t")}), var("h")}});
  EXPECT_EQ(tail("boehm", first, {}),
            "{zorv _t1=o_xs;zorv _t2=zorv_force(_t1);if(_t2==S_Nil){zorv _t3=MK_INT(1);return _t3;}"
            "else {zorv _t4=MK_INT(2);return _t4;}}");
  // Only constructor arms: the chain ends in the run-time failure.
  const CoreTerm cons_only = case_of(var("xs"), {{pcon("Nil"), int_lit(1)}, {pcon("::", {pvar("h"), pwild()}), var("h")}});
  EXPECT_NE(tail("boehm", cons_only, {}).find("else {zorv_nonexhaustive();}}"), std::string::npos);

  // Under reference counting an owned list cell rebuilt as a cell of its size is reused in
  // place; taken apart for a call of a function of its target arity, it is the call's husk.
  const CoreTerm swap = case_of(var("xs"), {{pcon("Nil"), con("Nil")},
                                            {pcon("::", {pvar("h"), pvar("t")}), con("Pair", {var("t"), var("h")})}});
  const std::string rebuilt = tail("rc", swap, {"o_xs"});
  EXPECT_NE(rebuilt.find("ZORV_REUSE_HIT();"), std::string::npos) << rebuilt;
  EXPECT_NE(rebuilt.find("CELL(_t5)->tag=CTAG_Pair;"), std::string::npos) << rebuilt;
  const CoreTerm pass = case_of(var("xs"), {{pcon("Nil"), con("Nil")},
                                            {pcon("::", {pvar("h"), pvar("t")}), call("f", {var("t"), var("h")})}});
  const std::string claimed = tail("rc", pass, {"o_xs"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(claimed, m, std::regex(R"(zorv (_t\d+)=0;/\*zorv:dmatch\*/)"))) << claimed;
  EXPECT_NE(claimed.find("return o_f(" + m[1].str() + ","), std::string::npos) << claimed;
  // Without extended reuse no cell is claimed: the fields are copied out of the owned local.
  const std::string copied = tail("rc", pass, {"o_xs"}, {{"ZORV_C_NO_REUSE_EXT", "1"}});
  EXPECT_EQ(copied.find("dmatch"), std::string::npos) << copied;
  EXPECT_NE(copied.find("zorv_inc(CELL("), std::string::npos) << copied;
}

TEST(C_gen_tail, InternalFailures) {
  // An owned local passed where the callee only borrows would be released before the call.
  EXPECT_EQ(ice_text([] { tail("rc", call("g", {var("a")}), {"o_a"}); }),
            "tail call to g: owned local/field borrow o_a in borrowed arg position 0 (\xce\xb2 tail-lend rule missed a "
            "site)");
  EXPECT_EQ(ice_text([] {
              Tail_gen t("boehm");
              t.g.cc_tail({}, Lane{true, false, 0}, {}, call("f", {int_lit(1), int_lit(2)}));
            }),
            "lane-return tail call to plain fn f");
}

// The text of a group's set-up and lifted functions, compiled in tail position.
std::pair<std::string, std::string> group_text(const std::string& mem, Sym fn) {
  Tail_gen t(mem);
  CoreTerm body;
  for (const auto& [name, rhs] : t.g.defs)
    if (name == fn) body = C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs).second;
  std::vector<std::string> owned;
  const std::string text = t.g.cc_tail(owned, body);
  std::string lifted;
  for (const Lifted_def& l : t.g.lifted) lifted += l.code;
  return {text, lifted};
}

TEST(C_gen_tail, RecursiveGroups) {
  for (const std::string mem : {"boehm", "rc"}) {
    // base is captured by the closures and calls bump: it is a thunk, filled after the
    // closures are built, and never read before.
    auto [text, lifted] = group_text(mem, Sym("mended"));
    const size_t alloc = text.find("zorv o_base=ZORV_NEW_THUNK(");
    const size_t closure = text.find("zorv o_bump=");
    const size_t fill = text.find("CELL(o_base)->f[3]=");
    ASSERT_NE(alloc, std::string::npos) << mem << "\n" << text;
    ASSERT_NE(closure, std::string::npos) << mem << "\n" << text;
    ASSERT_NE(fill, std::string::npos) << mem << "\n" << text;
    EXPECT_LT(alloc, closure) << mem;
    EXPECT_LT(closure, fill) << mem;
    // Functions only: no thunk; every lifted function rebuilds both closures.
    auto [ptext, plifted] = group_text(mem, Sym("parity"));
    EXPECT_EQ(ptext.find("TAG_THUNK"), std::string::npos) << ptext;
    EXPECT_EQ(std::count(plifted.begin(), plifted.end(), '\n'), 2);
    // Nine captures and two parameters: one environment cell.
    auto [ntext, nlifted] = group_text(mem, Sym("nine"));
    EXPECT_TRUE(std::regex_search(nlifted, std::regex(R"(static zorv o__lam\d+\(zorv _env,zorv o_k,zorv o_acc\))")))
        << nlifted;
    EXPECT_NE(ntext.find("zorv_alloc(TAG_ARR,10);CELL(_e)->f[0]=9;"), std::string::npos) << ntext;
  }
  // Under reference counting the lifted functions call each other directly.
  auto [ptext, plifted] = group_text("rc", Sym("parity"));
  EXPECT_TRUE(std::regex_search(plifted, std::regex(R"(return o__lam\d+\(_t\d+\);)"))) << plifted;
}

TEST(C_gen_tail, GroupsRunAsTheyRead) {
  const std::string dir = ::testing::TempDir();
  for (const std::string mem : {"boehm", "rc"}) {
    Generator g(nullptr, std::nullopt, cat());
    set_switches(g, mem, {});
    g.prepare_passed(tail_program(con("::", {call("mended", {int_lit(10)}),
                                             con("::", {call("nine", {int_lit(1)}),
                                                        con("::", {call("parity", {int_lit(1001)}), con("Nil")})})})));
    std::vector<Compiled_def> defs = Harness::compile_defs_tail(g);
    const std::string entry = g.cc(g.entry_expr);
    const std::string unit = Harness::unit(g, std::move(defs), entry);
    // The process id keeps apart runs of other build trees sharing the temporary directory.
    const std::string base = dir + "c_gen_tail_" + std::to_string(getpid()) + "_" + mem;
    std::ofstream(base + ".c") << unit;
    const bool rc = mem == "rc";
    const std::string flags = rc ? "-fsanitize=address,undefined -fno-sanitize-recover=all -DZORV_RC_STATS "
                                   "-DZORV_C_NO_MIMALLOC=1 -lgmp -lm"
                                 : "-lgc -lgmp -lm";
    int status = 0;
    const std::string diagnostics =
        run_command("gcc -std=gnu11 -O1 -w " + base + ".c -o " + base + " " + flags + " 2>&1", status);
    ASSERT_EQ(status, 0) << mem << "\n" << diagnostics.substr(0, 3000);
    const std::string out = run_command("ZORV_RC_STATS=1 ASAN_OPTIONS=detect_leaks=0 " + base + " 2>" + base + ".err", status);
    const std::string err = Text::read_file(base + ".err").value_or("");
    // mended 10 = base + count 5 0 = 11 + (5 + 11); nine 1 = 3 + 44 + 1 + (2 + ... + 9); parity 1001 is odd.
    EXPECT_EQ(out, "[27, 92, 0]\n") << mem << "\n" << err.substr(0, 3000);
    EXPECT_EQ(status, 0) << mem;
    if (rc) {
      EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
    for (const char* ext : {".c", ".err", ""}) std::remove((base + ext).c_str());
  }
}

}  // namespace
}  // namespace zorv::C_backend::tail_test
