// The scanner: dispatch on identifiers, keywords, symbols, operators, aliases, backticks and
// delimiters; its tables; halting; and definitions that rename or respell the vocabulary.
#include <gtest/gtest.h>

#include "lex_helpers.h"
#include "lexer/lex_state.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace lex_test;

struct KindsCase {
  std::string text;
  Strings expected;
};

TEST(LexerScan, Dispatch) {
  const std::vector<KindsCase> cases = {
      {"a->b", {"Ident(a)", "Sym(->)", "Ident(b)"}},
      {"a->>b", {"Ident(a)", "Op(->>)", "Ident(b)"}},
      {"a-->b", {"Ident(a)", "Sym(-->)", "Ident(b)"}},
      {"a -->* b", {"Ident(a)", "Sym(-->*)", "Ident(b)"}},
      {"x ---> y", {"Ident(x)", "Op(--->)", "Ident(y)"}},
      {":: := || |> ... <=", {"Op(::)", "Op(:=)", "Op(||)", "Op(|>)", "Op(...)", "Op(<=)"}},
      {": | -> .. <- => ? @", {"Sym(:)", "Sym(|)", "Sym(->)", "Sym(..)", "Sym(<-)", "Sym(=>)", "Sym(?)", "Sym(@)"}},
      {"f (x, y) [z; w] {}",
       {"Ident(f)", "Delim(()", "Ident(x)", "Delim(,)", "Ident(y)", "Delim())", "Delim([)", "Ident(z)", "Delim(;)",
        "Ident(w)", "Delim(])", "Delim({)", "Delim(})"}},
      {"let x = 1 in x", {"Kw(let)", "Ident(x)", "Op(=)", "Int(1)", "Kw(in)", "Ident(x)"}},
      {"_ _x _1", {"Sym(_)", "Ident(_x)", "Ident(_1)"}},
      {"x' f''", {"Ident(x')", "Ident(f'')"}},
      {"Data x1 M2", {"Upper(Data)", "Ident(x1)", "Upper(M2)"}},
      {"a.b M.f", {"Ident(a)", "Op(.)", "Ident(b)", "Upper(M)", "Op(.)", "Ident(f)"}},
      {"`div` `M.f`", {"Op(div)", "Op(M.f)"}},
      {"a\r\nb", {"Ident(a)", "Newline", "Ident(b)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.text), c.expected) << c.text;
}

TEST(LexerScan, AlternativeSpellingsFromTheDefinition) {
  const std::vector<KindsCase> cases = {
      {"x ≤ y", {"Ident(x)", "Op(<=)", "Ident(y)"}},
      {"a ≥ b ≠ c ∧ d ∨ e ≡ f ⟹ g", {"Ident(a)", "Op(>=)", "Ident(b)", "Op(/=)", "Ident(c)", "Op(&&)", "Ident(d)",
                                     "Op(||)", "Ident(e)", "Op(===)", "Ident(f)", "Op(==>)", "Ident(g)"}},
      {"∀ a", {"Kw(forall)", "Ident(a)"}},
      {"a → b ⟶ c ← d", {"Ident(a)", "Sym(->)", "Ident(b)", "Sym(->)", "Ident(c)", "Sym(<-)", "Ident(d)"}},
      {"a ↠ b ↝ c", {"Ident(a)", "Sym(-->*)", "Ident(b)", "Sym(-->)", "Ident(c)"}},
      {"∃ x ∈ xs", {"Sym(∃)", "Ident(x)", "Sym(∈)", "Ident(xs)"}},
      // λ is a letter: alone it is the backslash symbol, glued to a name it is part of it.
      {"λ x", {"Sym(\\)", "Ident(x)"}},
      {"λx", {"Ident(λx)"}},
      {"\\x -> x", {"Sym(\\)", "Ident(x)", "Sym(->)", "Ident(x)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.text), c.expected) << c.text;
}

TEST(LexerScan, UnicodeIdentifiers) {
  const std::vector<KindsCase> cases = {
      {"Élan", {"Ident(Élan)"}},  // a capital outside ASCII does not make an Upper
      {"données", {"Ident(données)"}},
      {"π2", {"Ident(π2)"}},
      {"x٣", {"Ident(x٣)"}},                  // Arabic-Indic digit three (Nd) continues
      {"e\xCC\x81t\xC3\xA9", {"Ident(e\xCC\x81t\xC3\xA9)"}},  // combining acute (Mn) continues
      {"x\xF0\x9D\x85\xA5", {"Ident(x\xF0\x9D\x85\xA5)"}},  // musical combining stem (Mc) continues
      {"日本語 x", {"Ident(日本語)", "Ident(x)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.text), c.expected) << c.text;
  // A mark or a digit outside ASCII cannot start an identifier.
  EXPECT_EQ(keys("\xCC\x81"), (Strings{"E0001.unexpected_char"}));
  EXPECT_EQ(keys("٣"), (Strings{"E0001.unexpected_char"}));
}

TEST(LexerScan, UnexpectedCharacters) {
  struct Case {
    std::string text;
    Strings kinds;
    Strings chars;  // the `char` slot of each unexpected_char, in order
  };
  const std::vector<Case> cases = {
      // The symbol is refused before an operator byte, and the backslash is no operator byte.
      {"\\=", {"Op(=)"}, {"\\"}},
      // A character outside ASCII is reported once, whole.
      {"⊕", {}, {"⊕"}},
      {"“hello”", {"Ident(hello)"}, {"“", "”"}},
      {"a\vb\fc", {"Ident(a)", "Ident(b)", "Ident(c)"}, {"\v", "\f"}},
      // A byte that starts no well-formed character is reported alone: a lone continuation
      // byte, an encoded surrogate, an overlong form.
      {"\x80x", {"Ident(x)"}, {"\x80"}},
      {"\xED\xA0\x80", {}, {"\xED", "\xA0", "\x80"}},
      {"\xC0\xAF", {}, {"\xC0", "\xAF"}},
  };
  for (const auto& c : cases) {
    LexResult r = lex_plain(c.text);
    EXPECT_EQ(kinds(c.text), c.kinds) << c.text;
    Strings chars;
    for (const Diagnostic& d : r.diagnostics) {
      EXPECT_EQ(d.code, "E0001");
      EXPECT_EQ(d.key, "unexpected_char");
      EXPECT_EQ(d.severity, Severity::Error);
      std::string ch = Diagnostic::slot(d.slots, "char").value_or("?");
      EXPECT_EQ(d.primary.span.stop.offset - d.primary.span.start.offset, static_cast<int64_t>(ch.size())) << c.text;
      chars.push_back(ch);
    }
    EXPECT_EQ(chars, c.chars) << c.text;
  }
}

TEST(LexerScan, UnterminatedBacktick) {
  for (std::string text : {"` x", "`div", "``", "`a b`"}) {
    LexResult r = lex_plain(text);
    ASSERT_FALSE(r.diagnostics.empty()) << text;
    EXPECT_EQ(r.diagnostics[0].key, "unterminated_backtick") << text;
    EXPECT_EQ(r.diagnostics[0].primary.span.start.offset, 0);
  }
  LexResult r = lex_plain("`div x");
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, 4);  // where the name stopped
  EXPECT_EQ(kinds("`div x"), (Strings{"Ident(x)"}));
}

TEST(LexerScan, SymbolSpellingsAreSortedLongestFirst) {
  const Lexer::LexTables& t = Lexer::tables_of(default_syntax());
  Strings spellings;
  for (const auto& [spelling, canonical] : t.symbol_spellings) spellings.push_back(spelling);
  EXPECT_EQ(spellings, (Strings{"-->*", "⟶", "→", "←", "↠", "-->", "↝", "∃", "∈", "->", "<-", "=>", "λ", "..", "|",
                                "\\", ":", "_", "?", "@"}));
  EXPECT_EQ(*t.keyword_map.find("∀"), "forall");
  EXPECT_EQ(*t.symbol_map.find("λ"), "\\");
  EXPECT_TRUE(t.spelling_first_bytes[static_cast<unsigned char>("≤"[0])]);
  EXPECT_FALSE(t.spelling_first_bytes['a']);
}

TEST(LexerScan, HaltingStopsAtALineStartWithoutEof) {
  std::string text = "a b\nc\nd e\n";
  int64_t line3 = static_cast<int64_t>(text.find('d'));
  Lexer::RegionResult r =
      Lexer::lex_region(default_syntax(), "t.zorv", text, 0, 1, [&](int64_t off) { return off == line3; });
  Strings got;
  for (const Token& t : r.tokens) got.push_back(Token::show_kind(t.kind));
  EXPECT_EQ(got, (Strings{"Ident(a)", "Ident(b)", "Newline", "Ident(c)", "Newline"}));
  EXPECT_EQ(r.end_offset, line3);
  EXPECT_EQ(r.line_starts, (std::vector<int64_t>{0, 4, 6}));
}

TEST(LexerScan, RegionFromAnOffsetNumbersLinesFromTheGivenLine) {
  std::string text = "zzz\nab\ncd";
  Lexer::RegionResult r = Lexer::lex_region(default_syntax(), "t.zorv", text, 4, 7, Lexer::Halt());
  ASSERT_EQ(r.tokens.size(), 4u);  // ab, Newline, cd, Eof
  EXPECT_EQ(r.tokens[0].span.start, (Position{4, 7, 0}));
  EXPECT_EQ(r.tokens[2].span.start, (Position{7, 8, 0}));
  EXPECT_EQ(r.line_starts, (std::vector<int64_t>{4, 7}));
  EXPECT_EQ(r.end_offset, 9);
}

TEST(LexerScan, LineStartsSkipLineFeedsInsideInterpolationsAndStrings) {
  std::string text = "a = \"x\ny\"\nb = \"\\{f\n1}\"\nc";
  Lexer::RegionResult r = Lexer::lex_region(default_syntax(), "t.zorv", text, 0, 1, Lexer::Halt());
  // The line feed inside the string and the one inside the interpolation add no line start.
  EXPECT_EQ(r.line_starts, (std::vector<int64_t>{0, 10, 23}));
}

TEST(LexerScan, InterpolationBracesAreDelimitersUntilTheBalancingOne) {
  EXPECT_EQ(kinds("\"a\\{ {x} }b\""),
            (Strings{"StrInterpStart(a)", "Delim({)", "Ident(x)", "Delim(})", "StrInterpEnd(b)"}));
}

// A definition that renames keywords, respells symbols and changes comment marks.
TEST(LexerScan, RenamedVocabulary) {
  // Keywords renamed by a syntax file on disk.
  std::string renamed(Syntax_toml_embedded::text);
  size_t from = renamed.find("[keywords]\n");
  size_t to = renamed.find("\n[", from);
  ASSERT_NE(to, std::string::npos);
  renamed.replace(from, to - from, "[keywords]\nsoit = [\"let\"]\ndans = []\nsi = []\n");
  testing_support::TempDir dir;
  auto loaded = Syntax_def::load(dir.write("syntax.toml", renamed));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  std::shared_ptr<const Syntax_def> kw = loaded.value();
  EXPECT_EQ(kinds("soit x dans let", false, *kw), (Strings{"Kw(soit)", "Ident(x)", "Kw(dans)", "Kw(soit)"}));
  EXPECT_EQ(kinds("in if", false, *kw), (Strings{"Ident(in)", "Ident(if)"}));
  EXPECT_EQ(Lexer::keywords(*kw), (Strings{"soit", "dans", "si"}));

  auto sym = syntax_with("[symbols]", "\"->\" = [\"~>\"]\n\"::\" = []\n");
  ASSERT_TRUE(sym);
  EXPECT_EQ(kinds("a ~> b :: c : d", false, *sym),
            (Strings{"Ident(a)", "Sym(->)", "Ident(b)", "Sym(::)", "Ident(c)", "Op(:)", "Ident(d)"}));

  auto com = syntax_with("[comments]",
                         "line = \"//\"\nblock_open = \"/*\"\nblock_close = \"*/\"\ndoc_line = \"///\"\n"
                         "doc_block_open = \"/**\"\n");
  ASSERT_TRUE(com);
  EXPECT_EQ(kinds("a // b\nc /* d */ e -- f", false, *com),
            (Strings{"Ident(a)", "Newline", "Ident(c)", "Ident(e)", "Op(--)", "Ident(f)"}));

  // Switching definitions back and forth never mixes their tables.
  EXPECT_EQ(kinds("soit", false, *kw), (Strings{"Kw(soit)"}));
  EXPECT_EQ(kinds("soit"), (Strings{"Ident(soit)"}));
  EXPECT_EQ(kinds("soit", false, *kw), (Strings{"Kw(soit)"}));
}

// Marks and spellings left empty by a definition are never matched: they would match
// everywhere without moving.
TEST(LexerScan, EmptySpellingsNeverMatch) {
  auto sym = syntax_with("[symbols]", "\"\" = []\n\"->\" = []\n");
  ASSERT_TRUE(sym);
  EXPECT_EQ(kinds("a -> b", false, *sym), (Strings{"Ident(a)", "Sym(->)", "Ident(b)"}));
  auto com = syntax_with("[comments]",
                         "line = \"--\"\nblock_open = \"\"\nblock_close = \"\"\ndoc_line = \"-- |\"\n"
                         "doc_block_open = \"{-|\"\n");
  ASSERT_TRUE(com);
  EXPECT_EQ(kinds("a -- b\nc", false, *com), (Strings{"Ident(a)", "Newline", "Ident(c)"}));
}

// A word read again makes the token its first reading made, whatever its kind: keywords (one
// by an alternative spelling), word symbols, names, operators. The text holds enough distinct
// names that the table of the words met grows several times while it is read.
TEST(LexerScan, WordsReadAgainLexAsWhenReadAlone) {
  std::string renamed(Syntax_toml_embedded::text);
  const size_t from = renamed.find("[keywords]\n");
  const size_t to = renamed.find("\n[", from);
  ASSERT_NE(to, std::string::npos);
  renamed.replace(from, to - from, "[keywords]\nsoit = [\"let\"]\ndans = []\n");
  auto loaded = Syntax_def::load_from_string(renamed);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  std::vector<std::string> words = {"let", "soit", "dans", "in", "forall", "_", "x", "Data", "x1", "λx",
                                    "+", "<=", "::", "==", ">>=", "|>"};
  for (int i = 0; i < 700; ++i) words.push_back((i % 3 ? "n" : "N") + std::to_string(i));
  for (const Syntax_def* syntax : {&default_syntax(), loaded.value().get()}) {
    Strings alone;
    for (const std::string& w : words) {
      Strings k = kinds(w, false, *syntax);
      ASSERT_EQ(k.size(), 1u) << w;
      alone.push_back(k.front());
    }
    std::string text;
    Strings expected;
    for (int round = 0; round < 3; ++round)
      for (size_t i = 0; i < words.size(); ++i) {
        text += words[i] + " ";
        expected.push_back(alone[i]);
      }
    EXPECT_EQ(kinds(text, false, *syntax), expected);
  }
}

// The scan hashes a word as it reads it, multi-byte letters included: the tables of keywords,
// built from the definition, must still find words written with letters beyond ASCII, at the
// start, inside and at the end, and under an alternative spelling.
TEST(LexerScan, KeywordsWithLettersBeyondAsciiAreFound) {
  std::string renamed(Syntax_toml_embedded::text);
  const size_t from = renamed.find("[keywords]\n");
  const size_t to = renamed.find("\n[", from);
  ASSERT_NE(to, std::string::npos);
  renamed.replace(from, to - from, "[keywords]\nlet = [\"soït\"]\n\"étant\" = []\n\"déjà\" = []\nin = []\n");
  auto loaded = Syntax_def::load_from_string(renamed);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const std::vector<KindsCase> cases = {
      {"soït x = 1 in x", {"Kw(let)", "Ident(x)", "Op(=)", "Int(1)", "Kw(in)", "Ident(x)"}},
      {"étant déjà", {"Kw(étant)", "Kw(déjà)"}},
      {"étants déj déjàx xdéjà", {"Ident(étants)", "Ident(déj)", "Ident(déjàx)", "Ident(xdéjà)"}},
      {"déjà soït déjà étant soït", {"Kw(déjà)", "Kw(let)", "Kw(déjà)", "Kw(étant)", "Kw(let)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.text, false, *loaded.value()), c.expected) << c.text;
}

}  // namespace
}  // namespace zorv
