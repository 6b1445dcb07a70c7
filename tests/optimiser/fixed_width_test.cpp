// Fixed-width specialisation on hand-built Core, printed in the show-core text: operations
// under a wrap, conversions seen through let-bound variables, the pushes into lets and
// matches, comparisons, and what stays off under ZORV_NO_FIX64.
#include <gtest/gtest.h>

#include <cstdlib>

#include "opt_builders.h"
#include "optimiser/fixed_width.h"
#include "optimiser/show_core.h"
#include "support/failure.h"
#include "support/guard.h"

namespace zorv {
namespace {

using namespace opt_test;

CoreTerm pr(CorePrim p, std::vector<CoreTerm> args) { return Core::mk(Kind::Prim{std::move(p), std::move(args)}); }
CoreTerm val(bool s, int w, CoreTerm x) { return pr(Prim::Val{s, w}, {std::move(x)}); }
CoreTerm wrap(bool s, int w, CoreTerm x) { return pr(Prim::Wrap{s, w}, {std::move(x)}); }
CoreTerm op(Prim::Op o, std::vector<CoreTerm> args) { return pr(Core::prim(o), std::move(args)); }
CoreTerm i32(CoreTerm x) { return val(true, 32, std::move(x)); }

std::string spec(const CoreTerm& t) { return Show_core::to_string(Js_simplify::specialize_fixed_width(t)); }

// Runs `body` with ZORV_NO_FIX64 set (to the empty text) and restores the variable after.
template <typename Body>
void without_fix64(Body body) {
  const char* old = std::getenv("ZORV_NO_FIX64");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("ZORV_NO_FIX64", "", 1);
  ScopeExit back([&] {
    if (saved)
      setenv("ZORV_NO_FIX64", saved->c_str(), 1);
    else
      unsetenv("ZORV_NO_FIX64");
  });
  body();
}

TEST(FixedWidth, OperationsUnderAWrap) {
  unsetenv("ZORV_NO_FIX64");
  const std::pair<CoreTerm, const char*> cases[] = {
      {wrap(true, 32, op(Prim::Op::add, {i32(var("a")), i32(var("b"))})), "prim.fixAddInt32(a, b)"},
      {wrap(false, 8, op(Prim::Op::intXor, {val(false, 8, var("a")), val(false, 8, var("b"))})),
       "prim.fixXorWord8(a, b)"},
      {wrap(true, 32, op(Prim::Op::negate, {i32(var("a"))})), "prim.fixNegInt32(a)"},
      {wrap(true, 64, op(Prim::Op::div, {val(true, 64, var("a")), val(true, 64, var("b"))})),
       "prim.fixDivInt64(a, b)"},
      // the shift count keeps its Int form
      {wrap(true, 32, op(Prim::Op::intShiftL, {i32(var("a")), op(Prim::Op::add, {var("n"), num(1)})})),
       "prim.fixShlInt32(a, prim.+(n, 1))"},
      // another signedness or width is left alone
      {wrap(true, 32, op(Prim::Op::add, {val(false, 32, var("a")), i32(var("b"))})),
       "prim.wrapInt32(prim.+(prim.valWord32(a), prim.valInt32(b)))"},
      {wrap(true, 32, op(Prim::Op::add, {val(true, 16, var("a")), i32(var("b"))})),
       "prim.wrapInt32(prim.+(prim.valInt16(a), prim.valInt32(b)))"},
      // a round trip, through an Annot and a Delay
      {wrap(true, 16, delay(val(true, 16, var("y")))), "y"},
      // comparisons: both operands conversions of one shape, the first deciding
      {op(Prim::Op::lt, {val(false, 16, var("x")), val(false, 16, var("y"))}), "prim.<(x, y)"},
      {op(Prim::Op::lt, {var("z"), val(false, 16, var("y"))}), "prim.<(z, prim.valWord16(y))"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(spec(t), want);
}

TEST(FixedWidth, LetsAndMatches) {
  unsetenv("ZORV_NO_FIX64");
  // a let-bound conversion, and a variable bound to it, are seen through
  CoreTerm through = let("v", val(false, 8, var("a")),
                         let("w", var("v"), wrap(false, 8, op(Prim::Op::mul, {var("w"), val(false, 8, var("b"))}))));
  EXPECT_EQ(spec(through), "let v = prim.valWord8(a) in\nlet w = v in\nprim.fixMulWord8(a, b)");
  // a binding whose body is the wrap of its variable disappears
  CoreTerm gone = let("x", op(Prim::Op::add, {i32(var("a")), i32(var("b"))}), wrap(true, 32, var("x")));
  EXPECT_EQ(spec(gone), "prim.fixAddInt32(a, b)");
  // a wrap is pushed into a let's body and into every arm of a match
  CoreTerm into_let = wrap(true, 32, let("k", num(1), op(Prim::Op::sub, {i32(var("a")), i32(var("b"))})));
  EXPECT_EQ(spec(into_let), "let k = 1 in\nprim.fixSubInt32(a, b)");
  CoreTerm match = wrap(true, 8, case_(var("s"), {arm(pcon("A"), op(Prim::Op::add, {val(true, 8, var("a")),
                                                                                    val(true, 8, var("b"))})),
                                                  arm(pwild(), val(true, 8, var("c")))}));
  EXPECT_EQ(spec(match), "case s of\n  A -> prim.fixAddInt8(a, b)\n  _ -> c\n");
  // a node type of the rewritten wrap goes to the new primitive
  CoreTerm typed_wrap = typed(wrap(true, 32, op(Prim::Op::add, {i32(var("a")), i32(var("b"))})), tnamed("Int32"));
  const CoreTerm out = Js_simplify::specialize_fixed_width(typed_wrap);
  ASSERT_TRUE(out->node_type.has_value());
  EXPECT_EQ(Show_core::pp_ty(*out->node_type), "Int32");
}

TEST(FixedWidth, WithoutSixtyFourBits) {
  without_fix64([] {
    const std::pair<CoreTerm, const char*> cases[] = {
        {wrap(true, 32, op(Prim::Op::add, {i32(var("a")), i32(var("b"))})), "prim.fixAddInt32(a, b)"},
        {op(Prim::Op::eq, {i32(var("x")), i32(var("y"))}), "prim.==(x, y)"},
        {wrap(true, 64, op(Prim::Op::add, {val(true, 64, var("a")), val(true, 64, var("b"))})),
         "prim.wrapInt64(prim.+(prim.valInt64(a), prim.valInt64(b)))"},
        {op(Prim::Op::eq, {val(true, 64, var("x")), val(true, 64, var("y"))}),
         "prim.==(prim.valInt64(x), prim.valInt64(y))"},
        {wrap(true, 32, op(Prim::Op::div, {i32(var("a")), i32(var("b"))})),
         "prim.wrapInt32(prim./(prim.valInt32(a), prim.valInt32(b)))"},
        {wrap(true, 32, i32(var("y"))), "prim.wrapInt32(prim.valInt32(y))"},
        {let("x", op(Prim::Op::add, {i32(var("a")), i32(var("b"))}), wrap(true, 32, var("x"))),
         "let x = prim.+(prim.valInt32(a), prim.valInt32(b)) in\nprim.wrapInt32(x)"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(spec(t), want);
  });
}

TEST(FixedWidth, AKnownNameIsAnInternalFailure) {
  CoreTerm known = Core::mk(Kind::Known{Known_names::all().front()});
  EXPECT_THROW(Js_simplify::specialize_fixed_width(app(var("f"), known)), InternalError);
}

}  // namespace
}  // namespace zorv
