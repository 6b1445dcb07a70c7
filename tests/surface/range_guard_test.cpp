// The parser's zero-step test on the first two elements of a stepped range.
#include "surface/range_guard.h"

#include <gtest/gtest.h>

#include "surface/surface_dump.h"
#include "tree_builders.h"

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;

// Wraps an expression in an annotation, to test that the checks look through it to the literal
// inside.
SurfaceExpr annot(SurfaceExpr e) { return mk_expr(EAnnot{e, tcon("Int")}, Span::none); }

// True means both elements are literals of one kind with equal values. Parentheses and annotations
// are looked through, and a single minus directly on a number is part of the literal. "-(2)" and
// "--2" are not read as literals, so they give false even against themselves. False therefore does
// not promise a nonzero step: "[x, x ..]" is false too. Floats are compared with limited
// precision: near 0.1, a difference of 1e-13 counts as equal and one of 1e-12 does not.
TEST(RangeGuard, StepZero) {
  struct Case {
    const char* what;
    SurfaceExpr a, b;
    bool zero;
  } cases[] = {
      {"[1, 1 ..]", eint(1), eint(1), true},
      {"[1, 3 ..]", eint(1), eint(3), false},
      {"[(1), 1 ..]", eparen(eint(1)), eint(1), true},
      {"[((1 : Int)), 1 ..]", eparen(annot(eparen(eint(1)))), eint(1), true},
      {"[-2, -2 ..]", eneg(eint(2)), eneg(eint(2)), true},
      {"[-2, 2 ..]", eneg(eint(2)), eint(2), false},
      {"[(-1), -1 ..]", eparen(eneg(eint(1))), eneg(eint(1)), true},
      {"[-0, 0 ..]", eneg(eint(0)), eint(0), true},
      {"[-(2), -(2) ..]", eneg(eparen(eint(2))), eneg(eparen(eint(2))), false},
      {"[--2, --2 ..]", eneg(eneg(eint(2))), eneg(eneg(eint(2))), false},
      {"[1.0, 1.0 ..]", efloat(1.0), efloat(1.0), true},
      {"[0.1, 0.1000000000001 ..]", efloat(0.1), efloat(0.1000000000001), true},
      {"[0.1, 0.100000000001 ..]", efloat(0.1), efloat(0.100000000001), false},
      {"[-2.5, -2.5 ..]", eneg(efloat(2.5)), eneg(efloat(2.5)), true},
      {"[1, 1.0 ..]", eint(1), efloat(1.0), false},
      {"[1, 2.0 ..]", eint(1), efloat(2.0), false},
      {"['a', 'a' ..]", echar('a'), echar('a'), true},
      {"['a', 'b' ..]", echar('a'), echar('b'), false},
      {"[97, 'a' ..]", eint(97), echar('a'), false},
      {"[-'a', -'a' ..]", eneg(echar('a')), eneg(echar('a')), false},
      {"[\"a\", \"a\" ..]", estr("a"), estr("a"), false},
      {"[x, x ..]", evar("x"), evar("x"), false},
      {"[x, 1 ..]", evar("x"), eint(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Range_guard::step_zero(c.a, c.b), c.zero) << c.what;
}

TEST(RangeGuard, LiteralKeys) {
  struct Case {
    SurfaceExpr e;
    std::optional<std::string> key;
  } cases[] = {
      {eint(12), "i12"},
      {eneg(eint(3)), "i-3"},
      {efloat(1.0), "f1."},
      {eneg(efloat(2.5)), "f-2.5"},
      {eneg(efloat(1.0)), "f-1."},
      {efloat(1e21), "f1e+21"},
      {echar(233), "c233"},
      {estr("a"), std::nullopt},
      {eapp(evar("f"), eint(1)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Range_guard::literal_key(c.e), c.key);
  // Values beyond 64 bits keep all their digits.
  SurfaceExpr big =
      mk_expr(ELit{LInt{*Big_int::parse("123456789012345678901234567890")}}, Span::none);
  EXPECT_EQ(Range_guard::literal_key(big), "i123456789012345678901234567890");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;

// Builds the range and dumps the call made from it, so the tests can compare a whole tree as one
// string. The bool beside the end is true when the end is excluded.
std::string called(SurfaceExpr from, std::optional<SurfaceExpr> then_,
                   std::optional<std::pair<SurfaceExpr, bool>> upto) {
  Range r{from, then_, upto, Span::none};
  return Surface_dump::dump(Range_guard::call(Span::none, r), Surface_dump::Options{false, 1000});
}

// The parts that are present choose the function: no end gives enumFrom, an end enumFromTo, and an
// excluded end enumFromToExcl.
TEST(RangeGuard, CallsWithoutStep) {
  EXPECT_EQ(called(eint(1), std::nullopt, std::nullopt), "(EApp (EVar enumFrom) (ELit (LInt 1)))");
  EXPECT_EQ(called(eint(1), std::nullopt, std::make_pair(eint(10), false)),
            "(EApp (EApp (EVar enumFromTo) (ELit (LInt 1))) (ELit (LInt 10)))");
  EXPECT_EQ(called(eint(1), std::nullopt, std::make_pair(eint(10), true)),
            "(EApp (EApp (EVar enumFromToExcl) (ELit (LInt 1))) (ELit (LInt 10)))");
}

TEST(RangeGuard, GuardOnlyWhenTheStepMayBeZero) {
  const std::string plain = "(EApp (EApp (EApp (EVar enumFromThenTo) (ELit (LInt 1))) (ELit (LInt 3))) (ELit (LInt 11)))";
  // 1 and 3 are known to differ, so the call is made directly with no test at run time.
  EXPECT_EQ(called(eint(1), eint(3), std::make_pair(eint(11), false)), plain);
  EXPECT_EQ(called(eint(1), efloat(2.0), std::nullopt),
            "(EApp (EApp (EVar enumFromThen) (ELit (LInt 1))) (ELit (LFloat 2.0)))");
  // The guard binds the two elements to $rangeA and $rangeB through lambdas, so x and x + 1 each
  // appear once in the tree although they are used twice, in the comparison and in the call. If
  // the two are equal the True branch panics; otherwise the False branch makes the ordinary call
  // with the bound names.
  const std::string guard =
      "(EApp (ELambda $rangeA{fabricated} #none (EApp (ELambda $rangeB{fabricated} #none (ECase (EApp (EApp "
      "(EVar ==) (EVar $rangeB)) (EVar $rangeA)) [(Branch (PCon True []) (EApp (EVar panic) (EVar "
      "rangeStepZeroMessage))) (Branch (PCon False []) (EApp (EApp (EApp (EVar enumFromThenTo) (EVar $rangeA)) "
      "(EVar $rangeB)) (ELit (LInt 10))))] fabricated)) (EApp (EApp (EVar +) (EVar x)) (ELit (LInt 1))))) (EVar x))";
  EXPECT_EQ(called(evar("x"), eapp(eapp(evar("+"), evar("x")), eint(1)), std::make_pair(eint(10), false)), guard);
  // Literals whose keys differ but whose values are equal keep the run-time guard.
  struct Case {
    const char* what;
    SurfaceExpr a, b;
    bool distinct;
  } cases[] = {
      {"[1, 3 ..]", eint(1), eint(3), true},
      {"[1, 2.0 ..]", eint(1), efloat(2.0), true},
      {"[0.0, -0.0 ..]", efloat(0.0), eneg(efloat(0.0)), false},
      {"[1, 1.0 ..]", eint(1), efloat(1.0), false},
      {"[-1, -1.0 ..]", eneg(eint(1)), eneg(efloat(1.0)), false},
      {"[1, 1 ..]", eint(1), eint(1), false},
      {"['a', 'b' ..]", echar('a'), echar('b'), true},
      {"['a', 'a' ..]", echar('a'), echar('a'), false},
      {"[97, 'a' ..]", eint(97), echar('a'), false},
      {"[\"a\", \"b\" ..]", estr("a"), estr("b"), false},
      {"[-(2), 3 ..]", eneg(eparen(eint(2))), eint(3), false},
      // Equal once read at a floating type.
      {"[9007199254740993, 9007199254740992 ..]",
       mk_expr(ELit{LInt{*Big_int::parse("9007199254740993")}}, Span::none),
       mk_expr(ELit{LInt{*Big_int::parse("9007199254740992")}}, Span::none), false},
      {"[(1 : Int), 2 ..]", eparen(annot(eint(1))), eint(2), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Range_guard::surely_distinct(c.a, c.b), c.distinct) << c.what;
  // Follows one of the false rows through to the call: the binder's name in the dump shows that
  // the guard was built.
  EXPECT_NE(called(efloat(0.0), eneg(efloat(0.0)), std::nullopt).find("$rangeA"), std::string::npos);
}

// The finished call carries the span passed to call, while the function name carries the range's
// own, so the two must be kept apart.
TEST(RangeGuard, SpansOfTheCall) {
  Range r{evar("a"), std::nullopt, std::make_pair(evar("b"), false), sp(1, 0, 1)};
  SurfaceExpr call = Range_guard::call(sp(1, 0, 9), r);
  EXPECT_EQ(call->span, sp(1, 0, 9));
  // With two arguments the call is two nested applications: the outer one applies the inner to b,
  // and the inner applies the name to a. std::get throws if the tree has another shape.
  const auto& inner = std::get<EApp>(std::get<EApp>(call->desc).fn->desc);
  EXPECT_EQ(inner.fn->span, sp(1, 0, 1));  // the name at the range's own span
}

}  // namespace
}  // namespace zorv
