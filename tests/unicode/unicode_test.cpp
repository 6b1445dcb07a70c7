// UTF-8 decoding and encoding, and the shape and contents of the generated Unicode tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace zorv {
namespace {

// Checks the UTF-8 codec and the Unicode tables against literal expected values, then walks every
// class table to check its structure. The decoding test is table driven: a row gives a byte
// string, a start offset, and the code point and length that decode_len must return there.
// Encoding is compared with literal bytes and also decoded again. In the table tests the class id
// is the shared key: id_of_name turns a name into an id, which mem_class and table_of_id then
// take. The tests share no mutable state, so their order does not matter.
struct DecodeCase {
  std::string bytes;
  size_t pos;
  int32_t cp;
  int32_t len;
};

// Lenient means that the byte pattern is checked but not the value it makes. F4 90 80 80 gives 4
// << 18 plus 0x10 << 12, which is 0x110000, and comes back as it is. A caller that needs valid
// scalar values has to test the result itself.
TEST(Utf8, DecodeLenIsLenient) {
  const std::vector<DecodeCase> cases = {
      {"A", 0, 65, 1},
      {"\xC3\xA9", 0, 233, 2},
      {"\x80", 0, Utf8::replacement, 1},
      {"\xE2\x82", 0, Utf8::replacement, 2},  // truncated at the end of the text
      {"\xE2\x41", 0, Utf8::replacement, 1},  // broken: resume at the 41
      {"\xE2\x41", 1, 0x41, 1},
      {"\xC0\x80", 0, Utf8::replacement, 1},  // C0 is never a lead byte
      {"\xF5", 0, Utf8::replacement, 1},
      {"\xE2\x82\xAC", 0, 8364, 3},
      {"\xF0\x9F\x98\x80", 0, 128512, 4},
      {"\xE0\x80\x80", 0, 0, 3},            // overlong three-byte form passes as decoded
      {"\xED\xA0\x80", 0, 0xD800, 3},       // encoded surrogate passes as decoded
      {"\xF4\x90\x80\x80", 0, 0x110000, 4},  // above U+10FFFF passes as decoded
      {"x\xC3\xA9y", 1, 233, 2},
  };
  // Every expected length is at least 1, broken input included, so a loop that advances by the
  // length always moves on.
  for (const auto& c : cases) {
    Utf8::Decoded d = Utf8::decode_len(c.bytes, c.pos);
    EXPECT_EQ(d.code_point, c.cp) << "case at " << c.pos << " of " << c.bytes.size() << " bytes";
    EXPECT_EQ(d.length, c.len) << "case at " << c.pos << " of " << c.bytes.size() << " bytes";
  }
}

TEST(Utf8, EncodeRoundTripsThroughDecode) {
  EXPECT_EQ(Utf8::encode(233), "\xC3\xA9");
  EXPECT_EQ(Utf8::encode(8364), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8::encode(128512), "\xF0\x9F\x98\x80");
  // Both sides of each change in encoded length: 0x7F is the last one-byte value and 0x80 the
  // first of two bytes, then 0x7FF and 0x800, 0xFFFF and 0x10000, with the two ends of the range.
  for (int32_t cp : {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::string s = Utf8::encode(cp);
    Utf8::Decoded d = Utf8::decode_len(s, 0);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(static_cast<size_t>(d.length), s.size());
  }
  std::string buf = "a";
  // Starting from a non-empty buffer shows that the bytes are appended. 955 is 14 * 64 + 59, hence
  // CE (C0 + 14) and BB (80 + 59).
  Utf8::add_to_buffer(buf, 955);
  EXPECT_EQ(buf, "a\xCE\xBB");
}

TEST(Utf8, LengthCountsNonContinuationBytes) {
  EXPECT_EQ(Utf8::length(""), 0u);
  // Six bytes, of which A9 and A0 are continuation bytes, leave 4.
  EXPECT_EQ(Utf8::length("d\xC3\xA9j\xC3\xA0"), 4u);
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  EXPECT_EQ(Utf8::length("a\xFF" "b"), 3u);  // a broken lead byte is one character
}

TEST(Unicode, ClassNamesAndIds) {
  EXPECT_EQ(Unicode::id_of_name("L"), 0);
  EXPECT_EQ(Unicode::id_of_name("White_Space"), 4);
  EXPECT_EQ(Unicode::id_of_name("Lu"), 5);
  EXPECT_EQ(Unicode::id_of_name("Co"), 35);
  EXPECT_EQ(Unicode::id_of_name("lu"), -1);
  EXPECT_EQ(Unicode::id_of_name(""), -1);
  // An id is also the index of its class_names entry; TablesAreWellFormed relies on this to name a
  // failing class.
  for (int i = 0; i < Unicode_tables::class_count; ++i)
    EXPECT_EQ(Unicode_tables::class_names[static_cast<size_t>(i)].second, i);
  // -1 is what id_of_name gives for an unknown name, so a failed lookup can be passed straight on
  // and behaves as an empty class. 36 is the first id past Co.
  EXPECT_TRUE(Unicode::table_of_id(-1).empty());
  EXPECT_TRUE(Unicode::table_of_id(36).empty());
  for (int32_t cp : {0, 65, 0x10FFFF}) {
    EXPECT_FALSE(Unicode::mem_class(-1, cp));
    EXPECT_FALSE(Unicode::mem_class(36, cp));
  }
}

TEST(Unicode, Membership) {
  EXPECT_TRUE(Unicode::is_letter('a'));
  EXPECT_TRUE(Unicode::is_letter(233));
  EXPECT_FALSE(Unicode::is_letter('1'));
  EXPECT_TRUE(Unicode::is_nd('7'));
  EXPECT_TRUE(Unicode::is_nd(0x0663));  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(Unicode::is_number(0x00BD));  // VULGAR FRACTION ONE HALF (No)
  EXPECT_FALSE(Unicode::is_nd(0x00BD));
  EXPECT_TRUE(Unicode::is_pc('_'));
  for (int32_t cp = 9; cp <= 13; ++cp) EXPECT_TRUE(Unicode::is_white_space(cp));
  EXPECT_TRUE(Unicode::is_white_space(' '));
  EXPECT_TRUE(Unicode::is_white_space(0x3000));
  EXPECT_FALSE(Unicode::is_white_space('x'));
  const int c = Unicode::id_of_name("C");
  EXPECT_FALSE(Unicode::mem_class(c, 0xD800));  // surrogates belong to no class
  EXPECT_TRUE(Unicode::mem_class(c, 0));
  // The first code point after the surrogates, so the gap in C must end exactly at 0xDFFF.
  EXPECT_TRUE(Unicode::mem_class(c, 0xE000));
  EXPECT_TRUE(Unicode::mem_class(Unicode::id_of_name("Zl"), 0x2028));
  EXPECT_TRUE(Unicode::mem_class(Unicode::id_of_name("Co"), 0x10FFFD));
  EXPECT_FALSE(Unicode::mem_class(Unicode::id_of_name("Co"), 0x10FFFE));
  EXPECT_TRUE(Unicode::mem(Unicode::table_of_id(Unicode::id_of_name("Mn")), 0x0301));
}

TEST(Unicode, AlphabeticForIdentifiers) {
  EXPECT_TRUE(Unicode::is_alphabetic('a'));
  EXPECT_TRUE(Unicode::is_alphabetic(233));      // é
  EXPECT_TRUE(Unicode::is_alphabetic(955));      // λ
  EXPECT_TRUE(Unicode::is_alphabetic(0x4E00));   // CJK ideograph
  EXPECT_TRUE(Unicode::is_alphabetic(0x2160));   // ROMAN NUMERAL ONE: Nl, yet Alphabetic
  EXPECT_FALSE(Unicode::is_alphabetic(0x0301));  // combining acute: continues only
  EXPECT_FALSE(Unicode::is_alphabetic(0x2200));  // ∀
  EXPECT_FALSE(Unicode::is_alphabetic('1'));
}

TEST(Unicode, CaseMapping) {
  EXPECT_EQ(Unicode::to_upper(97), 65);
  EXPECT_EQ(Unicode::to_upper(181), 924);  // micro sign
  EXPECT_EQ(Unicode::to_upper(233), 201);
  EXPECT_EQ(Unicode::to_upper(0x0101), 0x0100);
  EXPECT_EQ(Unicode::to_lower(65), 97);
  EXPECT_EQ(Unicode::to_lower(0x0100), 0x0101);
  EXPECT_EQ(Unicode::to_lower(0x0130), 0x0069);  // İ: simple mapping only
  // A code point without a mapping maps to itself. The int32_t casts give the braced list a single
  // element type, which the loop needs to deduce it.
  for (int32_t cp : {int32_t{'1'}, int32_t{'+'}, 0x4E00, 0x10FFFF}) {
    EXPECT_EQ(Unicode::to_upper(cp), cp);
    EXPECT_EQ(Unicode::to_lower(cp), cp);
  }
  EXPECT_EQ(Unicode::map_cp({}, 97), 97);
}

// Bisection relies on sorted, disjoint tables; the composite classes are unions.
TEST(Unicode, TablesAreWellFormed) {
  auto check_ranges = [](Range_table t, const std::string& what) {
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_LE(t[i].lo, t[i].hi) << what;
      if (i > 0) {
        // The + 1 also refuses ranges that merely touch: after one ending at 70, a start of 71
        // fails and 72 passes. Adjacent ranges must therefore be merged into one.
        EXPECT_GT(t[i].lo, t[i - 1].hi + 1) << what << " at " << i;
      }
    }
  };
  for (int id = 0; id < Unicode_tables::class_count; ++id) {
    // An empty table would pass check_ranges without a single comparison.
    EXPECT_FALSE(Unicode::table_of_id(id).empty());
    check_ranges(Unicode::table_of_id(id), std::string(Unicode_tables::class_names[size_t(id)].first));
  }
  check_ranges(Unicode_tables::alphabetic, "Alphabetic");
  for (Case_table t : {Unicode_tables::upper_case, Unicode_tables::lower_case})
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_LE(t[i].lo, t[i].hi);
      if (i > 0) {
        // No + 1 here: case ranges may touch, since neighbours can map differently.
        EXPECT_GT(t[i].lo, t[i - 1].hi);
      }
    }

  const std::vector<std::pair<std::string, std::vector<std::string>>> unions = {
      {"L", {"Lu", "Ll", "Lt", "Lm", "Lo"}}, {"N", {"Nd", "Nl", "No"}},
      {"M", {"Mn", "Mc", "Me"}},             {"P", {"Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po"}},
      {"S", {"Sm", "Sc", "Sk", "So"}},       {"Z", {"Zs", "Zl", "Zp"}},
      {"C", {"Cc", "Cf", "Co"}}};
  // Expanding to single code points makes the comparison independent of how each table cuts its
  // ranges.
  auto members = [](Range_table t) {
    std::set<int32_t> s;
    for (const auto& r : t)
      for (int32_t c = r.lo; c <= r.hi; ++c) s.insert(c);
    return s;
  };
  for (const auto& [whole, parts] : unions) {
    std::set<int32_t> merged;
    for (const auto& p : parts) {
      auto m = members(Unicode::table_of_id(Unicode::id_of_name(p)));
      merged.insert(m.begin(), m.end());
    }
    EXPECT_EQ(members(Unicode::table_of_id(Unicode::id_of_name(whole))), merged) << whole;
  }
  const auto cc = Unicode::table_of_id(Unicode::id_of_name("Cc"));
  // ASSERT stops the test here, before the lines below index a table of another size.
  ASSERT_EQ(cc.size(), 2u);
  EXPECT_EQ(cc[0].lo, 0);
  EXPECT_EQ(cc[0].hi, 31);
  EXPECT_EQ(cc[1].lo, 127);
  EXPECT_EQ(cc[1].hi, 159);
}

}  // namespace
}  // namespace zorv
