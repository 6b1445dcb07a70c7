// The JavaScript runtime object under node: small programs made of a hand-written frame
// (node/prelude.js), the embedded runtime text and a body, run with their input piped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eval/big_num.h"
#include "eval/double_repr.h"
#include "js_backend/js_runtime_text.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::TempDir;

struct Node_result {
  std::string out, err;
  int status = -1;
};

std::string node_dir() { return testing_support::source_path("tests/js_backend/node"); }

bool have_node() { return testing_support::run_command("node --version 2>/dev/null").status == 0; }

// Runs `program` (a file written in a fresh scratch directory, the working directory of the
// run) with `input` on standard input; standard output goes through a pipe, as it does when
// a generated program's output is read by another program. `env` is put before the command.
Node_result run_node(const TempDir& dir, const std::string& program, const std::string& input = "",
                     const std::string& env = "", const std::string& feeder = "") {
  dir.write("prog.js", program);
  dir.write("in.txt", input);
  dir.write("rt.js", std::string(Js_runtime_text::text));
  std::string source = feeder.empty() ? "cat in.txt" : feeder;
  std::string cmd = "cd '" + dir.path() + "' && ZT='" + dir.path() + "' ZRT='" + dir.path() + "/rt.js' ZPRELUDE='" +
                    node_dir() + "/prelude.js' " + env + " bash -c 'set -o pipefail; " + source +
                    " | node prog.js 2>err.txt | cat >out.txt'";
  auto r = testing_support::run_command(cmd);
  Node_result res;
  res.status = r.status >= 0 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  res.out = testing_support::read_text(dir.path() + "/out.txt");
  res.err = testing_support::read_text(dir.path() + "/err.txt");
  return res;
}

// The frame of a runMain program: the prelude, `pre` (host globals set before the runtime is
// evaluated), the runtime, and the body in the program's try/catch.
std::string frame(const std::string& body, const std::string& pre = "") {
  return "(function(){\n" + testing_support::read_text(node_dir() + "/prelude.js") + pre + std::string(Js_runtime_text::text) +
         "try {\n" + body + "\n} catch(__zorv_e){ return RT.guardCatch(__zorv_e); }\n})()\n";
}

std::string suite(const std::string& body) {
  return testing_support::read_text(node_dir() + "/prelude.js") + std::string(Js_runtime_text::text) +
         testing_support::read_text(node_dir() + "/check.js") + body + "\ndone();\n";
}

class JsRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_node()) FAIL() << "node is needed (Debian package nodejs, installed by tools/deps.sh)";
  }
};

TEST_F(JsRuntime, TextIsTheRuntimeObjectAndPassesNodeCheck) {
  std::string_view t = Js_runtime_text::text;
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), '\n');
  EXPECT_NE(t.find("\nconst RT = (() => {\n"), std::string_view::npos);
  EXPECT_TRUE(t.size() >= 6 && t.substr(t.size() - 6) == "})();\n");
  TempDir dir;
  dir.write("rt.js", std::string(t));
  auto r = testing_support::run_command("node --check '" + dir.path() + "/rt.js' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

// The table suites of node/*.test.js: each prints "all passed" or one FAIL line per case.
class JsRuntimeSuite : public JsRuntime, public ::testing::WithParamInterface<const char*> {};

TEST_P(JsRuntimeSuite, Passes) {
  TempDir dir;
  auto r = run_node(dir, suite(testing_support::read_text(node_dir() + "/" + GetParam() + ".test.js")));
  EXPECT_EQ(r.out, "all passed\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Node, JsRuntimeSuite,
                         ::testing::Values("values", "force", "effects", "concur", "printer", "sys", "browser"));

// Doubles print as the interpreter prints them, over a generated table: edge cases, random
// bit patterns, short decimals, and near-ties where rounding the 17-digit expansion and
// rounding the exact binary value disagree.
TEST_F(JsRuntime, ShowDoubleAgreesWithTheInterpreter) {
  std::vector<double> xs = {1.0, 0.1, 0.1 + 0.2, 1.0 / 3, -1.5, 100000.0, 1000000.0, 123456789.0, 123456.5, 999999.5, 100000.5,
                            0.0001, 0.00001, 1e20, 5e-324, 1.7976931348623157e308, 0.4885215, 0.06198965, 12345650000.0,
                            -0.0, 2.2250738585072014e-308, 9.999995e-5, 999999.4999999999};
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 1500; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, 8);
    if (!std::isnan(x)) xs.push_back(x);
  }
  for (int i = 0; i < 1500; ++i) {
    // A decimal ending in 5 just after the sixth digit, and its two neighbours.
    std::string text = std::to_string(100000 + rng() % 900000) + "5e" + std::to_string(int(rng() % 80) - 45);
    double x = std::strtod(text.c_str(), nullptr);
    xs.insert(xs.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, HUGE_VAL)});
    xs.push_back(double(rng() % 10000000) / std::pow(10.0, double(rng() % 12)));
  }
  std::string table, mismatches_of_exact_g;
  for (double x : xs) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    table += std::string(hex) + " " + Double_repr::glibc_g(x) + "\n";
  }
  TempDir dir;
  dir.write("doubles.txt", table);
  auto r = run_node(dir, suite(R"(
    const lines = require("fs").readFileSync("doubles.txt", "utf8").trim().split("\n");
    const dv = new DataView(new ArrayBuffer(8));
    let near = 0;
    for (const line of lines) {
      const [hex, want] = line.split(" ");
      dv.setBigUint64(0, BigInt("0x" + hex));
      const x = dv.getFloat64(0);
      eq(hex, RT.showDouble(x), want);
      // Count the cases where the 17-digit rule differs from the six-digit rounding of x itself.
      if (Math.abs(x) > 0 && isFinite(x) && Number(x.toPrecision(6)) !== Number(want)) near++;
    }
    if (near < 5) failures.push("too few near-ties in the table: " + near);
  )"));
  EXPECT_EQ(r.out, "all passed\n") << r.err;
}

// Conversions of integers and ratios to doubles are correctly rounded like the interpreter's,
// subnormals and exact halfway cases included.
TEST_F(JsRuntime, RatioConversionsAgreeWithTheInterpreter) {
  std::mt19937_64 rng(7);
  auto digits = [&](int n) {
    std::string s = std::to_string(1 + rng() % 9);
    while (int(s.size()) < n) s += char('0' + rng() % 10);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {"9007199254740993", "1"},    // 2^53 + 1: halfway, to even (down)
      {"9007199254740995", "1"},    // 2^53 + 3: halfway, to even (up)
      {"9007199254740993", "2"},    // the same tie below 2^53
      {"1", "3"},
      {"-7", "9"},
      {"1", digits(320)},           // subnormal
      {"3", "1" + std::string(323, '0')},
      {digits(310), "1"},           // beyond the largest double
      {digits(400), digits(90)},
  };
  for (int i = 0; i < 600; ++i) {
    std::string p = digits(1 + int(rng() % 60)), q = digits(1 + int(rng() % 60));
    if (rng() % 2) p = "-" + p;
    cases.emplace_back(p, q);
  }
  std::string table;
  for (auto& [p, q] : cases) {
    Big_num::Z zp, zq;
    mpz_set_str(zp.z, p.c_str(), 10);
    mpz_set_str(zq.z, q.c_str(), 10);
    Value vp = Big_num::to_value(VKind::Int, zp.z), vq = Big_num::to_value(VKind::Int, zq.z);
    double r = Big_num::rat_to_double(vp, vq), n = Big_num::to_double(vp);
    uint64_t rb, nb;
    std::memcpy(&rb, &r, 8);
    std::memcpy(&nb, &n, 8);
    table += p + " " + q + " " + std::to_string(rb) + " " + std::to_string(nb) + "\n";
  }
  TempDir dir;
  dir.write("ratios.txt", table);
  auto r = run_node(dir, suite(R"(
    const dv = new DataView(new ArrayBuffer(8));
    const bits = (x) => { dv.setFloat64(0, x); return dv.getBigUint64(0).toString(); };
    for (const line of require("fs").readFileSync("ratios.txt", "utf8").trim().split("\n")) {
      const [p, q, rb, nb] = line.split(" ");
      eq("ratToDbl " + p + "/" + q, bits(RT.ratToDbl(BigInt(p), BigInt(q))), rb);
      eq("toDouble " + p, bits(Number(BigInt(p))), nb);
    }
  )"));
  EXPECT_EQ(r.out, "all passed\n") << r.err;
}

// A list cell costs its two fields (40 bytes): a remainder computed on doubles comes back as an
// unboxed integer, so a list of pseudo-random numbers (mulAddMod's roads, emod's) costs its
// cells only, where one boxed number in the first cells gives every later cell a 16-byte box
// (56 bytes a cell); and the runtime builds a list from an array of `Cons`, not of literals
// holding their tag (48 bytes). Heap sizes after full collections, not times.
TEST_F(JsRuntime, ListCellsHoldTwoUnboxedFields) {
  TempDir dir;
  auto r = run_node(dir, suite(R"(
    require("v8").setFlagsFromString("--expose-gc");
    const gc = require("vm").runInNewContext("gc");
    const n = 100000;
    const perCell = (build) => {
      gc();
      const h0 = process.memoryUsage().heapUsed;
      const l = build();
      gc();
      const bytes = (process.memoryUsage().heapUsed - h0) / n;
      return l !== RT.NIL && bytes < 48 ? "small" : bytes.toFixed(1) + " bytes a cell";
    };
    const stepped = (step) => () => {
      let l = RT.NIL, s = 42;
      for (let i = 0; i < n; i++) { l = new RT.Cons(s, l); s = step(s); }
      return l;
    };
    eq("mulAddMod by a power of two", perCell(stepped((s) => RT.mulAddMod(s, 1103515245, 12345, 2147483648))), "small");
    eq("mulAddMod by a prime", perCell(stepped((s) => RT.mulAddMod(s, 1103515245, 12345, 1000000007))), "small");
    eq("emod", perCell(stepped((s) => RT.emod(s * 7919 + 13, 1000003))), "small");
    // The list the runtime builds from an array (a sorted list): the array itself is dropped
    // before the second collection, so only the cells are counted.
    eq("list of an array", perCell(() => RT.arrToList({A: Array.from({length: n}, (_, i) => i * 7)})), "small");
  )"));
  EXPECT_EQ(r.out, "all passed\n") << r.err;
}

// Whole programs: output, error text, exit status.
struct Program_case {
  const char* name;
  const char* pre;
  const char* body;
  const char* input;
  const char* out;
  const char* err;
  int status;
};

const Program_case program_cases[] = {
    {"pure list main", "", R"(return RT.runMain({$:"::",_0:-1n,_1:{$:"::",_0:2n,_1:{$:"Nil"}}}, {c:"List",a:[{c:"Int",a:[]}]});)",
     "", "[(-1), 2]\n", "", 0},
    {"nested pairs and infix", "",
     R"(RT.print(RT.showTyped({c:"Pair",a:[{c:"Int",a:[]},{c:"Pair",a:[{c:"Char",a:[]},{c:"String",a:[]}]}]}, {$:"Pair",_0:1n,_1:{$:"Pair",_0:120,_1:"s"}}));
        return RT.runMain({$:":*",_0:{$:":*",_0:{$:"E"},_1:1n},_1:2n}, {c:"U",a:[]});)",
     "", "(1, 'x', \"s\")\n(E :* 1) :* 2\n", "", 0},
    {"pure unit main", "", R"(return RT.runMain(RT.unit, {c:"Unit",a:[]});)", "", "()\n", "", 0},
    {"computation returning unit prints nothing", "", R"(return RT.runMain({io:()=>RT.unit}, {c:"$Comp",a:[{c:"Unit",a:[]}]});)", "", "", "", 0},
    {"computation returning a String ends the line", "",
     R"(return RT.runMain(RT.bind({io:()=>RT.putStr("a")}, () => "ab"), {c:"$Comp",a:[{c:"String",a:[]}]});)", "", "aab\n", "", 0},
    {"computation returning an Int sets the status", "", R"(return RT.runMain({io:()=>300n}, {c:"$Comp",a:[{c:"Int",a:[]}]});)", "", "", "", 44},
    {"computation returning a list", "", R"(return RT.runMain({io:()=>({$:"::",_0:-2n,_1:{$:"Nil"}})}, {c:"$Comp",a:[{c:"List",a:[{c:"Int",a:[]}]}]});)",
     "", "[(-2)]\n", "", 0},
    {"division by zero after one line", "", R"(RT.print("one"); return RT.runMain(RT.ediv(1n, 0n), {c:"Int",a:[]});)", "", "one\n",
     "error[E0100]: division by zero\n", 1},
    {"host stack overflow", "", R"(RT.print("one"); const d = (n) => n === 0 ? 0 : 1 + d(n - 1); return RT.runMain(d(1e8), {c:"Int",a:[]});)",
     "", "one\n", "error[E0100]: too deep (node)\n", 70},
    {"unhandled operation", "", R"(return RT.runMain(RT.perform("Ask","ask",[]), {c:"$Comp",a:[{c:"Int",a:[]}]});)", "", "",
     "error[E0100]: the operation `ask` of the effect `Ask` has no handler\n", 1},
    {"resume twice", "",
     R"(return RT.runMain(RT.handle(RT.perform("E","op",[]), [{eff:"E",op:"op",fn:(a,k)=>{k(1n); return k(2n);}}], null), {c:"Int",a:[]});)",
     "", "", "error[E0100]: a continuation was resumed twice\n", 1},
    {"budget left armed", "var __zorvBudget = 1000;\n", R"(const l = (n) => ({bnc: l, ba: [n]}); return RT.runMain(RT.tramp(l(0)), {c:"Int",a:[]});)",
     "", "", "zorv: internal — un budget par cas a été armé sur un chemin qui n'a pas d'autorité de verdict (runMain). Le budget compilé n'appartient qu'au moteur de tests, qui le rattrape et replie sur l'interprete. Signalez-le : c'est un defaut de cablage, pas une erreur de votre programme.\n", 70},
    {"readLine: two lines, then empty", "", R"(for (let i = 0; i < 3; i++) RT.print("<" + RT.readLine() + ">"); return RT.runMain(null, null);)", "a\nb\n",
     "<a>\n<b>\n<>\n", "", 0},
    {"readLine: last line without newline, and UTF-8", "", R"(RT.print(RT.readLine() + "|" + RT.readLine() + "|" + RT.readLine()); return RT.runMain(null, null);)",
     "\xc3\xa9\nz", "\xc3\xa9|z|\n", "", 0},
    {"exit 257 keeps the output", "", R"(for (let i = 0; i < 100000; i++) RT.print("line " + i); RT.sys("exit", [257n]); RT.print("never");)",
     "", nullptr, "", 1},
    {"the node host keeps no copy of the output", "",
     R"(RT.print("a"); const t = RT.runMain(RT.unit, {c:"Unit",a:[]}); RT.print(JSON.stringify(t)); return RT.runMain(null, null);)", "",
     "a\n()\n\"\"\n", "", 0},
    {"output and error texts in UTF-8, a lone surrogate as its own bytes", "",
     R"(RT.print("\uD800\u{1F600}"); RT.panic(ZORV_E.panic("caf\u00e9 \uD800"));)", "", "\xed\xa0\x80\xf0\x9f\x98\x80\n",
     "error[E0100]: caf\xc3\xa9 \xed\xa0\x80\n", 1},
    {"a defect is thrown again after the output", "", R"(RT.print("kept"); null.x;)", "", "kept\n", nullptr, 1},
};

class JsRuntimeProgram : public JsRuntime, public ::testing::WithParamInterface<Program_case> {};

TEST_P(JsRuntimeProgram, Runs) {
  const Program_case& c = GetParam();
  TempDir dir;
  auto r = run_node(dir, frame(c.body, c.pre), c.input);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.err != nullptr) {
    EXPECT_EQ(r.err, c.err);
  }
  if (c.out != nullptr) {
    EXPECT_EQ(r.out, c.out);
  } else {
    // The exit case: every one of the 100,000 lines is there, in order, and nothing after.
    size_t lines = size_t(std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ(lines, 100000u);
    const std::string last = "line 99999\n";
    EXPECT_TRUE(r.out.size() > last.size() && r.out.substr(r.out.size() - last.size()) == last);
  }
}

INSTANTIATE_TEST_SUITE_P(Node, JsRuntimeProgram, ::testing::ValuesIn(program_cases),
                         [](const ::testing::TestParamInfo<Program_case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p != 0; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// An interactive reader gets its first line before the input ends: the second line is only
// sent once the program has answered the first.
TEST_F(JsRuntime, ReadLineDoesNotWaitForTheEndOfInput) {
  TempDir dir;
  std::string feeder =
      "( printf \"a\\n\"; i=0; while [ ! -e got ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
      "if [ -e got ]; then printf \"b\\n\"; else printf \"late\\n\"; fi )";
  auto r = run_node(dir, frame(R"(const a = RT.readLine(); require("fs").writeFileSync("got", ""); RT.print(a + RT.readLine()); return RT.runMain(null, null);)"),
                    "", "", feeder);
  EXPECT_EQ(r.out, "ab\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace zorv
