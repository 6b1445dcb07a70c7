// C names, literals, fixed-width wraps, and the run-time error block built from the
// landed catalogues and from altered ones.
#include "c_backend/c_emit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "errors/catalog.h"
#include "errors/runtime_emit.h"
#include "support/failure.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using errors::Catalog;
using errors::DetailLevel;
using errors::Locale;

// Letters and digits pass, an underscore is doubled, and any other byte becomes an underscore and
// two lower-case hex digits. Escaping goes byte by byte, so é, two bytes in UTF-8, gives two
// escapes. The doubling is what keeps names apart: a_2e becomes a__2e, while a. becomes a_2e.
TEST(C_emit, MangleKeepsLettersAndDigitsAndEscapesTheRest) {
  struct Case {
    std::string_view name, want;
  } cases[] = {
      {"a_b", "a__b"}, {"\xc3\xa9", "_c3_a9"}, {"x'", "x_27"}, {"Data.List.map", "Data_2eList_2emap"},
      {"f1", "f1"},    {"_", "__"},            {"++", "_2b_2b"},
  };
  for (const Case& c : cases) EXPECT_EQ(C_emit::mangle(c.name), c.want) << c.name;
  // Distinct names never meet: "a_" + "2e" and "a." differ.
  EXPECT_NE(C_emit::mangle("a_2e"), C_emit::mangle("a."));
  EXPECT_EQ(C_emit::cname("x'"), "o_x_27");
  EXPECT_EQ(C_emit::ctag("Cons"), "CTAG_Cons");
  EXPECT_EQ(C_emit::csing("Nil"), "S_Nil");
}

TEST(C_emit, DoubleLiteralsReadBackBitForBit) {
  // Hexadecimal literals carry the binary value without decimal rounding: 3.0 is 1.5 times 2,
  // hence 0x1.8p+1. Negative zero keeps its sign. NaN and the infinities have no literal form in C
  // and are written as divisions.
  struct Case {
    double d;
    std::string_view want;
  } cases[] = {
      {3.0, "0x1.8p+1"},
      {-0.0, "-0x0p+0"},
      {0.0, "0x0p+0"},
      {0.1, "0x1.999999999999ap-4"},
      {std::numeric_limits<double>::quiet_NaN(), "(0.0/0.0)"},
      {std::numeric_limits<double>::infinity(), "(1.0/0.0)"},
      {-std::numeric_limits<double>::infinity(), "(-1.0/0.0)"},
      {std::numeric_limits<double>::denorm_min(), "0x0.0000000000001p-1022"},
  };
  for (const Case& c : cases) EXPECT_EQ(C_emit::dbl_lit(c.d), c.want);
  // The pattern test compares with ==, under which the two zeros are equal in C, so a pattern of
  // -0.0 matches 0.0 as well.
  EXPECT_EQ(C_emit::dbl_lit_test("x", -0.0), "(DBLV(x)==-0x0p+0)");
}

TEST(C_emit, IntLiteralTestsUseTheImmediateRangeOnly) {
  // The inline comparison covers -(2^62 - 1) to 2^62 - 1, a symmetric range. From 2^62 in size on,
  // with either sign, the literal goes to the run-time helper as decimal text, which also serves
  // values like -2^64 that no 64-bit C integer could hold.
  struct Case {
    std::string_view lit, want;
  } cases[] = {
      {"4611686018427387903", "(IS_INT(v)&&GET_INT(v)==4611686018427387903)"},  // 2^62 - 1
      {"4611686018427387904", "zorv_ieq_big_lit(v,\"4611686018427387904\")"},  // 2^62
      {"-4611686018427387903", "(IS_INT(v)&&GET_INT(v)==-4611686018427387903)"},
      {"-4611686018427387904", "zorv_ieq_big_lit(v,\"-4611686018427387904\")"},  // 63 bits
      {"0", "(IS_INT(v)&&GET_INT(v)==0)"},
      {"-18446744073709551616", "zorv_ieq_big_lit(v,\"-18446744073709551616\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(C_emit::int_lit_test("v", *Big_int::parse(c.lit)), c.want) << c.lit;
}

TEST(C_emit, FixedWidthWraps) {
  // For width 8 the mask is 2^8 - 1 = 255, so a sum of 300 wraps to 44.
  EXPECT_EQ(C_emit::fix_wrap(false, 8, "a+b"), "((a+b) & (((int64_t)1<<8)-1))");
  // The signed form masks first and then moves the upper half down: 200 is at least 128 and
  // becomes 200 - 256 = -56. The temporary lets the operand expression appear, and so be
  // evaluated, only once.
  EXPECT_EQ(C_emit::fix_wrap(true, 8, "a+b"),
            "({int64_t _w=((a+b) & (((int64_t)1<<8)-1)); _w>=((int64_t)1<<7) ? _w-((int64_t)1<<8) : _w;})");
  // At signed 63 and unsigned 64 the expression comes back untouched, with neither mask nor sign
  // step.
  EXPECT_EQ(C_emit::fix_wrap(true, 63, "a+b"), "a+b");
  EXPECT_EQ(C_emit::fix_wrap(false, 64, "a+b"), "a+b");
}

TEST(C_emit, StringLiteralBodies) {
  // Control bytes and bytes from 0x7f up are written with three octal digits. C reads at most
  // three, so a digit that follows in the text cannot be drawn into the escape, as it could with a
  // hex one. The first case passes its length because the text holds a zero byte.
  struct Case {
    std::string_view bytes, want;
  } cases[] = {
      {std::string_view("a\0b", 3), "a\\000b"},
      {"line\n", "line\\012"},
      {"back\\slash \"q\"", "back\\\\slash \\\"q\\\""},
      {"\xc3\xa9\x7f\xff", "\\303\\251\\177\\377"},
      // "??" would open a trigraph under a strict -std: the second question mark is escaped.
      {"what?\?=", "what?\\?="},
      {"???", "?\\?\\?"},
      {"a?b?", "a?b?"},
  };
  for (const Case& c : cases) EXPECT_EQ(C_emit::c_string_lit(c.bytes), c.want);
  EXPECT_EQ(C_emit::c_slot_spec("index"), "%lld");
  EXPECT_EQ(C_emit::c_slot_spec("name"), "%s");
}

// The lines of the block that define `name`, without the define and the quotes.
std::string format_of(const std::string& block, const std::string& name) {
  // The space and quote after the name are part of the search, so array_index_out_of_bounds does
  // not match the define of array_index_out_of_bounds_big.
  std::string head = "#define ZORV_EF_" + name + " \"";
  size_t at = block.find(head);
  if (at == std::string::npos) return "<absent>";
  size_t start = at + head.size();
  return block.substr(start, block.find("\"\n", start) - start);
}

// Counts the lines that begin with the given text; a match further along a line does not count.
// The break is needed for a last line without a newline: find would return npos, adding 1 would
// wrap to 0, and the loop would start again from the top.
int count_lines(const std::string& text, std::string_view start) {
  int n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, start.size(), start) == 0) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

TEST(C_emit, ErrorBlockOfTheLandedCataloguesAtEveryLevel) {
  for (Locale locale : {Locale::En, Locale::Fr}) {
    for (DetailLevel level : {DetailLevel::Beginner, DetailLevel::Intermediate, DetailLevel::Full}) {
      Catalog c = Catalog::load(locale).value();
      // The level has to be set before the block is built, because the block is made from the
      // templates of the level in force.
      Catalog::set_detail(c, level);
      std::string block = C_emit::c_runtime_error_defs(c);
      // Searching backwards from position 0 can only match at the start, so this checks that the
      // block opens with the comment.
      EXPECT_EQ(block.rfind("/* category-1 runtime-error messages \xe2\x80\x94 single source: data/errors via Runtime_emit */\n", 0), 0u);
      EXPECT_EQ(count_lines(block, "#define ZORV_EF_"), 23);
      // Every message ends with a newline; arguments are positional, in the runtime's order.
      EXPECT_NE(format_of(block, "unhandled_effect").find("%2$s"), std::string::npos);
      EXPECT_NE(format_of(block, "unhandled_effect").find("%1$s"), std::string::npos);
      // The block is C source, so the message ends in a backslash and the letter n, two
      // characters, and not in a real newline.
      EXPECT_EQ(format_of(block, "division_by_zero").substr(format_of(block, "division_by_zero").size() - 2), "\\n");
      EXPECT_NE(format_of(block, "array_index_out_of_bounds_big").find("%1$s"), std::string::npos);
      EXPECT_NE(format_of(block, "array_index_out_of_bounds_big").find("%2$lld"), std::string::npos);
      EXPECT_NE(format_of(block, "max_depth_compiled_c").find("%1$ld"), std::string::npos);
      EXPECT_NE(format_of(block, "integer_too_large").find("%1$llu"), std::string::npos);
      // Every library stop has its row, its slots marked for the runtime to fill by name.
      size_t stops = block.find("#define ZORV_LIB_STOPS ");
      ASSERT_NE(stops, std::string::npos);
      // The whole table of library stops is one define on one line, so the row is cut at the first
      // newline after its start.
      std::string row = block.substr(stops, block.find('\n', stops) - stops);
      for (std::string_view key : Runtime_emit::library_stop_keys())
        EXPECT_NE(row.find("{\"" + std::string(key) + "\",\""), std::string::npos) << key;
      // Slots in this table are not printf conversions: the slot's name stands between the octal
      // escapes 001 and 002, written out as C source text.
      EXPECT_NE(row.find("\\001exponent\\002"), std::string::npos);
    }
  }
}

// Only the text in front of the message is stored, so the format has no conversion and no closing
// newline. The accented letters of the French prefix appear as octal escapes of their UTF-8 bytes.
TEST(C_emit, PanicPrefixCarriesTheTextBeforeTheMessage) {
  struct Case {
    Locale locale;
    DetailLevel level;
    std::string_view want;
  } cases[] = {
      {Locale::En, DetailLevel::Full, "error[E0100]: "},
      {Locale::En, DetailLevel::Beginner, "error[E0100]: The program stopped: "},
      {Locale::Fr, DetailLevel::Beginner, "erreur[E0100]: Le programme s'est arr\\303\\252t\\303\\251 : "},
  };
  for (const Case& c : cases) {
    Catalog cat = Catalog::load(c.locale).value();
    Catalog::set_detail(cat, c.level);
    EXPECT_EQ(format_of(C_emit::c_runtime_error_defs(cat), "panic_pre"), c.want);
  }
}

// The English catalogue with some templates replaced.
Catalog altered(std::initializer_list<std::pair<std::string, std::string>> templates) {
  Catalog c = Catalog::load(Locale::En).value();
  for (const auto& [key, text] : templates) c.templates[key] = text;
  return c;
}

TEST(C_emit, SlotsBecomeConversionsByName) {
  Catalog c = altered({{"E0100.array_index_out_of_bounds.full", "length {length}, 100% sure, index {index}"},
                       {"E0100.division_by_zero.full", "100% zero"}});
  std::string block = C_emit::c_runtime_error_defs(c);
  // The numbers follow the order of the runtime's arguments, not that of the template: index is
  // argument 1 and length argument 2, although the template names length first. A literal percent
  // sign is doubled.
  EXPECT_EQ(format_of(block, "array_index_out_of_bounds"), "error[E0100]: length %2$lld, 100%% sure, index %1$lld\\n");
  // Both formats come from the same template. Here the index is a string, since the value is too
  // big for lld, while the length stays a number.
  EXPECT_EQ(format_of(block, "array_index_out_of_bounds_big"), "error[E0100]: length %2$lld, 100%% sure, index %1$s\\n");
  // Messages without arguments go through their format too: the doubled percent prints once.
  EXPECT_EQ(format_of(block, "division_by_zero"), "error[E0100]: 100%% zero\\n");
}

TEST(C_emit, TemplatesThatDoNotFitTheArgumentsAreRefused) {
  // An unknown slot, a slot named twice and a slot left out are each refused while the block is
  // built, before a C program could run with mismatched arguments. The panic template must also
  // end with its message slot, since only the text before it is kept.
  struct Case {
    std::string key, text, why;
  } cases[] = {
      {"E0100.unhandled_effect.full", "{op} of {effekt}", "no slot {effekt}"},
      {"E0100.unhandled_effect.full", "{op} {op} of {effect}", "{op} is named twice"},
      {"E0100.unhandled_effect.full", "{op} has no handler", "{effect} is missing"},
      {"E0100.division_by_zero.full", "division of {n} by zero", "no slot {n}"},
      {"E0100.max_depth_compiled_c.beginner", "{mb} {mb}", "{mb} is named twice"},
      {"E0100.panic.full", "{message} stopped", "E0100.panic template changed shape"},
      {"E0100.panic.full", "{text}", "E0100.panic template changed shape"},
  };
  for (const Case& c : cases) {
    Catalog cat = altered({{c.key, c.text}});
    // The altered beginner template is read only at that level; without this step the block would
    // be built from the untouched full text and nothing would be thrown.
    if (c.key.find(".beginner") != std::string::npos) Catalog::set_detail(cat, DetailLevel::Beginner);
    try {
      C_emit::c_runtime_error_defs(cat);
      ADD_FAILURE() << c.key << ": " << c.text;
    } catch (const InternalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      // Skips the six characters of E0100. and stops at the last dot, so
      // E0100.unhandled_effect.full gives unhandled_effect. The error must name this variant as
      // well as the reason.
      std::string variant = c.key.substr(6, c.key.rfind('.') - 6);
      EXPECT_NE(std::string(e.what()).find(variant), std::string::npos) << e.what();
    }
  }
}

// The literals compiled by gcc under a strict standard (where trigraphs are read) give back
// exactly the doubles and bytes they were made from.
TEST(C_emit, LiteralsSurviveAStrictCCompiler) {
  // The round trip needs a real compiler, so without gcc the test is skipped and not failed.
  if (testing_support::run_command("gcc --version >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no gcc";
  const double doubles[] = {-0.0, 0.1, 3.0, 1e308, 5e-324, -2.5e-300, 123456789.125};
  const std::string strings[] = {std::string("a\0b", 3), "?\?=?\?/?\?'", "tab\there \"quoted\" \\", "\xc3\xa9\xff\x01?"};
  std::string c = "#include <stdio.h>\n#include <string.h>\n#include <stdint.h>\nint main(void){ int bad=0; double d; uint64_t u;\n";
  for (double d : doubles) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // The generated program compares the 64 bits and not the values, because == would accept 0.0
    // where -0.0 was meant.
    c += "d=" + C_emit::dbl_lit(d) + "; memcpy(&u,&d,8); if(u!=" + std::to_string(bits) + "ull) bad=1;\n";
  }
  for (const std::string& text : strings) {
    std::string bytes;
    for (unsigned char ch : text) bytes += std::to_string(ch) + ",";
    // The expected bytes are written as numbers, independent of the escaping under test. The
    // sizeof check (length plus the terminating zero) catches an escape that swallowed or added a
    // character, and memcmp goes on past embedded zero bytes where a string comparison would stop.
    c += "{ static const unsigned char want[]={" + bytes + "0}; static const char got[]=\"" + C_emit::c_string_lit(text) +
         "\"; if(sizeof got!=" + std::to_string(text.size() + 1) + " || memcmp(got,want," + std::to_string(text.size()) +
         ")) bad=1; }\n";
  }
  c += "puts(bad?\"bad\":\"ok\"); return 0; }\n";
  testing_support::TempDir dir;
  std::string src = dir.write("lit.c", c);
  // The c11 mode makes gcc read trigraphs, and Werror turns a doubtful literal into a failed
  // build. The program runs only if it compiled, and the compiler's messages join the output, so a
  // failed build cannot give ok.
  auto r = testing_support::run_command("gcc -std=c11 -Wall -Wextra -Werror " + src + " -o " + dir.path() + "/lit 2>&1 && " +
                                        dir.path() + "/lit");
  EXPECT_EQ(r.out, "ok\n") << c;
}

TEST(C_emit, HoleMessages) {
  // Hole messages are finished text and not printf formats: the names are filled in here, and no
  // newline is added at the end.
  Catalog c = Catalog::load(Locale::En).value();
  EXPECT_EQ(C_emit::c_hole_message(c, HoleKind{Holes::Foreign{"sqlite3_open"}}),
            "error[E0100]: the foreign symbol `sqlite3_open` is not available in the interpreter");
  EXPECT_EQ(C_emit::c_hole_message(c, HoleKind{Holes::NoMatch{}}), "error[E0100]: no guard of this definition holds");
  EXPECT_EQ(C_emit::c_hole_message(c, HoleKind{Holes::Stub{"total"}}),
            "error[E0100]: `total` has no definition that could run");
  Catalog odd = altered({{"E0100.foreign_unavailable.full", "{symbol} or {other}"}});
  // An unknown slot is left standing in a hole message, unlike in the error block, where it raises
  // an InternalError.
  EXPECT_EQ(C_emit::c_hole_message(odd, HoleKind{Holes::Foreign{"f"}}), "error[E0100]: f or {other}");
}

}  // namespace
}  // namespace zorv
