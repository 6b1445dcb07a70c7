// The pure primitives: integer division and wrapping, shifts, rounding, text conversions,
// the random step, strings, and the size bound that keeps GMP from aborting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <regex>

#include "eval/big_num.h"
#include "eval/double_repr.h"
#include "eval_fixture.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace eval_test;
using Prim::Op;

struct Case {
  std::string name;
  CorePrim prim;
  std::vector<Value> args;
  std::string expected;  // untyped text or error:<key>[:<slot>]
};

// show turns a value or an error into one string, so rows that succeed and rows that fail share
// the same comparison. EXPECT_EQ lets the later rows run after a mismatch, and the row name tells
// which one it was.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(show(call(c.prim, c.args)), c.expected) << c.name;
}

CorePrim P(Op op) { return Core::prim(op); }
// The tag picks the fixed-width operation at compile time, while sign and width are ordinary
// fields. One tag thus serves all widths: F<5> adds, and with (true, 8) its errors carry the name
// fixAddInt8.
template <int Tag>
CorePrim F(bool is_signed, int w) {
  return Prim::Fixed<Tag>{is_signed, w};
}

TEST(Prims, EuclideanDivisionAndNaturals) {
  // The remainder is never negative, whatever the signs: -7 = 2 * -4 + 1, 7 = -2 * -3 + 1 and -7 =
  // -2 * 4 + 1. INT64_MIN / -1 is 2^63, one more than an int64_t holds, so the result has to move
  // to the big form. Division and remainder by zero have separate error keys. Operands are not
  // converted between kinds: a Nat plus an Int is a type error.
  run_cases({
      {"7/2", P(Op::div), {I(7), I(2)}, "3"},
      {"7%2", P(Op::mod), {I(7), I(2)}, "1"},
      {"-7/2", P(Op::div), {I(-7), I(2)}, "(-4)"},
      {"-7%2", P(Op::mod), {I(-7), I(2)}, "1"},
      {"7/-2", P(Op::div), {I(7), I(-2)}, "(-3)"},
      {"7%-2", P(Op::mod), {I(7), I(-2)}, "1"},
      {"-7/-2", P(Op::div), {I(-7), I(-2)}, "4"},
      {"-7%-2", P(Op::mod), {I(-7), I(-2)}, "1"},
      {"min/-1", P(Op::div), {I(INT64_MIN), I(-1)}, "9223372036854775808"},
      {"big mod", P(Op::mod), {big("-100000000000000000000"), I(7)}, "5"},
      {"5/0", P(Op::div), {I(5), I(0)}, "error:division_by_zero"},
      {"5%0", P(Op::mod), {I(5), I(0)}, "error:division_by_zero_mod"},
      {"natDiv", P(Op::natDiv), {N(7), N(2)}, "3"},
      {"natMod 0", P(Op::natMod), {N(7), N(0)}, "error:division_by_zero_mod"},
      {"S of Int", P(Op::S), {I(4)}, "5"},
      {"toNat -1", P(Op::toNat), {I(-1)}, "Nothing"},
      {"toInt", P(Op::toInt), {N(5)}, "5"},
      {"Z with arg", P(Op::Z), {I(1)}, "error:prim_type_error:Z"},
      {"Nat for Int", P(Op::add), {N(1), I(1)}, "error:prim_type_error:+"},
      {"overflow add", P(Op::add), {I(INT64_MAX), I(1)}, "9223372036854775808"},
      {"overflow mul", P(Op::mul), {I(INT64_MAX), I(-2)}, "(-18446744073709551614)"},
      {"back to small", P(Op::sub), {big("9223372036854775808"), I(1)}, "9223372036854775807"},
      {"big compare", P(Op::lt), {big("-99999999999999999999"), I(INT64_MIN)}, "True"},
      {"intCmp", P(Op::intCmp), {I(3), big("99999999999999999999")}, "LT"},
  });
  // Nat 5 and Int 5 both print as 5, so the rows above cannot tell them apart and the kind is
  // checked here.
  EXPECT_TRUE(call(Op::S, {I(4)}).value().is(VKind::Nat));
  EXPECT_TRUE(call(Op::toInt, {N(5)}).value().is(VKind::Int));
  // 2^63 - 1 fits an int64_t again, so a result computed from a big operand must go back to the
  // small form.
  EXPECT_TRUE(call(Op::sub, {big("9223372036854775808"), I(1)}).value().is_small());
}

TEST(Prims, FixedWidthWrapping) {
  // Results are reduced modulo 2^w and then read with the sign of the type: 200 - 256 = -56 in
  // eight signed bits, 65536 * 65536 = 2^32 becomes 0 in 32 bits, and -128 / -1 = 128 wraps back
  // to -128. A negative shift distance leaves the operand as it is. A distance of 2^70 is an error
  // to the left but gives 0 to the right for 40000. For a zero operand, clz and ctz give the
  // width.
  run_cases({
      {"wrap s8 200", F<0>(true, 8), {I(200)}, "(-56)"},
      {"wrap u8 -1", F<0>(false, 8), {I(-1)}, "255"},
      {"wrap u64 -1", F<0>(false, 64), {I(-1)}, "18446744073709551615"},
      {"wrap s64 2^64+5", F<0>(true, 64), {big("18446744073709551621")}, "5"},
      {"add s8", F<5>(true, 8), {I(127), I(1)}, "(-128)"},
      {"mul u32", F<7>(false, 32), {I(65536), I(65536)}, "0"},
      {"div s8 -128/-1", F<15>(true, 8), {I(-128), I(-1)}, "(-128)"},
      {"div s8 -7/2", F<15>(true, 8), {I(-7), I(2)}, "(-4)"},
      {"mod s8 /0", F<16>(true, 8), {I(-7), I(0)}, "error:division_by_zero_mod"},
      {"shl s8 1<<8", F<13>(true, 8), {I(1), I(8)}, "0"},
      {"shl s8 1<<7", F<13>(true, 8), {I(1), I(7)}, "(-128)"},
      {"shl u8 3<<-1", F<13>(false, 8), {I(3), I(-1)}, "3"},
      {"shl huge", F<13>(false, 8), {I(1), big("1180591620717411303424")}, "error:shift_amount_too_large:1180591620717411303424"},
      {"shr s8 -128>>1", F<14>(true, 8), {I(-128), I(1)}, "(-64)"},
      {"shr u16 huge", F<14>(false, 16), {I(40000), big("1180591620717411303424")}, "0"},
      {"clz u8 0", F<3>(false, 8), {I(0)}, "8"},
      {"ctz u8 0", F<4>(false, 8), {I(0)}, "8"},
      {"popcount s8 -1", F<2>(true, 8), {I(-1)}, "8"},
      {"clz u16 1", F<3>(false, 16), {I(1)}, "15"},
      {"neg s8 -128", F<8>(true, 8), {I(-128)}, "(-128)"},
      {"complement u8 0", F<12>(false, 8), {I(0)}, "255"},
      {"bad shape", F<5>(true, 8), {I(1)}, "error:prim_type_error:fixAddInt8"},
  });
}

TEST(Prims, ShiftsUpToHugeDistances) {
  // 2^70 needs more than 64 bits, so it tests big operands as well as distances that no machine
  // integer can hold.
  const std::string two70 = "1180591620717411303424";
  // A right shift rounds down, so -1 stays -1 at any distance and -2^70 also ends at -1, while
  // 2^70 shifted by 69 leaves 2. Negative distances change nothing. Zero shifted left is 0 even by
  // 2^70, since nothing has to be stored; any other operand with such a distance is refused. The
  // bit operations treat a negative number as two's complement with endless sign bits, so -2^70 &
  // -1 is -2^70.
  run_cases({
      {"shl 5 -3", P(Op::intShiftL), {I(5), I(-3)}, "5"},
      {"shl 1 62", P(Op::intShiftL), {I(1), I(62)}, "4611686018427387904"},
      {"shl 1 63", P(Op::intShiftL), {I(1), I(63)}, "9223372036854775808"},
      {"shl -3 64", P(Op::intShiftL), {I(-3), I(64)}, "(-55340232221128654848)"},
      {"shl 0 2^70", P(Op::intShiftL), {I(0), big(two70)}, "0"},
      {"shl 1 2^70", P(Op::intShiftL), {I(1), big(two70)}, "error:shift_amount_too_large:" + two70},
      // 2^62 fits no 63-bit signed integer; 2^62 - 1 does but passes the size bound.
      {"shl 1 2^62", P(Op::intShiftL), {I(1), big("4611686018427387904")}, "error:shift_amount_too_large:4611686018427387904"},
      {"shl 1 2^62-1", P(Op::intShiftL), {I(1), I(4611686018427387903)}, "error:shift_amount_too_large:4611686018427387903"},
      {"shl 1 2^32", P(Op::intShiftL), {I(1), I(int64_t(1) << 32)}, "error:shift_amount_too_large:4294967296"},
      {"shr -1 1000", P(Op::intShiftR), {I(-1), I(1000)}, "(-1)"},
      {"shr 5 -3", P(Op::intShiftR), {I(5), I(-3)}, "5"},
      {"shr big 2^70", P(Op::intShiftR), {big("-" + two70), big(two70)}, "(-1)"},
      {"shr 2^70 by 69", P(Op::intShiftR), {big(two70), I(69)}, "2"},
      {"and neg", P(Op::intAnd), {big("-" + two70), I(-1)}, "(-" + two70 + ")"},
      {"xor big", P(Op::intXor), {big(two70), big(two70)}, "0"},
      {"complement", P(Op::intComplement), {I(0)}, "(-1)"},
  });
}

TEST(Prims, ProductsPastTheBoundFailCleanly) {
  // 2^(2^31) squared has 2^32 + 1 bits: refused before GMP is asked.
  Value x = call(Op::intShiftL, {I(1), I(int64_t(1) << 31)}).value();
  auto r = call(Op::mul, {x, x});
  // An assertion rather than an expectation, because the lines below read the error, which exists
  // only if the product was refused.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "E0100");
  EXPECT_EQ(r.error().key, "integer_too_large");
  // x has 2^31 + 1 bits. The slot holds the sum of the two operand lengths, 2 * (2^31 + 1) =
  // 4294967298, which is an upper bound known without multiplying; the true product is one bit
  // shorter.
  EXPECT_EQ(Diagnostic::slot(r.error().slots, "bits"), "4294967298");
  EXPECT_EQ(call(Op::natMul, {N(2), N(3)}).value().small(), 6);
}

TEST(Prims, RoundingAndDoubleConversions) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. floor of 1e300 is the
  // exact integer held by the double, which is why its digits are not all zeros after the first.
  // NaN and infinities have no integer and give an error naming the operation. A NaN on either
  // side makes dblCmp answer GT, so its result is no ordering there. A ratio over zero is an
  // infinity with the sign of the numerator, or nan for 0 / 0.
  run_cases({
      {"round 2.5", P(Op::round), {D(2.5)}, "3"},
      {"round -2.5", P(Op::round), {D(-2.5)}, "(-3)"},
      {"truncate -2.7", P(Op::truncate), {D(-2.7)}, "(-2)"},
      {"floor 1e300", P(Op::floor), {D(1e300)},
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
      {"round nan", P(Op::round), {D(nan)}, "error:double_to_int_non_finite:round"},
      {"ceiling -inf", P(Op::ceiling), {D(-inf)}, "error:double_to_int_non_finite:ceiling"},
      {"dblCmp nan 1", P(Op::dblCmp), {D(nan), D(1)}, "GT"},
      {"dblCmp 1 nan", P(Op::dblCmp), {D(1), D(nan)}, "GT"},
      {"dblNe nan nan", P(Op::dblNe), {D(nan), D(nan)}, "True"},
      {"ratToDouble 1 0", P(Op::ratToDouble), {I(1), I(0)}, "inf"},
      {"ratToDouble -1 0", P(Op::ratToDouble), {I(-1), I(0)}, "-inf"},
      {"ratToDouble 0 0", P(Op::ratToDouble), {I(0), I(0)}, "nan"},
  });
  auto value_of = [](Prims::Prim_result r) { return r.value().as_double(); };
  // The untyped text shows only the operation for this error, so the value slot is read directly.
  EXPECT_EQ(Diagnostic::slot(call(Op::ceiling, {D(-inf)}).error().slots, "value"), "-inf");
  // Printing drops the sign of a negative zero, so the sign bit itself is tested.
  EXPECT_TRUE(std::signbit(value_of(call(Op::dblNeg, {D(0.0)}))));
  EXPECT_EQ(value_of(call(Op::ratToDouble, {I(1), I(3)})), 1.0 / 3.0);
  EXPECT_EQ(value_of(call(Op::ratToDouble, {I(-2), I(-8)})), 0.25);
  // Correct rounding where truncation would be one unit low: 2^64 - 1 rounds up to 2^64,
  // 2^53 + 1 ties to the even 2^53, 2^53 + 3 ties up to 2^53 + 4.
  EXPECT_EQ(value_of(call(Op::toDouble, {big("18446744073709551615")})), 18446744073709551616.0);
  // The magnitude is 2^65 - 1. Doubles just below 2^65 are 4096 apart, so the nearest is 2^65
  // itself, and cutting off the low bits would give a magnitude 4096 lower.
  EXPECT_EQ(value_of(call(Op::toDouble, {big("-36893488147419103231")})), -36893488147419103232.0);
  EXPECT_EQ(value_of(call(Op::toDouble, {I(9007199254740993)})), 9007199254740992.0);
  EXPECT_EQ(value_of(call(Op::toDouble, {big("9007199254740995")})), 9007199254740996.0);
  // 2^1100 is beyond the largest double, which lies just under 2^1024. The conversion gives
  // infinity and not an error.
  Value huge = call(Op::intShiftL, {I(1), I(1100)}).value();
  EXPECT_EQ(value_of(call(Op::toDouble, {huge})), inf);
  // (10^400 + 1) / 10^400 rounds to 1; 1 / 3 * 2^-1074 territory goes subnormal correctly.
  Value p400 = big("1" + std::string(400, '0'));
  // Both numbers are far above the double range. Converting each one first would make this
  // infinity over infinity, hence nan, so the quotient has to be formed from the integers.
  Value p400p1 = big("1" + std::string(399, '0') + "1");
  EXPECT_EQ(value_of(call(Op::ratToDouble, {p400p1, p400})), 1.0);
  // 2^-1074 is the smallest positive double, so the ratios over 2^1074 and 2^1075 count in units
  // of it. 3 / 2^1074 is exactly three units. 1 / 2^1075 is half a unit and 3 / 2^1075 is one and
  // a half; both are ties and go to the even neighbour, 0 and 2. Rounding first to 53 bits and
  // then again to the subnormal grid could go wrong in such places.
  Value two1074 = call(Op::intShiftL, {I(1), I(1074)}).value();
  EXPECT_EQ(value_of(call(Op::ratToDouble, {I(3), two1074})), 3 * 4.9406564584124654e-324);
  EXPECT_EQ(value_of(call(Op::ratToDouble, {I(1), call(Op::mul, {two1074, I(2)}).value()})), 0.0);  // tie to even 0
  EXPECT_EQ(value_of(call(Op::ratToDouble, {I(3), call(Op::mul, {two1074, I(2)}).value()})), 2 * 4.9406564584124654e-324);
}

TEST(Prims, TextConversions) {
  // The read operations answer Nothing for bad text, while parseDouble gives 0.0 for "abc" and
  // accepts "inf", which readDouble rejects. readDouble skips a tab or newline around the number
  // but not a vertical tab, and takes underscores and hexadecimal: 0x1p3 = 1 * 2^3 = 8.
  // doubleShortest writes the shortest digits and the power of ten of the first one, so 123 = 1.23
  // * 10^2 is "123:2" and 0.1 is "1:-1". Both zeros give "0:0".
  run_cases({
      {"readInt +42", P(Op::readInt), {S(" +42 ")}, "Just 42"},
      {"readInt -0", P(Op::readInt), {S("-0")}, "Just 0"},
      {"readInt 007", P(Op::readInt), {S("007")}, "Just 7"},
      {"readInt big", P(Op::readInt), {S("-123456789012345678901234567890")}, "Just (-123456789012345678901234567890)"},
      {"readInt sign", P(Op::readInt), {S("-")}, "Nothing"},
      {"readInt inner space", P(Op::readInt), {S("4 2")}, "Nothing"},
      {"readInt hex", P(Op::readInt), {S("0x10")}, "Nothing"},
      {"readInt empty", P(Op::readInt), {S("")}, "Nothing"},
      {"readDouble inf", P(Op::readDouble), {S("inf")}, "Nothing"},
      {"readDouble 1_0.5", P(Op::readDouble), {S("1_0.5")}, "Just 10.5"},
      {"readDouble hex", P(Op::readDouble), {S("\t0x1p3\n")}, "Just 8.0"},
      {"readDouble vt", P(Op::readDouble), {S("\v1.5")}, "Nothing"},
      {"readDouble trail", P(Op::readDouble), {S("1.5x")}, "Nothing"},
      {"parseDouble inf", P(Op::parseDouble), {S("inf")}, "inf"},
      {"parseDouble abc", P(Op::parseDouble), {S("abc")}, "0.0"},
      {"doubleShortest 0", P(Op::doubleShortest), {D(0.0)}, "\"0:0\""},
      {"doubleShortest -0", P(Op::doubleShortest), {D(-0.0)}, "\"0:0\""},
      {"doubleShortest 0.1", P(Op::doubleShortest), {D(0.1)}, "\"1:-1\""},
      {"doubleShortest 1.5", P(Op::doubleShortest), {D(1.5)}, "\"15:0\""},
      {"doubleShortest 123", P(Op::doubleShortest), {D(123.0)}, "\"123:2\""},
      {"doubleShortest -2.5", P(Op::doubleShortest), {D(-2.5)}, "\"-25:0\""},
      {"doubleShortest inf", P(Op::doubleShortest), {D(INFINITY)}, "\"inf:0\""},
      {"doubleShortest -inf", P(Op::doubleShortest), {D(-INFINITY)}, "\"-inf:0\""},
      {"doubleShortest 1/3", P(Op::doubleShortest), {D(1.0 / 3)}, "\"3333333333333333:-1\""},
      {"showInt", P(Op::showInt), {I(-12)}, "\"-12\""},
      {"showDouble nan", P(Op::showDouble), {D(-std::nan(""))}, "\"nan\""},
      {"showDouble", P(Op::showDouble), {D(1e6)}, "\"1e+06\""},
  });
}

TEST(Prims, RandomStep) {
  // The first SplitMix64 output for seed 0, and the increment as the next seed.
  EXPECT_EQ(show(call(Op::randNext, {I(0)})), "(16294208416658607535, 11400714819323198485)");
  // The seed counts modulo 2^64, so -1 and 2^64 - 1 are the same seed and must give the same pair.
  EXPECT_EQ(show(call(Op::randNext, {I(-1)})), show(call(Op::randNext, {big("18446744073709551615")})));
}

TEST(Prims, StringsAndCharacters) {
  Value two_byte = S("é");
  // Lengths count characters, not bytes: é takes two bytes and counts once, while the invalid
  // bytes FF and FE count one each. The mixed text has 22 ASCII characters, three longer ones and
  // two more ASCII ones, 27 in all. strCmp compares bytes, so é, which starts with C3, comes after
  // z at 7A. chr accepts the surrogate 55296 and stops at 1114112, the first number past the
  // Unicode range. An unknown class or a negative code point makes uClassMem answer False, not
  // fail.
  run_cases({
      {"strHead empty", P(Op::strHead), {S("")}, "error:string_head_empty"},
      {"strTail empty", P(Op::strTail), {S("")}, "error:string_tail_empty"},
      {"strTail é", P(Op::strTail), {two_byte}, "\"\""},
      {"strLength é", P(Op::strLength), {two_byte}, "1"},
      {"strLength FF FE", P(Op::strLength), {S("\xff\xfe")}, "2"},
      {"strLength ascii", P(Op::strLength), {S("a text of 38 bytes, all below 0x80 ...")}, "38"},
      {"strLength mixed", P(Op::strLength), {S("a long ascii run then \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 z")}, "27"},
      {"strLength empty", P(Op::strLength), {S("")}, "0"},
      {"strCons", P(Op::strCons), {Value::chr(0xe9), S("t")}, "\"ét\""},
      {"strAppend", P(Op::strAppend), {S("ab"), S("cd")}, "\"abcd\""},
      {"strLt prefix", P(Op::strLt), {S("ab"), S("abc")}, "True"},
      {"strCmp bytes", P(Op::strCmp), {S("\xc3\xa9"), S("z")}, "GT"},
      {"strToList", P(Op::strToList), {S("aé")}, "['a', 'é']"},
      {"strFromList", P(Op::strFromList), {list({Value::chr('h'), Value::chr(0x1F600)})}, "\"h\xF0\x9F\x98\x80\""},
      {"chr surrogate", P(Op::chr), {I(55296)}, "'\xED\xA0\x80'"},
      {"chr too big", P(Op::chr), {I(1114112)}, "error:char_invalid_codepoint:1114112"},
      {"chr -1", P(Op::chr), {I(-1)}, "error:char_invalid_codepoint:-1"},
      {"uClassId Lu", P(Op::uClassId), {S("Lu")}, "5"},
      {"uClassId Foo", P(Op::uClassId), {S("Foo")}, "(-1)"},
      {"uClassMem 5 -1", P(Op::uClassMem), {I(5), I(-1)}, "False"},
      {"uClassMem 99 65", P(Op::uClassMem), {I(99), I(65)}, "False"},
      {"uClassMem 5 65", P(Op::uClassMem), {I(5), I(65)}, "True"},
      {"panic", P(Op::panic), {S("boom")}, "error:panic:boom"},
      {"printLine here", P(Op::printLine), {S("x")}, "error:prim_type_error:printLine"},
  });
}

TEST(Prims, TheLibraryStopsWithTheCatalogueEntriesItNames) {
  // A panic text of the form E0100.key, with optional ;name=value parts, becomes the catalogue
  // error of that key. If the key is unknown, a part has no equals sign or the code is another
  // one, the whole text is kept as an ordinary panic message.
  run_cases({
      {"entry", P(Op::panic), {S("E0100.list_head_empty")}, "error:list_head_empty"},
      {"entry with slots", P(Op::panic), {S("E0100.index_out_of_range;index=5;length=3")}, "error:index_out_of_range:5"},
      {"unknown entry", P(Op::panic), {S("E0100.no_such_entry")}, "error:panic:E0100.no_such_entry"},
      {"slot without value", P(Op::panic), {S("E0100.list_head_empty;oops")}, "error:panic:E0100.list_head_empty;oops"},
      {"other code", P(Op::panic), {S("E0200.list_head_empty")}, "error:panic:E0200.list_head_empty"},
  });
  // Every entry the library's sources name is one the interpreter takes (a misspelt key in
  // the Prelude would otherwise show as the raw text).
  static const std::regex named(R"re("E0100\.([a-z_]+))re");
  // Counts the keys found, for the check after the loop.
  size_t seen = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(testing_support::source_path("lib"))) {
    if (f.path().extension() != ".zorv") continue;
    // Must be a named variable that outlives the inner loop, because the regex iterators and their
    // matches point into it.
    const std::string text = testing_support::read_text(f.path().string());
    // The pattern starts with the quote, so it finds keys only at the start of a string literal.
    // Group 1 is the key alone, without the code or any slots.
    for (auto m = std::sregex_iterator(text.begin(), text.end(), named); m != std::sregex_iterator(); ++m, ++seen)
      EXPECT_EQ(show(call(Op::panic, {S("E0100." + (*m)[1].str())})), "error:" + (*m)[1].str()) << f.path();
  }
  // If lib held no matching source, or the pattern no longer fitted, the loop would compare
  // nothing and still pass.
  EXPECT_GT(seen, 0u);
}

TEST(Prims, StrTailSharesTheBytes) {
  Value s = S("abc");
  Value t = call(Op::strTail, {s}).value();
  // Comparing addresses shows what equal text could not: the tail points one byte into the
  // original. Walking down a string with strTail therefore copies no characters.
  EXPECT_EQ(t.as_str().data(), s.as_str().data() + 1);
}

TEST(Prims, StrFromListOfAnUnevaluatedTailTracesTheNode) {
  Value lazy = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle);
  // The variable and the capture must both be in place before the call, since the trace is written
  // to stderr while strFromList runs.
  testing_support::ScopedEnv debug("ZORV_EVAL_DEBUG", "1");
  testing::internal::CaptureStderr();
  // The list is one good character followed by an unevaluated tail. strFromList does not evaluate
  // the tail; it reports the kind of node it met and ends in a type error.
  auto r = call(Op::strFromList, {Value::cons(Value::chr('a'), lazy)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[strFromList] node=V_thunk\n");
  EXPECT_EQ(show(r), "error:prim_type_error:strFromList");
}

TEST(Prims, ArrayQueries) {
  Value a = Value::array_of(std::vector<Value>{I(1), I(2)});
  // An index outside 0 to length - 1 gives Nothing, not an error, and the index may be an Int or a
  // Nat.
  run_cases({
      {"arrLookup -1", P(Op::arrLookup), {a, I(-1)}, "Nothing"},
      {"arrLookup len", P(Op::arrLookup), {a, N(2)}, "Nothing"},
      {"arrLookup 1", P(Op::arrLookup), {a, I(1)}, "Just 2"},
      {"arrToList", P(Op::arrToList), {a}, "[1, 2]"},
  });
  EXPECT_TRUE(call(Op::arrLen, {a}).value().is(VKind::Nat));
}

TEST(DoubleRepr, SixSignificantDigits) {
  // The form is chosen after rounding to six digits: 999999.5 becomes 1000000 and so switches to
  // 1e+06, while 123456.5 is an exact tie and goes to the even 123456. Plain notation reaches down
  // to 0.0001, and 0.00001 takes an exponent. Adding half a unit to the decimal text would be
  // wrong for 0.06198965, which rounds down. Unlike the printer for values, this one keeps the
  // sign of -0.0, but nan never shows one.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333"},
      {-1.5, "-1.5"},
      {100000.0, "100000"},
      {1000000.0, "1e+06"},
      {123456789.0, "1.23457e+08"},
      {123456.5, "123456"},
      {999999.5, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e20, "1e+20"},
      {5e-324, "4.94066e-324"},
      {std::numeric_limits<double>::max(), "1.79769e+308"},
      {0.4885215, "0.488522"},
      {0.06198965, "0.0619896"},
      {-0.0, "-0"},
      {-std::nan(""), "nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(Double_repr::glibc_g(x), text) << x;
}

// A ratio of two Ints within 2^53 is divided by the hardware; it must round as the exact
// path does, which the same ratio scaled by 2^64 takes: the same double, bit for bit.
TEST(Prims, SmallRatiosRoundAsTheExactPath) {
  // Up to 2^53 each integer is exactly a double. Converting both operands then loses nothing, and
  // the division is the only step that rounds.
  const int64_t exact = int64_t(1) << 53;
  std::vector<std::pair<int64_t, int64_t>> pairs = {
      {1, 3},         {-7, 9},           {2, 3},          {1, 10},     {5, 2},       {-1, 2},
      {exact, 3},     {exact - 1, exact}, {-exact, 7},     {1, -exact}, {exact, exact - 1},
      {exact - 1, 2}, {exact - 3, 4},    {123456789, 1000}, {-1, -3},  {exact, 1},   {1, exact}};
  // A fixed seed gives the same pairs on each run of a build, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // The remainder lies in 0 to 2^54, so n covers -2^53 to 2^53 with both ends included.
    const int64_t n = int64_t(rng() % uint64_t(2 * exact + 1)) - exact;
    const int64_t d = int64_t(rng() % uint64_t(exact)) + 1;
    // Shifting by 0 to 53 bits spreads the sizes, where the plain draws would nearly all be close
    // to 2^53. The | 1 applies after the shift and keeps the divisor from being zero: 6 >> 3 is 0
    // and becomes 1.
    pairs.emplace_back(n >> (rng() % 54), (rng() % 2 ? d : -d) >> (rng() % 54) | 1);
  }
  // Comparing doubles with == would accept 0.0 for -0.0. The sign matters here because a shifted
  // numerator can be 0 over a negative divisor.
  const auto bits = [](double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
  };
  for (const auto& [n, d] : pairs) {
    Big_num::Z zn, zd;
    mpz_set_si(zn.z, long(n));
    mpz_set_si(zd.z, long(d));
    // Scaling both by 2^64 keeps the ratio but lifts the divisor to at least 2^64 in magnitude,
    // out of reach of the hardware shortcut. A numerator of 0 stays 0, yet its divisor still
    // grows.
    mpz_mul_2exp(zn.z, zn.z, 64);
    mpz_mul_2exp(zd.z, zd.z, 64);
    const double quick = Big_num::rat_to_double(Value::int_(n), Value::int_(d));
    const double exact_path =
        Big_num::rat_to_double(Big_num::to_value(VKind::Int, zn.z), Big_num::to_value(VKind::Int, zd.z));
    EXPECT_EQ(bits(quick), bits(exact_path)) << n << " / " << d;
  }
}

}  // namespace
}  // namespace zorv
