// Reading, printing and comparing the integers of literals.
#include "surface/big_int.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// One value has one decimal text: leading zeros, the base prefix and the sign of zero all
// disappear. Prefix and hex digits may be in either case. The last row is twenty F digits, 80
// bits, hence 2^80 - 1, well past a 64-bit integer.
TEST(BigInt, ParseToCanonicalDecimal) {
  struct Case {
    const char* text;
    const char* decimal;
  } cases[] = {
      {"0", "0"},
      {"000", "0"},
      {"-0", "0"},
      {"42", "42"},
      {"007", "7"},
      {"-15", "-15"},
      {"0x1F", "31"},
      {"0XfF", "255"},
      {"0o17", "15"},
      {"0b1011", "11"},
      {"-0x10", "-16"},
      {"0x0", "0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175"},
  };
  for (const auto& c : cases) {
    auto v = Big_int::parse(c.text);
    // This must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->decimal(), c.decimal) << c.text;
  }
}

// A prefix or a sign needs a digit after it, and each digit must fit the base: "0b102" fails at
// its 2.
TEST(BigInt, RejectsUnreadableText) {
  for (const char* bad : {"", "-", "0x", "0b", "1_000", "+1", " 1", "1 ", "12a", "0b102", "0o8",
                          "0xG", "--1", "1.0"})
    EXPECT_FALSE(Big_int::parse(bad).has_value()) << bad;
}

// The magnitude of INT64_MIN is 2^63, one more than INT64_MAX, so it fits only as a negative. The
// same magnitude without the sign makes to_int64 return nothing.
TEST(BigInt, NegationAndInt64) {
  EXPECT_EQ(Big_int(int64_t(5)).negated().decimal(), "-5");
  EXPECT_EQ(Big_int(int64_t(-5)).negated().decimal(), "5");
  EXPECT_EQ(Big_int().negated().decimal(), "0");
  EXPECT_EQ(Big_int(INT64_MIN).decimal(), "-9223372036854775808");
  EXPECT_EQ(Big_int(INT64_MIN).to_int64(), INT64_MIN);
  EXPECT_EQ(Big_int::parse("9223372036854775807")->to_int64(), INT64_MAX);
  EXPECT_FALSE(Big_int::parse("9223372036854775808")->to_int64().has_value());
}

TEST(BigInt, NumericOrder) {
  // The result is dereferenced unchecked, so pass only text that parses.
  auto b = [](const char* t) { return *Big_int::parse(t); };
  // The order is by value, not by text: "9" comes before "10", and among negatives the larger
  // magnitude is the smaller number.
  EXPECT_LT(b("-10"), b("-9"));
  EXPECT_LT(b("-1"), b("0"));
  EXPECT_LT(b("9"), b("10"));
  EXPECT_LT(b("99999999999999999999"), b("100000000000000000000"));
  EXPECT_GT(b("-99999999999999999999"), b("-100000000000000000000"));
  EXPECT_EQ(b("0x10"), b("16"));
}

}  // namespace
}  // namespace zorv
