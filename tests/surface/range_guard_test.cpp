// The parser's zero-step test on the first two elements of a stepped range.
#include "surface/range_guard.h"

#include <gtest/gtest.h>

#include "tree_builders.h"

namespace zorv {
namespace {

using namespace Surface;
using namespace tb;

SurfaceExpr annot(SurfaceExpr e) { return mk_expr(EAnnot{e, tcon("Int")}, Span::none); }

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
