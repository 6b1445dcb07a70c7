// Literals: numbers, characters, strings with escapes and interpolation, triple-quoted strings.
#include <gtest/gtest.h>

#include "lex_helpers.h"
#include "lexer/lex_state.h"

namespace zorv {
namespace {

using namespace lex_test;

// Checks how numbers, characters, strings and triple-quoted strings lex, both the tokens they give
// and the diagnostics they raise. Most cases are rows of a table: a text, the token kinds expected
// and the diagnostic keys expected. check() compares both lists whole, so an empty list means that
// none may appear; the Eof that closes the tokens is not among the expected kinds. Spans and slots
// do not fit the table and are checked after it on a few texts lexed anew, while triple-quoted
// strings are compared by value through multiline_value.
struct Literal_case {
  std::string text;
  Strings kinds;
  Strings keys;
};

void check(const std::vector<Literal_case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(c.text), c.kinds) << c.text;
    EXPECT_EQ(keys(c.text), c.keys) << c.text;
  }
}

TEST(LexerLiterals, Numbers) {
  // A dot belongs to a number only when a digit follows: "1..10" gives Int, Sym, Int and "1._5"
  // gives Int, Op, Ident. A malformed number gives one diagnostic and no token, and is read past
  // as a whole: in "0b102" the 2 does not come back as an Int.
  check({
      {"0x1F 0X1f 0o17 0b1010", {"Int(0x1F)", "Int(0X1f)", "Int(0o17)", "Int(0b1010)"}, {}},
      {"1_000 0xFF_FF 007 1__2 1_", {"Int(1_000)", "Int(0xFF_FF)", "Int(007)", "Int(1__2)", "Int(1_)"}, {}},
      {"0", {"Int(0)"}, {}},
      {"1.5 1.5e-3 2e10 1.0_5 3E+2", {"Float(1.5)", "Float(1.5e-3)", "Float(2e10)", "Float(1.0_5)", "Float(3E+2)"}, {}},
      {"0x1.8", {"Float(0x1.8)"}, {}},
      {"1..10", {"Int(1)", "Sym(..)", "Int(10)"}, {}},
      {"1.e5", {"Int(1)", "Op(.)", "Ident(e5)"}, {}},
      {"1._5", {"Int(1)", "Op(.)", "Ident(_5)"}, {}},
      {"123abc", {"Int(123)", "Ident(abc)"}, {}},
      {"0o8", {}, {"E0001.invalid_number"}},
      {"0b2", {}, {"E0001.invalid_number"}},
      {"0b102", {}, {"E0001.invalid_number"}},
      {"0x", {}, {"E0001.invalid_number"}},
      {"1e", {}, {"E0001.invalid_number"}},
      {"1e+ x", {"Ident(x)"}, {"E0001.invalid_number"}},
      {"0b1.5", {}, {"E0001.invalid_number"}},
  });
  LexResult r = lex_plain("x = 0b2 ");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(Diagnostic::slot(r.diagnostics[0].slots, "literal"), "0b2");
  EXPECT_EQ(r.diagnostics[0].primary.span.start.offset, 4);
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 7);
}

TEST(LexerLiterals, LexemeValidity) {
  // Underscores may stand right after the prefix, but at least one digit is needed: "0b_1" passes,
  // "0b_" does not.
  EXPECT_TRUE(Lexer::int_lexeme_valid("0b_1"));
  EXPECT_FALSE(Lexer::int_lexeme_valid("0b_"));
  EXPECT_FALSE(Lexer::int_lexeme_valid("_"));
  EXPECT_TRUE(Lexer::int_lexeme_valid("0"));
  EXPECT_TRUE(Lexer::float_lexeme_valid("1_0.5e1_0"));
  EXPECT_FALSE(Lexer::float_lexeme_valid("1.5e"));
  EXPECT_TRUE(Lexer::float_lexeme_valid("0xA.F"));
}

TEST(LexerLiterals, Characters) {
  // A Char carries the code point, not bytes: 'λ' is two bytes in UTF-8 and gives 955. In the last
  // row the closing apostrophe is left over after the bad byte and is reported in turn, as the
  // lone apostrophe is.
  check({
      {"'a'", {"Char(97)"}, {}},
      {"'\\n' '\\\\' '\\'' '\\\"' '\\0' '\\t' '\\b' '\\f' '\\r' '\\v'",
       {"Char(10)", "Char(92)", "Char(39)", "Char(34)", "Char(0)", "Char(9)", "Char(8)", "Char(12)", "Char(13)",
        "Char(11)"},
       {}},
      {"'λ'", {"Char(955)"}, {}},
      {"'😀'", {"Char(128512)"}, {}},
      // Read on as the string it was meant to be.
      {"'ab' x", {"String(ab)", "Ident(x)"}, {"E0001.single_quoted_string"}},
      {"'a\nx", {"Newline", "Ident(x)"}, {"E0001.unterminated_char"}},
      {"'a", {}, {"E0001.unterminated_char"}},
      {"'", {}, {"E0001.invalid_char_escape"}},
      // The second apostrophe opens another literal, holding the blank.
      {"'\\q' x", {"Ident(x)"}, {"E0001.invalid_char_escape", "E0001.unterminated_char"}},
      {"'\x80'", {}, {"E0001.invalid_char_escape", "E0001.invalid_char_escape"}},
  });
  LexResult r = lex_plain("'ab' x");
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 4);  // through the closing apostrophe
  r = lex_plain("'ab\nx");
  EXPECT_EQ(keys(r.diagnostics), (Strings{"E0001.unterminated_char"}));
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 2);  // just after the character read
}

TEST(LexerLiterals, Strings) {
  // After a bad escape the character behind the backslash is kept and the string goes on: a\qb
  // gives aqb. An unterminated string gives a diagnostic and no token.
  check({
      {"\"\"", {"String()"}, {}},
      {"\"a\\tb\\n\"", {"String(a\tb\n)"}, {}},
      {"\"two\nlines\"", {"String(two\nlines)"}, {}},
      {"\"é\\\\\"", {"String(é\\)"}, {}},
      {"\"a\\qb\" x", {"String(aqb)", "Ident(x)"}, {"E0001.invalid_string_escape"}},
      {"\"a\"\"b\"", {"String(a)", "String(b)"}, {"W0012.adjacent_quotes"}},
      {"x \"open", {"Ident(x)"}, {"E0001.unterminated_string"}},
      {"\"ends\\", {}, {"E0001.invalid_string_escape", "E0001.unterminated_string"}},
  });
  LexResult r = lex_plain("x \"open");
  EXPECT_EQ(r.diagnostics[0].primary.span.start.offset, 2);
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 7);
  EXPECT_TRUE(std::holds_alternative<TokenKind::Eof>(r.tokens->back().kind.v));
  r = lex_plain("\"a\"\"b\"");
  EXPECT_EQ(r.diagnostics[0].severity, Severity::Warning);
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 3);  // the string just closed
}

TEST(LexerLiterals, Interpolation) {
  check({
      {"\"a \\{x} b \\{y} c\"",
       {"StrInterpStart(a )", "Ident(x)", "StrInterpMid( b )", "Ident(y)", "StrInterpEnd( c)"},
       {}},
      {"\"x = \\{1 + {2}}\"",
       {"StrInterpStart(x = )", "Int(1)", "Op(+)", "Delim({)", "Int(2)", "Delim(})", "StrInterpEnd()"},
       {}},
      // Interpolations nest: a string inside one opens its own.
      {"\"a\\{f \"b\\{x}c\"}d\"",
       {"StrInterpStart(a)", "Ident(f)", "StrInterpStart(b)", "Ident(x)", "StrInterpEnd(c)", "StrInterpEnd(d)"},
       {}},
      {"\"\\{\"\\{\"\\{z}\"}\"}\"",
       {"StrInterpStart()", "StrInterpStart()", "StrInterpStart()", "Ident(z)", "StrInterpEnd()", "StrInterpEnd()",
        "StrInterpEnd()"},
       {}},
      // An interpolation left open at the end is no lexical fault.
      {"\"a\\{x", {"StrInterpStart(a)", "Ident(x)"}, {}},
      {"\"a\\{x} b", {"StrInterpStart(a)", "Ident(x)"}, {"E0001.unterminated_string"}},
  });
  LexResult r = lex_plain("\"a\\{x}bc\"");
  // Offsets: quote 0, a 1, "\{" 2 to 3, x 4, "}" 5, b 6, c 7, quote 8. The closing brace lies in
  // the span of neither string piece.
  const auto& t = *r.tokens;
  EXPECT_EQ(t[0].span.stop.offset, 4);   // through the "\{"
  EXPECT_EQ(t[2].span.start.offset, 6);  // just after the "}"
  EXPECT_EQ(t[2].span.stop.offset, 9);
}

// The value of a triple-quoted literal written as `text` (opening quotes included).
std::string multiline_value(const std::string& text, Strings* diag_keys = nullptr) {
  LexResult r = lex_plain(text);
  if (diag_keys) *diag_keys = keys(r.diagnostics);
  for (const Token& t : *r.tokens)
    if (const auto* s = std::get_if<TokenKind::String>(&t.kind.v)) return s->text;
  // A marker rather than an empty string, since six quotes in a row have the empty value and a
  // missing token must not pass for it.
  return "<no string>";
}

TEST(LexerLiterals, TripleQuotedStrings) {
  struct M {
    std::string text;
    std::string value;
  };
  // The indentation of the closing line is what each line loses, and a line with less loses only
  // what it has. With "    a" above a closing "  b", two spaces go and "  a\nb" is left; with "x"
  // above "  b", x stays as it is.
  const std::vector<M> cases = {
      {"\"\"\"\n    one\n    two\n    \"\"\"", "one\ntwo"},
      {"\"\"\"\n      deeper\n    base\n    \"\"\"", "  deeper\nbase"},
      {"\"\"\"\n  a\n\n  b\n  \"\"\"", "a\n\nb"},
      {"\"\"\"  \r\n  raw \\n \\{x}\n  \"\"\"", "raw \\n \\{x}"},
      {"\"\"\"\n  say \"hi\"\n  \"\"\"", "say \"hi\""},
      // Text on the closing line is kept, dedented like the other lines.
      {"\"\"\"hello\"\"\"", "hello"},
      {"\"\"\"\n  a\n  b\"\"\"", "a\nb"},
      {"\"\"\"\n    a\n  b\"\"\"", "  a\nb"},
      {"\"\"\"\nx\n  b\"\"\"", "x\nb"},
      {"\"\"\"\"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(multiline_value(c.text), c.value) << c.text;

  Strings ks;
  multiline_value("\"\"\"hello\"\"\"", &ks);
  EXPECT_EQ(ks, (Strings{"W0012.triple_quote_single_line"}));
  // Quotes inside the content lift the warning about triple quotes on a single line.
  multiline_value("\"\"\"say \"hi\" \"\"\"", &ks);
  EXPECT_EQ(ks, Strings{});
  multiline_value("\"\"\"\n  open\n", &ks);
  EXPECT_EQ(ks, (Strings{"E0001.unterminated_multiline_string"}));

  std::string text = "s = \"\"\"\n    a\n      b\n    \"\"\"\nt";
  LexResult r = lex_plain(text);
  const Token& lit = (*r.tokens)[2];
  EXPECT_EQ(lit.span.start.offset, 4);
  EXPECT_EQ(lit.span.stop.offset, static_cast<int64_t>(text.find("\nt")));
  // The ranges are offsets into the text. Here the value is spread over 12 to 14, "a" with its
  // line feed, and 18 to 21, "  b" once four spaces of indentation are dropped.
  auto kept = Lexer::multiline_kept(text, lit.span);
  ASSERT_TRUE(kept);
  std::string joined;
  for (auto [a, b] : *kept) joined += text.substr(a, b - a);
  EXPECT_EQ(joined, "a\n  b");
  EXPECT_FALSE(Lexer::multiline_kept(text, (*r.tokens)[0].span));  // not a triple-quoted literal
}

}  // namespace
}  // namespace zorv
