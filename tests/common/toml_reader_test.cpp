// The TOML-subset reader: values, headers, every faulty line reported, lookups.
#include "common/toml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strf.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::TempDir;

// Checks a line-based reader for a subset of TOML. Good text becomes a list of sections in file
// order, starting with a root section, each with a path, a line number, an array flag and its
// entries. Bad text becomes a list of messages instead. parse_ok and parse_errors each unwrap one
// of these outcomes and fail the test on the other, returning an empty result. The remaining tests
// go through them or call the parser directly, then read values back with the getters and finders.
TomlDoc parse_ok(std::string_view text) {
  auto r = Toml_reader::parse_string(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().front());
  return r.ok() ? r.value() : TomlDoc{};
}

// The error list is read only after a failed parse; an unexpected success is reported and gives an
// empty list.
std::vector<std::string> parse_errors(std::string_view text) {
  auto r = Toml_reader::parse_string(text);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::vector<std::string>{} : r.error();
}

// The one value of a one-line document "k = <value>".
TomlValue value_of(const std::string& written) {
  TomlDoc doc = parse_ok("k = " + written);
  EXPECT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0].entries.size(), 1u);
  return doc.empty() || doc[0].entries.empty() ? TomlValue{} : doc[0].entries[0].second;
}

// Entries before any header need a home, so the root section exists even for blank text. Its line
// is 0 because no header line opened it.
TEST(TomlReader, EmptyTextIsTheEmptyRootSection) {
  for (std::string_view text : {"", "\n\n", "# only a comment\n   \n"}) {
    TomlDoc doc = parse_ok(text);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_TRUE(doc[0].path.empty());
    EXPECT_FALSE(doc[0].is_array);
    EXPECT_EQ(doc[0].line, 0);
    EXPECT_TRUE(doc[0].entries.empty());
  }
}

// The quoted form written for lock files and settings reads back byte for byte: \r, \b
// and three decimal digits for any other byte; what is not such an escape stays as written.
TEST(TomlReader, QuotedFormEscapesReadBack) {
  // Strings are raw bytes: 195 and 169 are the two UTF-8 bytes of an accented e, while 233 alone
  // is not valid UTF-8 and is still kept. The explicit length 3 stops the zero byte from ending
  // the expected string. 256 does not fit a byte and 12 and 1 lack three digits, so those escapes
  // stay as written.
  const std::pair<const char*, std::string> cases[] = {
      {"\"a\\rb\\bc\"", "a\rb\bc"},
      {"\"\\195\\169t\\233\"", "\xc3\xa9t\xe9"},
      {"\"\\000x\\255\"", std::string("\0x\xff", 3)},
      {"\"\\256\\12\\1\"", "\\256\\12\\1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Toml_reader::get_string(value_of(text)), expected) << text;
  // The writer and the reader must agree, so the first string mixes multi-byte text, control
  // characters, a quote and a backslash.
  for (std::string raw : {std::string("h\xc3\xa9\r\b\"\\\t\x01"), std::string("plain")})
    EXPECT_EQ(Toml_reader::get_string(value_of(zorv::quoted(raw))), raw);
}

TEST(TomlReader, ScalarValues) {
  EXPECT_EQ(Toml_reader::get_string(value_of("\"x\"")), "x");
  EXPECT_EQ(Toml_reader::get_string(value_of("\"x\" # note")), "x");  // text after a value is ignored
  EXPECT_EQ(Toml_reader::get_string(value_of("\"a\\tb\"")), "a\tb");
  EXPECT_EQ(Toml_reader::get_string(value_of("\"a\\db\"")), "a\\db");
  EXPECT_EQ(Toml_reader::get_string(value_of("\"\\n\\\"\\\\\\r\\u0041\"")), "\n\"\\\r\\u0041");
  EXPECT_EQ(Toml_reader::get_string(value_of("\"\\\\\"")), "\\");
  EXPECT_EQ(Toml_reader::get_string(value_of("\"é∀\"")), "é∀");
  EXPECT_EQ(Toml_reader::get_bool(value_of("true")), true);
  EXPECT_EQ(Toml_reader::get_bool(value_of("false")), false);
  EXPECT_EQ(Toml_reader::get_bool(value_of("trueish")), true);  // only four bytes are compared
  EXPECT_EQ(Toml_reader::get_int(value_of("1_000")), 1000);
  EXPECT_EQ(Toml_reader::get_int(value_of("-42")), -42);
  EXPECT_EQ(Toml_reader::get_int(value_of("+7")), 7);
  EXPECT_EQ(Toml_reader::get_int(value_of("007")), 7);
  // The integer ends at the dot, and the rest counts as ignored text after the value.
  EXPECT_EQ(Toml_reader::get_int(value_of("1.5")), 1);
  // This is 2^62 - 1, the largest magnitude accepted for either sign; one more is out of range in
  // the faulty-line test.
  EXPECT_EQ(Toml_reader::get_int(value_of("4611686018427387903")), 4611686018427387903);
  EXPECT_EQ(Toml_reader::get_int(value_of("-4611686018427387903")), -4611686018427387903);
  // A value of the wrong kind reads as absent.
  EXPECT_FALSE(Toml_reader::get_int(value_of("\"1\"")));
  EXPECT_FALSE(Toml_reader::get_string(value_of("1")));
  EXPECT_FALSE(Toml_reader::get_bool(value_of("[]")));
}

TEST(TomlReader, ArraysAndInlineTables) {
  // Commas may be missing between items and may trail after the last, so this array holds exactly
  // 1, 2 and 3.
  TomlValue a = value_of("[1 2, 3,]");
  auto* arr = std::get_if<TomlValue::Array>(&a.v);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->items.size(), 3u);
  EXPECT_EQ(Toml_reader::get_int(arr->items[2]), 3);

  EXPECT_TRUE(std::get<TomlValue::Array>(value_of("[]").v).items.empty());
  EXPECT_TRUE(std::get<TomlValue::Table>(value_of("{}").v).entries.empty());
  EXPECT_TRUE(std::get<TomlValue::Array>(value_of("[ ]").v).items.empty());

  TomlValue t = value_of("{ head = \"items\", \"two words\" = [\"a\", {x = 1}], n = -1 }");
  // The reference points into t, so t must stay alive while the entries are used.
  const auto& entries = std::get<TomlValue::Table>(t.v).entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "head");
  EXPECT_EQ(entries[1].first, "two words");
  EXPECT_EQ(Toml_reader::get_string(*Toml_reader::find_key(entries, "head")), "items");
  EXPECT_EQ(Toml_reader::get_int(*Toml_reader::find_key(entries, "n")), -1);
  // A missing key gives a null pointer, so a caller must test the result before dereferencing it.
  EXPECT_EQ(Toml_reader::find_key(entries, "missing"), nullptr);

  EXPECT_EQ(Toml_reader::get_string_list(value_of("[\"a\", \"b\"]")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Toml_reader::get_string_list(value_of("[]")), std::vector<std::string>{});
  // One item that is not a string makes the whole list absent instead of being skipped, whereas an
  // empty array gives an empty list.
  EXPECT_FALSE(Toml_reader::get_string_list(value_of("[\"a\", 1, \"b\"]")));
  EXPECT_FALSE(Toml_reader::get_string_list(value_of("\"a\"")));
}

TEST(TomlReader, SectionsKeysAndLookups) {
  TomlDoc doc = parse_ok(
      "top = 1\r\n"
      "[a . b]\n"
      "\"quoted key\" = \"v\"\n"
      "k = 1\n"
      "k = 2\n"
      "[[item]]\n"
      "name = \"first\"\n"
      "[a.b]\n"
      "k = 3\n"
      "[[item]]\n"
      "name = \"second\"\n"
      "[]\n");
  ASSERT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc[0].entries.size(), 1u);  // the carriage return is trimmed
  EXPECT_EQ(doc[1].path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(doc[1].line, 2);
  EXPECT_EQ(doc[1].entries[0].first, "quoted key");
  EXPECT_EQ(doc[1].entries.size(), 3u);  // a repeated key is listed twice
  // The empty header has a path of one empty segment, which keeps it apart from the root, whose
  // path has no segments.
  EXPECT_EQ(doc[5].path, std::vector<std::string>{""});

  const TomlEntries* ab = Toml_reader::find_section(doc, {"a", "b"});
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab, &doc[1].entries);  // the first of two sections with one path
  // The lookup returns the first of the repeated keys, 1 and not 2.
  EXPECT_EQ(Toml_reader::get_int(*Toml_reader::find_key(*ab, "k")), 1);
  // An empty path finds the root section.
  ASSERT_NE(Toml_reader::find_section(doc, {}), nullptr);
  EXPECT_EQ(Toml_reader::find_section(doc, {"item"}), nullptr);  // arrays of tables are invisible

  auto items = Toml_reader::find_array_of_tables(doc, {"item"});
  ASSERT_EQ(items.size(), 2u);
  // Each result pairs the header's line number with a pointer to that table's entries.
  EXPECT_EQ(items[0].first, 6);
  EXPECT_EQ(items[1].first, 10);
  EXPECT_EQ(Toml_reader::get_string(*Toml_reader::find_key(*items[1].second, "name")), "second");
  // The two finders do not overlap: plain sections are left out here, just as arrays of tables are
  // left out by find_section.
  EXPECT_TRUE(Toml_reader::find_array_of_tables(doc, {"a", "b"}).empty());
}

struct BadLine {
  std::string line;
  std::string message;
};

TEST(TomlReader, FaultyLinesAndTheirMessages) {
  // Positions count from zero, so the value after "k = " starts at 4. A bad integer is reported at
  // its start, even if the fault comes later as in 1__0, while an unclosed array is reported where
  // the text ran out, 9 for [1, 2. Inside an array nothing may trail a value: truex fails at its
  // x, though trueish alone on a line reads as true.
  const std::vector<BadLine> cases = {
      {"k = 1__0", "malformed integer at position 4"},
      {"k = -_1", "malformed integer at position 4"},
      {"k = 1_", "malformed integer at position 4"},
      {"k = -", "malformed integer at position 4"},
      {"k = +x", "malformed integer at position 4"},
      {"k = _1", "unexpected character '_' at position 4"},
      {"k = 4611686018427387904", "integer out of range at position 4"},
      {"k = -4611686018427387904", "integer out of range at position 4"},
      {"k = 99999999999999999999999", "integer out of range at position 4"},
      {"k = tru", "unexpected character 't' at position 4"},
      {"k = yes", "unexpected character 'y' at position 4"},
      {"k =", "expected value at position 3"},
      {"k = \"abc", "unterminated string starting at position 4"},
      {"k = \"abc\\", "unterminated string starting at position 4"},
      {"k = [1, 2", "unterminated array at position 9"},
      {"k = [1 x]", "unexpected character 'x' at position 7"},
      {"k = [truex]", "unexpected character 'x' at position 9"},
      {"k = {a = 1", "unterminated inline table at position 10"},
      {"k = {a 1}", "expected '=' at position 7"},
      {"k = {= 1}", "expected key at position 5"},
      {"= 1", "expected key at position 0"},
      {"a.b = 1", "expected '=' after key 'a'"},
      {"key", "expected '=' after key 'key'"},
      {"\"open = 1", "unterminated string starting at position 0"},
      {"[table] # note", "malformed section header: [table] # note"},
      {"[open", "malformed section header: [open"},
      {"[[a]", "malformed section header: [[a]"},
      {"[a]b]", "malformed section header: [a]b]"},
  };
  for (const auto& c : cases) {
    auto errors = parse_errors("  " + c.line + "  ");  // positions count from the trimmed line
    // This must stop the test on a wrong count, because the next check indexes the first message.
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0], "line 1: " + c.message) << c.line;
  }
}

TEST(TomlReader, EveryFaultyLineIsReportedInOrder) {
  auto errors = parse_errors("ok = 1\nbad\n[s]\nx = [\n\ny = 2\nz = @\n");
  EXPECT_EQ(errors, (std::vector<std::string>{"line 2: expected '=' after key 'bad'",
                                              "line 4: unterminated array at position 5",
                                              "line 7: unexpected character '@' at position 4"}));
}

// Nesting is bounded: a hostile line must give a faulty line, not exhaust the stack.
TEST(TomlReader, DeepNestingIsAFaultyLine) {
  const int limit = Toml_reader::max_nesting;
  auto nested = [](int depth, char open, const std::string& inner, char close) {
    return std::string(size_t(depth), open) + inner + std::string(size_t(depth), close);
  };
  // Exactly max_nesting levels are still accepted; the next call adds one more.
  EXPECT_TRUE(Toml_reader::parse_string("k = " + nested(limit, '[', "1", ']')).ok());
  auto errors = parse_errors("k = " + nested(limit + 1, '[', "1", ']'));
  ASSERT_EQ(errors.size(), 1u);
  // The brackets start at position 4, so the first one too many, number limit + 1, stands at 4 +
  // limit.
  EXPECT_EQ(errors[0], "line 1: nesting too deep at position " + std::to_string(4 + limit));

  std::string tables;
  // Inline tables nest through their values and must meet a limit as arrays do. Only the beginning
  // of the message is compared, which leaves the position open.
  for (int i = 0; i < limit + 1; ++i) tables += "{a = ";
  errors = parse_errors("k = " + tables + "1" + std::string(size_t(limit + 1), '}'));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("line 1: nesting too deep at position ", 0), 0u);

  // A million open brackets, on the next line of a file that otherwise reads well.
  errors = parse_errors("ok = 1\nk = " + std::string(1000000, '[') + "\nlast = 2\n");
  // The good lines on either side add no message, and the unclosed brackets do not add a second
  // one.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("line 2: nesting too deep", 0), 0u);
}

TEST(TomlReader, ParseFile) {
  TempDir dir;
  std::string path = dir.write("a.toml", "[s]\nk = \"v\"\n");
  auto doc = Toml_reader::parse_file(path);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(Toml_reader::get_string(*Toml_reader::find_key(*Toml_reader::find_section(doc.value(), {"s"}), "k")), "v");

  // Faults in a file carry the same line prefix as faults in a string.
  auto bad = Toml_reader::parse_file(dir.write("b.toml", "k\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), std::vector<std::string>{"line 1: expected '=' after key 'k'"});

  auto missing = Toml_reader::parse_file(dir.path() + "/missing.toml");
  ASSERT_FALSE(missing.ok());
  // A file that cannot be read fails through the same error list, with one message naming the
  // file, so callers need no separate path for it.
  ASSERT_EQ(missing.error().size(), 1u);
  EXPECT_NE(missing.error()[0].find("missing.toml"), std::string::npos);
  EXPECT_NE(missing.error()[0].rfind("line ", 0), 0u);  // no line number
}

}  // namespace
}  // namespace zorv
