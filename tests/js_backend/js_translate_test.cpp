// The translation of terms and bindings: the text of the shapes whose form is their point
// (loops, trampolines, per-iteration copies, the fused lookup, sequenced resume calls).
// Whole programs are compared with `zorv run` by tests/programs/levels_agree.sh.
#include "js_backend/js_translate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "errors/catalog.h"
#include "js_backend/js_backend.h"
#include "js_builders.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace JB = Js_backend;
using namespace js_test;

// Wraps from the last name inward to the first, so the first name ends up outermost: {"n", "acc"}
// gives a lambda on n whose body is a lambda on acc. The test `i-- > 0` lets the unsigned index
// stop after 0 without wrapping round, and an empty list returns the body unchanged.
CoreTerm lams(std::vector<const char*> xs, CoreTerm body) {
  for (size_t i = xs.size(); i-- > 0;) body = lam(xs[i], body);
  return body;
}

// The declarations of the bindings of one scope, its tables filled as the frame fills them.
std::string declarations(std::vector<std::pair<const char*, CoreTerm>> defs) {
  // Every call starts from fresh state, which is why each expected text below can number its
  // temporaries from $_t1 whatever ran before it.
  JB::reset_for_tests();
  JB::install_translation();
  // The main term 0 is only there to complete the program: `main` is not used afterwards, and the
  // result holds the text of the bindings alone.
  CoreTerm p = program(defs, lit(0));
  JB::reg(p);
  auto [list, main] = JB::collect(p);
  // The groups are computed over the whole list before anything is emitted, because the form of
  // one binding can depend on another: `ev` bounces to the step function of `od`, whose own text
  // comes later.
  JB::compute_sccs(list);
  std::string out;
  // Texts are joined in list order with nothing between them, so the even/odd row expects the two
  // declarations of `ev` followed directly by the two of `od`.
  for (const auto& [x, rhs] : list) out += JB::emit_one_binding(x, rhs);
  return out;
}

// The bounds in the expected texts keep plain number arithmetic exact. With n at least
// -9007199254740990, n-1 is at least -9007199254740991, the smallest safe integer in JavaScript; a
// smaller n, or one that is not a number, goes through RT.sub. The addition tests its sum against
// both ends in the same way.
TEST(JsTranslate, LoopsTrampolinesAndCopies) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, CoreTerm>> defs;
    // Compared character for character, so a change in the order in which temporaries are taken
    // fails the row even when the emitted code behaves the same.
    std::string want;
  } table[] = {
      {"accumulator loop: both loop variables reassigned from fresh constants; the tested one forced on entry only",
       {{"loop", lams({"n", "acc"}, cases(var("n"), {{pint(0), var("acc")},
                                                    {pwild(), app(var("loop"), {sub1(var("n")), add(var("acc"), var("n"))})}}))}},
       "var $loop=($_t1)=>($_t2)=>{let $n=RT.f($_t1);let $acc=$_t2;while(true){{const $_t3=$n;"
       "if($_t3==0){return $acc;}{{const $_t4=(typeof $n===\"number\"&&$n>=-9007199254740990?$n-1:RT.sub($n,1));const $_t5=(typeof $acc===\"number\"&&typeof $n===\"number\"&&$acc+$n<=9007199254740991&&$acc+$n>=-9007199254740991?$acc+$n:RT.add(RT.f($acc),$n));$n=$_t4;$acc=$_t5;"
       "if(--RT.b<=0)RT.bud();continue;}}RT.panic(ZORV_E.non_exhaustive_case);}}};"},
      {"argument swap: every new value is computed before any assignment",
       {{"swap", lams({"k", "a", "b"}, cases(var("k"), {{pint(0), var("a")},
                                                      {pwild(), app(var("swap"), {sub1(var("k")), var("b"), var("a")})}}))}},
       "var $swap=($_t1)=>($_t2)=>($_t3)=>{let $k=RT.f($_t1);let $a=$_t2;let $b=$_t3;while(true){{const $_t4=$k;"
       "if($_t4==0){return $a;}{{const $_t5=(typeof $k===\"number\"&&$k>=-9007199254740990?$k-1:RT.sub($k,1));const $_t6=$b;const $_t7=$a;"
       "$k=$_t5;$a=$_t6;$b=$_t7;if(--RT.b<=0)RT.bud();continue;}}RT.panic(ZORV_E.non_exhaustive_case);}}};"},
      {"even/odd: step functions bounce to each other, public wrappers trampoline",
       {{"ev", lam("n", cases(var("n"), {{pint(0), con("True", {})}, {pwild(), app(var("od"), {sub1(var("n"))})}}))},
        {"od", lam("m", cases(var("m"), {{pint(0), con("False", {})}, {pwild(), app(var("ev"), {sub1(var("m"))})}}))}},
       "var $ev$k=($_t1)=>{let $n=RT.f($_t1);while(true){{const $_t2=$n;if($_t2==0){return "
       "RT.TRUE;}{return {bnc:$od$k,ba:[(typeof $n===\"number\"&&$n>=-9007199254740990?$n-1:RT.sub($n,1))]};}RT.panic(ZORV_E.non_exhaustive_case);}}};"
       "var $ev=($_t3)=>RT.tramp($ev$k($_t3));"
       "var $od$k=($_t4)=>{let $m=RT.f($_t4);while(true){{const $_t5=$m;if($_t5==0){return "
       "RT.FALSE;}{return {bnc:$ev$k,ba:[(typeof $m===\"number\"&&$m>=-9007199254740990?$m-1:RT.sub($m,1))]};}RT.panic(ZORV_E.non_exhaustive_case);}}};"
       "var $od=($_t6)=>RT.tramp($od$k($_t6));"},
      {"a closure made in the loop captures its iteration's own copy of the parameter; the list returned, built onto a "
       "parameter, has literal cells",
       {{"keep", lams({"n", "fs"}, cases(var("n"), {{pint(0), var("fs")},
                                                  {pwild(), app(var("keep"), {sub1(var("n")), con("::", {lam("u", var("n")), var("fs")})})}}))}},
       "var $keep=($_t1)=>($_t2)=>{let $_t3=RT.f($_t1);let $_t4=$_t2;while(true){let $n=$_t3;let $fs=$_t4;{const $_t5=$n;"
       "if($_t5==0){return $fs;}{{const $_t6=(typeof $n===\"number\"&&$n>=-9007199254740990?$n-1:RT.sub($n,1));"
       "const $_t7={$:\"::\",_0:(($u)=>($n)),_1:RT.f($fs)};$_t3=$_t6;$_t4=$_t7;if(--RT.b<=0)RT.bud();continue;}}"
       "RT.panic(ZORV_E.non_exhaustive_case);}}};"},
      {"a list walked cell by cell: forced on entry, a new argument forced as it is assigned unless it is a value",
       {{"walk", lams({"xs"}, cases(var("xs"), {{pcon("Nil", {}), lit(0)},
                                               {pcon("::", {pwild(), pvar("r")}), app(var("walk"), {app(var("g"), {var("r")})})},
                                               {pcon("Cell", {pvar("s")}), app(var("walk"), {con("::", {var("s"), con("Nil", {})})})}}))}},
       "var $walk=($_t1)=>{let $xs=RT.f($_t1);while(true){{const $_t2=$xs;if($_t2===RT.NIL){return 0;}"
       "if($_t2!==RT.NIL){const $_t4=$_t2._0;const $_t5=$_t2._1;{{const $r=$_t5;{const $_t3=RT.f($g)($r);$xs=RT.f($_t3);"
       "if(--RT.b<=0)RT.bud();continue;}}}}if($_t2.$===\"Cell\"){const $_t7=$_t2._0;{const $s=$_t7;{const $_t6=new RT.Cons(RT.f($s),RT.NIL);"
       "$xs=$_t6;if(--RT.b<=0)RT.bud();continue;}}}RT.panic(ZORV_E.non_exhaustive_case);}}};"},
  };
  // EXPECT rather than ASSERT: a row that differs is reported by its description and the remaining
  // rows still run.
  for (const Case& c : table) EXPECT_EQ(declarations(c.defs), c.want) << c.what;
}

TEST(JsTranslate, FusedLookupAndSequencedResume) {
  JB::reset_for_tests();
  CoreTerm lookup = Core::mk(Kind::Prim{Core::prim(Prim::Op::arrLookup), {var("a"), var("i")}});
  // The expected text builds no `Just`: the bounds test picks the arm and x is read straight from
  // the array. With three elements, index 2 returns the last one, while 3 and -1 both fall through
  // to `return 0`.
  EXPECT_EQ(JB::js(cases(lookup, {{pcon("Just", {pvar("x")}), var("x")}, {pcon("Nothing", {}), lit(0)}})),
            "(()=>{const $_t1=RT.f($a).A,$_t2=Number(RT.f($i));if($_t2>=0&&$_t2<$_t1.length){const $x=$_t1[$_t2];"
            "return $x;}return 0;})()");
  // Only exactly `Just x` and `Nothing` (or `_` after it) read the array directly; any other
  // arms are matched one by one, in order.
  struct Shape {
    const char* what;
    std::vector<CaseArm> arms;
    // Tells only whether the arms are accepted for fusing. A refusal matters where order decides:
    // with the wildcard first, the answer is 0 even for an index in range, so reading the element
    // would give a wrong result.
    bool fused;
  } shapes[] = {
      {"Nothing first", {{pcon("Nothing", {}), lit(0)}, {pcon("Just", {pvar("x")}), var("x")}}, true},
      {"wildcard after Just x", {{pcon("Just", {pvar("x")}), var("x")}, {pwild(), lit(0)}}, true},
      {"wildcard before Just x", {{pwild(), lit(0)}, {pcon("Just", {pvar("x")}), var("x")}}, false},
      {"literal inside Just",
       {{pcon("Just", {pint(0)}), lit(1)}, {pcon("Just", {pvar("x")}), var("x")}, {pcon("Nothing", {}), lit(0)}},
       false},
      {"two Just x arms",
       {{pcon("Just", {pvar("x")}), var("x")}, {pcon("Just", {pvar("y")}), var("y")}, {pwild(), lit(0)}},
       false},
      {"nested pattern", {{pcon("Just", {pcon("Just", {pvar("x")})}), var("x")}, {pwild(), lit(0)}}, false},
  };
  for (const Shape& s : shapes) EXPECT_EQ(JB::fuse_lookup_parts(lookup, s.arms).has_value(), s.fused) << s.what;
  // A resume binder given two arguments: the first through `q`, the rest applied to what the
  // resumed body gives back, in sequence.
  JB::reset_for_tests();
  // The set names the variables to be treated as resume binders, here k. The second argument is
  // applied inside the function given to RT.bind, so it waits for the result of `$k.q(1)`. In the
  // parameter's name, 36 and 95 are the character codes of `$` and `_`.
  EXPECT_EQ(JB::jsq({Sym("k")}, app(var("k"), {lit(1), lit(2)})),
            "RT.bind($k.q(1),(($$36_$95_t1)=>(RT.f($$36_$95_t1)(2))))");
}

// A case on a Bool with `True` and `False` (or `_` second) arms is a conditional: a
// comparison is tested unboxed, any other scrutinee by its key; other shapes match arm by arm.
TEST(JsTranslate, BoolCasesAreConditionals) {
  // Shared by the first two rows, which differ only in the order of their arms: the emitted test
  // stays the same and the two results change places.
  CoreTerm less = Core::mk(Kind::Prim{Core::prim(Prim::Op::lt), {var("a"), var("b")}});
  struct Shape {
    const char* what;
    CoreTerm scrutinee;
    std::vector<std::pair<CorePattern, CoreTerm>> arms;
    // The conditional always tests for True, so a False arm written first lands after the colon.
    // In the wildcard-first row, `$c` is forced only within the second arm, since the first one
    // matches without looking at the value; when both arms name a constructor it is forced at
    // once.
    std::string want;
  } shapes[] = {
      {"comparison, True first", less, {{pcon("True", {}), lit(1)}, {pcon("False", {}), lit(2)}},
       "((RT.f($a)<RT.f($b))?1:2)"},
      {"comparison, False first", less, {{pcon("False", {}), lit(1)}, {pcon("True", {}), lit(2)}},
       "((RT.f($a)<RT.f($b))?2:1)"},
      {"wildcard second", var("c"), {{pcon("False", {}), lit(1)}, {pwild(), lit(2)}},
       "((RT.f($c).$===\"True\")?2:1)"},
      {"wildcard first", var("c"), {{pwild(), lit(1)}, {pcon("True", {}), lit(2)}},
       "(()=>{const $_t1=$c;{return 1;}{const $_t2=RT.f($_t1);if($_t2.$===\"True\"){return 2;}}"
       "RT.panic(ZORV_E.non_exhaustive_case);})()"},
      {"the same constructor twice", var("c"), {{pcon("True", {}), lit(1)}, {pcon("True", {}), lit(2)}},
       "(()=>{const $_t1=RT.f($c);if($_t1.$===\"True\"){return 1;}if($_t1.$===\"True\"){return 2;}"
       "RT.panic(ZORV_E.non_exhaustive_case);})()"},
  };
  for (const Shape& s : shapes) {
    // Needed for each row, as the texts that match arm by arm contain numbered temporaries and
    // expect them to begin at $_t1.
    JB::reset_for_tests();
    EXPECT_EQ(JB::js(cases(s.scrutinee, s.arms)), s.want) << s.what;
  }
  // Only a text that is one whole RT.B(…) is unboxed; a parenthesis in a string does not count.
  struct Bare {
    const char* text;
    // The text between the parentheses, or nullopt when the input must be left as it is.
    std::optional<std::string> want;
  } bares[] = {
      {"RT.B(a<b)", "a<b"},
      {"RT.B(s===\")\")", "s===\")\""},
      {"RT.B(s===\"\\\"(\")", "s===\"\\\"(\""},
      {"RT.B(a)===RT.B(b)", std::nullopt},
      {"RT.B(a)", "a"},
      {"RT.f(a)", std::nullopt},
      {"RT.B(", std::nullopt},
  };
  // `RT.B(a)===RT.B(b)` begins and ends like a single call, but its first parenthesis closes after
  // `a`; cutting both ends would leave `a)===RT.B(b`. The row with an escaped quote checks that
  // `\"` does not end the string, which would make the `(` after it count.
  for (const Bare& b : bares) EXPECT_EQ(JB::bare_bool(b.text), b.want) << b.text;
}

// A layer and an expression compiled against it: the host evaluates the layer, then the
// expression through the layer's `L`, under node and in a browser page.
TEST(JsTranslate, AnExpressionAgainstALayer) {
  JB::reset_for_tests();
  JB::install_translation();
  errors::Catalog cat = errors::Catalog::load(errors::Locale::En).value();
  CoreTerm twice = lam("x", add(var("x"), var("x")));
  // The layer holds the one binding `twice`, with 0 as a filler main term. The result carries both
  // the JavaScript text for the host and the layer reference needed by the next compilation.
  JB::Emitted loaded = JB::emit_gen(JB::Loader, nullptr, nullptr, std::nullopt, false, cat, program({{"twice", twice}}, lit(0)));
  const std::string& layer_text = loaded.text;
  JB::LayerRef layer = loaded.layer;
  // This program has no bindings of its own: `twice` can be found only through `layer`, which is
  // what the test is about.
  std::string expr = JB::emit_gen(JB::Expression, layer, nullptr, std::nullopt, false, cat,
                                  program({}, app(var("twice"), {lit(21)}))).text;
  // Both texts are complete by now, so the translation installed above is cleared from the shared
  // state before the external programs run.
  JB::state().translation = {};
  testing_support::TempDir dir;
  // The layer text is used as an expression, while the compiled expression reaches `L` as a
  // string, hence the quoting by jstr. The value is obtained by applying the returned `f` to `v`.
  // Node and the page share this script and differ only in how they show `text`.
  const std::string script = "const layer = " + layer_text + ";\nconst r = layer.L(" + JB::jstr(expr) +
                             ");\nconst text = String(r.f(r.v));\n";
  const std::string js = dir.write("host.js", script + "console.log(text);\n");
  auto r = testing_support::run_command("node '" + js + "'");
  // The exit code means something only if the process exited normally, so WIFEXITED is tested
  // first. A failure here ends the test before the browser is tried.
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  EXPECT_EQ(r.out, "42\n");
  auto browser = testing_support::run_command("command -v chromium");
  // The skip comes after the node checks, so those still count on a machine without the browser;
  // it also returns from the test.
  if (browser.out.empty()) GTEST_SKIP() << "chromium is not installed: the page is not tried";
  // The element starts as "none" and is overwritten only if the script runs to its end, so an
  // exception on the way leaves no value in the page.
  const std::string page = dir.write(
      "page.html", "<html><body><pre id=\"out\">none</pre><script>\n" + script +
                       "document.getElementById(\"out\").textContent = \"value \" + text;\n</script></body></html>\n");
  auto dom = testing_support::run_command("chromium --headless --no-sandbox --disable-gpu --dump-dom 'file://" + page +
                                          "' 2>/dev/null");
  // The dumped page includes the script's own source, but there "value " and the number are
  // separate pieces. The joined text "value 42" can therefore come only from the script having
  // run, with 21 + 21 computed through the layer.
  EXPECT_NE(dom.out.find("value 42"), std::string::npos) << dom.out.substr(0, 500);
}

}  // namespace
}  // namespace zorv
