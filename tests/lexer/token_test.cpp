// Tokens: printing, equality of canonical kinds, and the positions their spans carry.
#include <gtest/gtest.h>

#include "lexer/token.h"
#include "lex_helpers.h"

namespace zorv {
namespace {

using namespace lex_test;

// The table pairs a kind built by hand with its printed form, so no lexing is involved. The
// payload is printed as it stands: an Int keeps its hexadecimal spelling, string pieces keep their
// spaces, and an empty piece leaves empty parentheses.
TEST(Token, PrintsEveryKind) {
  using K = TokenKind;
  // Only the section's name reaches the output; its head and item form are not printed.
  SpecSection examples{"examples", SpecHead::Items, SpecItems::Slices};
  const std::vector<std::pair<TokenKind, std::string>> cases = {
      {{K::Newline{}}, "Newline"},
      {{K::Eof{}}, "Eof"},
      {{K::Kw{"let"}}, "Kw(let)"},
      {{K::SpecKw{SpecWord{SpecWord::Section{examples}}}}, "SpecKw(examples)"},
      {{K::SpecKw{SpecWord{SpecWord::Contextual{"oracle"}}}}, "SpecKw(oracle)"},
      {{K::Sym{"->"}}, "Sym(->)"},
      {{K::Delim{"("}}, "Delim(()"},
      {{K::Op{"<="}}, "Op(<=)"},
      {{K::Int{"0x1F"}}, "Int(0x1F)"},
      {{K::Float{"1.5e-3"}}, "Float(1.5e-3)"},
      {{K::Char{955}}, "Char(955)"},
      {{K::String{"hi"}}, "String(hi)"},
      {{K::StrInterpStart{"a "}}, "StrInterpStart(a )"},
      {{K::StrInterpMid{" b "}}, "StrInterpMid( b )"},
      {{K::StrInterpEnd{""}}, "StrInterpEnd()"},
      {{K::Ident{"x"}}, "Ident(x)"},
      {{K::Upper{"Data"}}, "Upper(Data)"},
  };
  for (const auto& [kind, shown] : cases) EXPECT_EQ(Token::show_kind(kind), shown);
  // SpecKw takes two rows, hence the one extra: 17 rows for 16 alternatives. A new alternative in
  // the variant fails here until it gets a row.
  EXPECT_EQ(cases.size(), std::variant_size_v<decltype(TokenKind::v)> + 1);  // both SpecKw payloads
}

TEST(Token, PrintsKindAtSpan) {
  LexResult r = lex_plain("let x");
  // The span reads as file:line:start-stop, with columns from 0 and the stop exclusive, so the
  // three letters of "let" give 0-3.
  EXPECT_EQ(Token::show((*r.tokens)[0]), "Kw(let)@t.zorv:1:0-3");
}

TEST(Token, SpecWordsCompareByContent) {
  SpecSection a{"examples", SpecHead::Items, SpecItems::Slices};
  // Differs from the first section in its item form alone, which must be enough to make the two
  // unequal.
  SpecSection b{"examples", SpecHead::Items, SpecItems::Tests};
  EXPECT_EQ(SpecWord{SpecWord::Section{a}}, SpecWord{SpecWord::Section{a}});
  EXPECT_NE(SpecWord{SpecWord::Section{a}}, SpecWord{SpecWord::Section{b}});
  // The same text under the other alternative is still a different word.
  EXPECT_NE(SpecWord{SpecWord::Section{a}}, SpecWord{SpecWord::Contextual{"examples"}});
}

TEST(Token, AlternativeSpellingGivesTheSameKindOverAnotherSpan) {
  LexResult ascii = lex_plain("forall");
  LexResult alt = lex_plain("∀");
  const Token& a = (*ascii.tokens)[0];
  const Token& b = (*alt.tokens)[0];
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.span.stop.offset, 6);
  // The sign takes three bytes in UTF-8 but one column, while the ASCII word takes six bytes.
  EXPECT_EQ(b.span.stop.offset, 3);
  EXPECT_EQ(b.span.stop.col, 1);
}

TEST(Token, ColumnsCountCharactersAndOffsetsCountBytes) {
  LexResult r = lex_plain("données x");
  const Token& word = (*r.tokens)[0];
  EXPECT_EQ(Token::show_kind(word.kind), "Ident(données)");
  // Seven characters, but é takes two bytes, so the word stops at byte 8 and column 7; the space
  // then puts x one further in both.
  EXPECT_EQ(word.span.stop.offset, 8);
  EXPECT_EQ(word.span.stop.col, 7);
  const Token& x = (*r.tokens)[1];
  EXPECT_EQ(x.span.start.offset, 9);
  EXPECT_EQ(x.span.start.col, 8);
}

TEST(Token, NewlineSpansEndAtColumnZeroOfTheNextLine) {
  LexResult r = lex_plain("a\r\n  b\n");
  std::vector<Span> newlines;
  for (const Token& t : *r.tokens)
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v)) newlines.push_back(t.span);
  ASSERT_EQ(newlines.size(), 2u);
  // Positions are offset, line, column. The span starts at the line feed, not at the carriage
  // return before it, which still takes up byte 1 and column 1.
  EXPECT_EQ(newlines[0].start, (Position{2, 1, 2}));
  EXPECT_EQ(newlines[0].stop, (Position{3, 2, 0}));
  EXPECT_EQ(newlines[1].start, (Position{6, 2, 3}));
  EXPECT_EQ(newlines[1].stop, (Position{7, 3, 0}));
  const Token& eof = r.tokens->back();
  EXPECT_TRUE(std::holds_alternative<TokenKind::Eof>(eof.kind.v));
  // Eof is empty and sits at the text's length, 7 bytes.
  EXPECT_EQ(eof.span.start, eof.span.stop);
  EXPECT_EQ(eof.span.start.offset, 7);
}

}  // namespace
}  // namespace zorv
