// Sealed suites and support bundles: round trips, the decoder's error texts, the key setting
// and the `seal` command on real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/content_memo.h"
#include "common/io.h"
#include "sealed/seal.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace Seal;

// Under the all-zero key scrambling is the identity, so a hand-written payload becomes a file
// by writing its bytes in hex.
class SealFormat : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(set_key_hex(std::string(80, '0'))); }
  // The key is shared by the whole program, so it is put back for tests that do not use this
  // fixture.
  void TearDown() override { reset_key(); }
};

// Builds a file by hand, so that a test can frame a payload that the encoder would not produce.
// The payload "A" gives the magic line, then 41 and a newline.
std::string file_of(std::string_view magic, const std::string& payload) {
  std::string out(magic);
  out += '\n';
  char buf[3];
  // The unsigned type matters: a negative char such as 0xc3 would be widened and printed as
  // ffffffc3, and the three-byte buffer would keep only ff.
  for (unsigned char c : payload) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out + "\n";
}

TEST_F(SealFormat, RoundTripsKeepEveryByte) {
  // The contents are chosen to upset the framing: a line that looks like a module header, an empty
  // module, bytes that are not valid UTF-8, and a name used twice. Lengths, not line contents,
  // must decide where a module ends.
  SealedBundle b{RevealLevel::Summary, "T.zorv",
                 {{"T.zorv", "x = 1\nmodule fake 3\n"}, {"R.zorv", ""}, {"U.zorv", "caf\xc3\xa9\n\n\x01\xff"},
                  {"R.zorv", "again"}}};
  auto got = decode(encode(b));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), b);
  for (auto level : {RevealLevel::Full, RevealLevel::Counterexample, RevealLevel::Summary, RevealLevel::Nothing}) {
    EXPECT_EQ(reveal_of_string(string_of_reveal(level)), level);
    b.reveal = level;
    EXPECT_EQ(decode(encode(b)).value().reveal, level);
  }
  auto pack = unpack_support(pack_support(b.modules));
  ASSERT_TRUE(pack.ok()) << pack.error();
  // Both modules named R.zorv come back, in their order. Unpacking a single bundle does not merge
  // duplicates.
  EXPECT_EQ(pack.value(), b.modules);
  EXPECT_TRUE(unpack_support(pack_support({})).value().empty());
  // The hex line is lower-case and the file ends with it.
  std::string text = encode(b);
  EXPECT_EQ(text.substr(0, 13), "ZORV-ZTEST/2\n");
  EXPECT_EQ(text.back(), '\n');
  // The search starts at 13, after the magic line, because the magic itself contains an upper-case
  // E.
  EXPECT_EQ(text.find_first_of("ABCDEF", 13), std::string::npos);
}

TEST_F(SealFormat, LayoutVariantsOfTheHexLineDecodeTheSame) {
  SealedBundle b{RevealLevel::Full, "T.zorv", {{"T.zorv", "t = 1\n"}}};
  std::string text = encode(b);
  // Drops the 13 bytes of the magic line and the final newline, 14 bytes in total, leaving only
  // the hex digits.
  std::string hex = text.substr(13, text.size() - 14);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The variants are a Windows line ending, extra blank lines, no final newline, and upper-case
  // digits with blanks around them.
  for (const std::string& variant :
       {"ZORV-ZTEST/2\n" + hex + "\r\n", "ZORV-ZTEST/2\n" + hex + "\n\n\n", "ZORV-ZTEST/2\n" + hex,
        "ZORV-ZTEST/2\n  " + upper + "\t\n"}) {
    auto got = decode(variant);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), b);
  }
}

// A suite carries a digest of its payload: every truncation and every altered digit is refused
// with one text, never decoded into a suite that has lost its items. Suites of the first form
// (no digest) are still read.
TEST_F(SealFormat, DamagedSuitesAreRefusedAndOldSuitesStillRead) {
  reset_key();
  const SealedBundle b{RevealLevel::Summary, "T.zorv", {{"T.zorv", "t = 1\n  examples\n    t === 1\n"}}};
  const std::string text = encode(b);
  // The longest cut tried loses the final newline and one hex digit. Losing the newline alone is
  // left out, since such a file still decodes.
  for (size_t cut = 0; cut + 1 < text.size(); ++cut) EXPECT_FALSE(decode(text.substr(0, cut)).ok()) << cut;
  static constexpr char digits[] = "0123456789abcdef";
  for (size_t i = 13; i + 1 < text.size(); ++i) {
    const size_t d = std::string_view(digits).find(text[i]);
    // Two different replacements are tried for each digit, and neither equals the original: 9
    // becomes a and then 1. Adding 8 modulo 16 flips just the top bit of the digit.
    for (char other : {digits[(d + 1) % 16], digits[(d + 8) % 16]}) {
      std::string damaged = text;
      damaged[i] = other;
      auto got = decode(damaged);
      ASSERT_FALSE(got.ok()) << i;
      EXPECT_EQ(got.error(), ztest_damaged) << i;
    }
  }
  ASSERT_TRUE(set_key_hex(std::string(80, '0')));
  // The length 6 covers "t = 1" and its newline; the newline after that is the separator and not
  // part of the module.
  auto old = decode(file_of(ztest_magic, "reveal=summary\nmain=T.zorv\nmodule T.zorv 6\nt = 1\n\n"));
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(old.value(), (SealedBundle{RevealLevel::Summary, "T.zorv", {{"T.zorv", "t = 1\n"}}}));
}

TEST_F(SealFormat, MalformedFilesGiveTheirErrorText) {
  const std::string good = encode({RevealLevel::Full, "T", {{"T", "abc"}}});
  const std::string hex = good.substr(13, good.size() - 14);
  struct Case {
    std::string file;
    std::string error;
  };
  // The rows go through a file from front to back: magic, hex line, reveal, main, module header,
  // length, and last a main module that is not in the list. Lengths must be plain decimal digits,
  // so +3, -1 and 0x3 are refused. The longest number does not fit in 64 bits, and
  // 18446744073709551615 is the largest that does, which would wrap around if it were added to an
  // offset.
  const std::vector<Case> ztest = {
      {"", "not an zorv .ztest bundle (bad magic)"},
      {"ZORV-ZTEST/1", "not an zorv .ztest bundle (bad magic)"},
      {"ZORV-ZTEST/1\r\n" + hex + "\n", "not an zorv .ztest bundle (bad magic)"},
      {"ZORV-ZPACK/1\n" + hex + "\n", "not an zorv .ztest bundle (bad magic)"},
      {"ZORV-ZTEST/1\n" + hex + "0\n", "corrupted .ztest bundle"},
      {"ZORV-ZTEST/1\n" + hex.substr(0, 10) + "\n" + hex.substr(10) + "\n", "corrupted .ztest bundle"},
      {"ZORV-ZTEST/1\nzz" + hex + "\n", "corrupted .ztest bundle"},
      {file_of(ztest_magic, "reveal=\nmain=T\nmodule T 0\n\n"), "corrupted .ztest bundle (reveal)"},
      {file_of(ztest_magic, "revel=full\nmain=T\n"), "corrupted .ztest bundle (reveal)"},
      {file_of(ztest_magic, "reveal=Full\nmain=T\nmodule T 0\n\n"), "unknown reveal level in .ztest bundle"},
      {file_of(ztest_magic, "reveal=full\nmain=\nmodule T 0\n\n"), "corrupted .ztest bundle (main)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule  T 0\n\n"), "corrupted .ztest bundle (framing)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T 0 x\n\n"), "corrupted .ztest bundle (framing)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmod T 0\n\n"), "corrupted .ztest bundle (framing)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T 9\nabc\n"), "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T +3\nabc\n"), "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T -1\nabc\n"), "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T 0x3\nabc\n"), "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T \n"), "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T 99999999999999999999999\nabc\n"),
       "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule T 18446744073709551615\nabc\n"),
       "corrupted .ztest bundle (module length)"},
      {file_of(ztest_magic, "reveal=full\nmain=T\nmodule U 3\nabc\n"), "corrupted .ztest bundle (main module missing)"},
  };
  for (const auto& c : ztest) {
    auto got = decode(c.file);
    ASSERT_FALSE(got.ok()) << c.file;
    EXPECT_EQ(got.error(), c.error) << c.file;
  }
  // Support bundles have neither a reveal nor a main line, so the module header comes first. A
  // header without a length is a framing error, while a length of 4 with three bytes left is a
  // length error.
  const std::vector<Case> zpack = {
      {"ZORV-ZTEST/1\n\n", "not an zorv .zpack support bundle (bad magic)"},
      {"ZORV-ZPACK/1\nabc\n", "corrupted .zpack bundle"},
      {file_of(zpack_magic, "module A\n"), "corrupted .zpack bundle (framing)"},
      {file_of(zpack_magic, "module A 4\nabc"), "corrupted .zpack bundle (module length)"},
  };
  for (const auto& c : zpack) {
    auto got = unpack_support(c.file);
    ASSERT_FALSE(got.ok()) << c.file;
    EXPECT_EQ(got.error(), c.error) << c.file;
  }
  // A length reaching exactly the end of the payload, with no separator after it, is fine.
  auto last = unpack_support(file_of(zpack_magic, "module A 3\nabc"));
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last.value(), (std::vector<Module>{{"A", "abc"}}));
}

TEST_F(SealFormat, BothFormatsShareTheKeyAndOnlyTheMagicDiffers) {
  // The comparison is made under the built-in key, not the one the fixture sets.
  reset_key();
  // Same key stream: the exclusive or of the two scrambled payloads is that of the plain ones.
  const std::string body = "reveal=full\nmain=T\nmodule T 0\n\n";
  // The suite's payload starts with a digest line computed over everything after it. The expected
  // plain text has to include that line, or the bytes would not line up.
  const std::string plain_test = "check=sha256:" + Content_memo::sha256_hex(body) + "\n" + body;
  const std::string plain_pack = "module A 0\n\n";
  const std::string test_file = encode({RevealLevel::Full, "T", {{"T", ""}}});
  const std::string pack_file = pack_support({{"A", ""}});
  ASSERT_EQ(test_file.substr(0, 13), "ZORV-ZTEST/2\n");
  ASSERT_EQ(pack_file.substr(0, 13), "ZORV-ZPACK/1\n");
  // Byte i of the payload is the pair of hex digits at 13 + 2 * i, so byte 0 is at 13 and byte 3
  // at 19.
  auto byte = [](const std::string& file, size_t i) { return std::stoi(file.substr(13 + 2 * i, 2), nullptr, 16); };
  // The support payload is the shorter one, with 12 bytes, so its length bounds the loop.
  for (size_t i = 0; i < plain_pack.size(); ++i)
    EXPECT_EQ(byte(test_file, i) ^ byte(pack_file, i), plain_test[i] ^ plain_pack[i]) << i;
}

TEST_F(SealFormat, KeySettingTakesEightyHexDigitsOnly) {
  reset_key();
  SealedBundle b{RevealLevel::Nothing, "T", {{"T", "secret"}}};
  std::string with_builtin = encode(b);
  // One value is too short and the other has the right length but is not hexadecimal. Neither
  // changes the key in force, as the encoding after them shows.
  EXPECT_FALSE(set_key_hex("00"));
  EXPECT_FALSE(set_key_hex(std::string(80, 'g')));
  EXPECT_EQ(encode(b), with_builtin);
  ASSERT_TRUE(set_key_hex(std::string(80, '0')));
  std::string with_zero = encode(b);
  EXPECT_NE(with_zero, with_builtin);
  EXPECT_EQ(decode(with_zero).value(), b);
  // A suite read under another key is reported as an error and does not come back as garbled
  // modules.
  EXPECT_FALSE(decode(with_builtin).ok());
  reset_key();
  EXPECT_EQ(encode(b), with_builtin);

  ::setenv("ZORV_SEAL_KEY", "not hex", 1);
  // A bad setting does not stop the program: the caller gets a warning text, and encoding goes on
  // with the built-in key.
  EXPECT_EQ(install_key_from_env(),
            std::optional<std::string>("warning: ZORV_SEAL_KEY is not 80 hexadecimal digits; the built-in key is used"));
  EXPECT_EQ(encode(b), with_builtin);
  ::setenv("ZORV_SEAL_KEY", std::string(80, 'A').c_str(), 1);
  // Upper-case digits are accepted in the setting, and success is reported as no message.
  EXPECT_EQ(install_key_from_env(), std::nullopt);
  EXPECT_NE(encode(b), with_builtin);
  ::unsetenv("ZORV_SEAL_KEY");
  EXPECT_EQ(install_key_from_env(), std::nullopt);
  reset_key();
}

struct Seal_run {
  int status;
  std::string out, err;
};

// Runs the command inside this process and returns its status with what it printed on each stream,
// so that messages can be compared exactly.
Seal_run seal(const std::string& test, const std::vector<std::string>& with, const std::string& reveal,
              const std::string& out) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_seal(test, with, reveal, out);
  std::fflush(stdout);
  std::string o = ::testing::internal::GetCapturedStdout();
  return {status, o, ::testing::internal::GetCapturedStderr()};
}

TEST(SealCommand, PrivateCommentsNeverReachTheBundle) {
  testing_support::TempDir dir;
  // The two versions lie in separate folders but share the base name T.zorv. The bundle records
  // only that name, so the folders cannot make the files differ.
  const std::string plain = dir.write("a/T.zorv", "t = 1\n");
  const std::string noted = dir.write("b/T.zorv", "--! the answer is 1\nt = 1 --! really\n");
  const std::string ref_a = dir.write("a/R.zorv", "r = 2\n");
  const std::string ref_b = dir.write("b/R.zorv", "r = 3\n");
  auto first = seal(plain, {ref_a}, "summary", dir.path() + "/plain.ztest");
  auto second = seal(noted, {ref_a}, "summary", dir.path() + "/noted.ztest");
  EXPECT_EQ(first.status, 0);
  // The count includes the test itself: T.zorv and one extra input make 2.
  EXPECT_EQ(first.out, "sealed 2 module(s), reveal=summary -> " + dir.path() + "/plain.ztest\n");
  EXPECT_EQ(second.status, 0) << second.err;
  // Comparing whole files is stricter than searching for the comment text: even a changed length
  // or digest would show that something had been there.
  EXPECT_EQ(testing_support::read_text(dir.path() + "/plain.ztest"), testing_support::read_text(dir.path() + "/noted.ztest"));

  // Inputs of one base name from two folders both go in, under that name, in order.
  auto both = seal(plain, {ref_a, ref_b}, "full", dir.path() + "/both.ztest");
  EXPECT_EQ(both.out, "sealed 3 module(s), reveal=full -> " + dir.path() + "/both.ztest\n");
  auto decoded = decode(testing_support::read_text(dir.path() + "/both.ztest"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), (SealedBundle{RevealLevel::Full, "T.zorv",
                                           {{"T.zorv", "t = 1\n"}, {"R.zorv", "r = 2\n"}, {"R.zorv", "r = 3\n"}}}));
}

TEST(SealCommand, UserErrorsWriteOneMessageAndNoFile) {
  testing_support::TempDir dir;
  const std::string test = dir.write("T.zorv", "t = 1\n");
  const std::string out = dir.path() + "/out.ztest";
  struct Case {
    std::vector<std::string> with;
    std::string reveal, out, err;
  };
  // The first row has two faults, missing inputs and a bad level, and expects messages for the
  // inputs only, one per file: inputs are checked before the level. The second row shows that
  // level names are case-sensitive.
  const std::vector<Case> cases = {
      {{dir.path() + "/A.zorv", dir.path() + "/B.zorv"}, "Full", out,
       "seal: no such file: " + dir.path() + "/A.zorv\nseal: no such file: " + dir.path() + "/B.zorv\n"},
      {{}, "Full", out, "seal: unknown reveal level 'Full' (full | counterexample | summary | nothing)\n"},
      {{dir.mkdir("folder")}, "full", out, "seal: cannot read " + dir.path() + "/folder: Is a directory\n"},
      {{}, "full", dir.path() + "/no/such/dir/out.ztest",
       "seal: cannot write " + dir.path() + "/no/such/dir/out.ztest: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto got = seal(test, c.with, c.reveal, c.out);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    // The first three rows name this path as their output, so a file here would mean that a
    // refused run had already started writing.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace zorv
