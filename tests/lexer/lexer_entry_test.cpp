// Entry points: the memo, its key and switch, and the small queries built on the lexer.
#include <gtest/gtest.h>

#include "common/content_memo.h"
#include "lex_helpers.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace lex_test;

// Checks which calls of the lexer compute and which find a stored result, then the small queries
// built on lexing and the treatment of line ends. The memo tests lex a text one or more times and
// read the counters of memo_stats() to tell a lookup from a computation. Counters and stored
// results outlive a single test, so the fixture clears Content_memo and the lexer's state on both
// sides of each one; otherwise the absolute counts asserted here would depend on which tests ran
// before.
class LexerMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    Content_memo::reset();
    Lexer::reset_for_tests();
  }
  void TearDown() override {
    Content_memo::reset();
    Lexer::reset_for_tests();
  }
};

TEST_F(LexerMemo, SecondCallIsALookupWithoutComputation) {
  const std::string text = "f x = x -- id\n";
  LexResult a = Lexer::lex(default_syntax(), "a.zorv", text);
  LexResult b = Lexer::lex(default_syntax(), "a.zorv", text);
  EXPECT_EQ(*a.tokens, *b.tokens);
  EXPECT_EQ(a.tokens.get(), b.tokens.get());  // shared, not copied
  EXPECT_EQ(Lexer::memo_stats().lookups, 2);
  EXPECT_EQ(Lexer::memo_stats().computations, 1);
  // The result stored by lex also serves lex_full: the one comment is there and the count stays at
  // 1, so comments are stored even when the first caller did not ask for them.
  LexResult full = Lexer::lex_full(default_syntax(), "a.zorv", text);
  EXPECT_EQ(full.comments->size(), 1u);
  EXPECT_EQ(Lexer::memo_stats().computations, 1);
}

TEST_F(LexerMemo, FileNameDialectAndDefinitionBelongToTheKey) {
  const std::string text = "x --> y";
  LexResult a = Lexer::lex(default_syntax(), "a.zorv", text);
  LexResult b = Lexer::lex(default_syntax(), "b.zorv", text);
  EXPECT_EQ(Lexer::memo_stats().computations, 2);
  EXPECT_EQ((*b.tokens)[0].span.file, Sym("b.zorv"));
  LexResult d = Lexer::lex(default_syntax(), "a.zorv", text, true);
  EXPECT_EQ(Lexer::memo_stats().computations, 3);
  EXPECT_NE(a.tokens->size(), d.tokens->size());
  // The same text loaded again is another definition: texts are lexed again under it.
  auto again = Syntax_def::load_from_string(Syntax_toml_embedded::text);
  ASSERT_TRUE(again.ok());
  Lexer::lex(*again.value(), "a.zorv", text);
  EXPECT_EQ(Lexer::memo_stats().computations, 4);
  Lexer::lex(default_syntax(), "a.zorv", text);
  EXPECT_EQ(Lexer::memo_stats().computations, 4);
}

// Texts that open with lines of spaces alone are keyed by those lines' lengths: each text is
// lexed as it is, and only the very same text is a lookup.
TEST_F(LexerMemo, OpeningBlankLinesBelongToTheKeyByTheirLengths) {
  // The first four open with five spaces and two line feeds in all, split as 3+2, 2+3, 5+0 and
  // 0+5, so a key made from the totals would confuse them. The last two differ only in three
  // spaces after the final line feed.
  const std::vector<std::string> texts = {
      "   \n  \nf x = x\n", "  \n   \nf x = x\n", "     \n\nf x = x\n", "\n     \nf x = x\n",
      std::string(130, ' ') + "\nf x = x\n", std::string(2, ' ') + "\n" + std::string(128, ' ') + "\nf x = x\n",
      "f x = x\n", "   \n   \n   ", "   \n   \n",
  };
  for (const std::string& text : texts) {
    const LexResult memo = Lexer::lex(default_syntax(), "a.zorv", text);
    EXPECT_EQ(*memo.tokens, *Lexer::lex_text(default_syntax(), "a.zorv", text).tokens) << text;
  }
  // Nine texts give nine computations: no text took another's entry, and the lex_text calls used
  // for comparison are not counted.
  EXPECT_EQ(Lexer::memo_stats().computations, int64_t(texts.size()));
  Lexer::lex(default_syntax(), "a.zorv", texts[0]);
  EXPECT_EQ(Lexer::memo_stats().computations, int64_t(texts.size()));
}

TEST_F(LexerMemo, WithoutTheMemoNothingIsCountedOrStored) {
  Lexer::lex_full(default_syntax(), "a.zorv", "x", false, false);
  EXPECT_EQ(Lexer::memo_stats().lookups, 0);
  Lexer::lex(default_syntax(), "a.zorv", "x");
  // Had the call above stored its result, this one would have been a lookup and the count 0.
  EXPECT_EQ(Lexer::memo_stats().computations, 1);
}

TEST_F(LexerMemo, SwitchedOffByTheEnvironment) {
  testing_support::ScopedEnv off("ZORV_NO_LEX_MEMO", "1");
  Content_memo::reset();
  Lexer::lex(default_syntax(), "a.zorv", "x");
  Lexer::lex(default_syntax(), "a.zorv", "x");
  // Unlike the switch passed as an argument, the variable leaves lookups counted; it is the second
  // computation that shows nothing was reused.
  EXPECT_EQ(Lexer::memo_stats().lookups, 2);
  EXPECT_EQ(Lexer::memo_stats().computations, 2);
}

TEST_F(LexerMemo, StoredDiagnosticsComeBackWithFreshNames) {
  const std::string text = "x = 0b2 \"open";
  LexResult a = Lexer::lex(default_syntax(), "a.zorv", text);
  LexResult b = Lexer::lex(default_syntax(), "a.zorv", text);
  ASSERT_EQ(keys(a.diagnostics), (Strings{"E0001.invalid_number", "E0001.unterminated_string"}));
  ASSERT_EQ(keys(b.diagnostics), keys(a.diagnostics));
  // The token list may be shared between results, but each result must have its own names object,
  // hence the comparison of pointers; spans are compared by value.
  EXPECT_NE(a.diagnostics[0].names.get(), b.diagnostics[0].names.get());
  EXPECT_EQ(a.diagnostics[0].primary.span, b.diagnostics[0].primary.span);
}

TEST(LexerQueries, ModuleNames) {
  for (const char* yes : {"List", "M2", "Data_x"}) EXPECT_TRUE(Lexer::is_module_name(default_syntax(), yes)) << yes;
  for (const char* no : {"list", "Data.List", " List", "List x", "", "List\"", "Élan"})
    EXPECT_FALSE(Lexer::is_module_name(default_syntax(), no)) << no;
}

TEST(LexerQueries, OpenConstructs) {
  auto open = [](std::string_view text) {
    return Lexer::ends_inside_open_construct(lex_plain(text).diagnostics);
  };
  EXPECT_TRUE(open("s = \"\"\"\n  more"));
  EXPECT_TRUE(open("x {- still"));
  // An open plain string is a fault too, but not one that counts as an open construct.
  EXPECT_FALSE(open("s = \"plain"));
  EXPECT_FALSE(open("f x = x"));
}

TEST(LexerQueries, Keywords) {
  Strings kws = Lexer::keywords(default_syntax());
  ASSERT_EQ(kws.size(), 40u);
  EXPECT_EQ(kws.front(), "let");
  EXPECT_EQ(kws.back(), "infixr");
}

TEST(LexerQueries, Glyphs) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"->", "⟶"}, {"forall", "∀"}, {"\\", "λ"}, {"<=", "≤"}, {"||", "∨"},
      {"let", std::nullopt}, {"=>", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& [spelling, glyph] : cases) EXPECT_EQ(Lexer::glyphe(default_syntax(), spelling), glyph) << spelling;
}

// What editors write: lone CRs end lines (CRLF as before), a byte-order mark is skipped.
TEST(LexerLineEnds, LoneCarriageReturnsAndByteOrderMark) {
  const Strings two_lines{"Ident(a)", "Newline", "Ident(b)", "Newline"};
  EXPECT_EQ(kinds("a\nb\n"), two_lines);
  EXPECT_EQ(kinds("a\r\nb\r\n"), two_lines);
  EXPECT_EQ(kinds("a\rb\r"), two_lines);
  // The first comment no longer swallows the rest of the file.
  EXPECT_EQ(kinds("-- note\rf = 1\r"), (Strings{"Newline", "Ident(f)", "Op(=)", "Int(1)", "Newline"}));
  LexResult r = lex_plain("x\ry\r\n\rz");
  ASSERT_EQ(r.tokens->size(), 7u);
  const Token& z = (*r.tokens)[5];
  EXPECT_EQ(Token::show(z), "Ident(z)@t.zorv:4:0-1");
  EXPECT_EQ(z.span.start.offset, 6);  // offsets still index the text as given
  EXPECT_TRUE(r.diagnostics.empty());

  LexResult bom = lex_plain("\xEF\xBB\xBFmain = 1\n");
  EXPECT_TRUE(bom.diagnostics.empty());
  EXPECT_EQ(Token::show(bom.tokens->front()), "Ident(main)@t.zorv:1:0-4");
  // The mark's three bytes count in offsets but not in columns: offset 3, column 0.
  EXPECT_EQ(bom.tokens->front().span.start.offset, 3);
  // Only at the start: elsewhere the mark is a character like any other.
  EXPECT_FALSE(lex_plain("x \xEF\xBB\xBF").diagnostics.empty());
}

}  // namespace
}  // namespace zorv
