// Comments, headings, worksheet lines and dialect directives: what is skipped, what is
// recorded, and how recorded spans are classified afterwards.
#include <gtest/gtest.h>

#include "lex_helpers.h"
#include "lexer/lex_state.h"

namespace zorv {
namespace {

using namespace lex_test;

// The texts of the recorded comment spans.
Strings comment_texts(std::string_view text, bool dialect = false) {
  Strings out;
  // The result is kept in a named variable because the loop reads the comments through it. Span
  // offsets count bytes, so substr cuts the exact source text, marks included.
  LexResult r = lex_plain(text, dialect);
  for (const Span& s : *r.comments)
    out.emplace_back(text.substr(s.start.offset, s.stop.offset - s.start.offset));
  return out;
}

// One text with its expected tokens, as show_kind prints them without Eof, and the expected
// comment texts in source order. The dialect flag matters: "x --> y" is an operator between two
// names without it and a comment after x with it.
struct Case {
  std::string text;
  bool dialect;
  Strings kinds;
  Strings comments;
};

// A comment leaves its line break behind as a Newline token, but a break inside a comment or
// directive gives none. So "%name (a\n b) \"x)\"" is one span, with the ")" in the string not
// closing anything. Headings need a blank after the marks, and worksheet lines need one after ">"
// or ">>" at the margin; otherwise the marks are operators.
TEST(LexerComments, WhatIsSkipped) {
  const std::vector<Case> cases = {
      {"x --> y", false, {"Ident(x)", "Sym(-->)", "Ident(y)"}, {}},
      {"x --> y", true, {"Ident(x)"}, {"--> y"}},
      {"x -- note\ny", false, {"Ident(x)", "Newline", "Ident(y)"}, {"-- note"}},
      {"----\n-- c", false, {"Newline"}, {"----", "-- c"}},
      {"--|", false, {}, {"--|"}},
      {"a {- x {- y -} z -} b", false, {"Ident(a)", "Ident(b)"}, {"{- x {- y -} z -}"}},
      {"{-| doc\n -} c", false, {"Ident(c)"}, {"{-| doc\n -}"}},
      {"{- \"-} q", false, {"Ident(q)"}, {"{- \"-}"}},  // no strings inside comments
      {"||| doc\n  ||| more\nx ||| y", false, {"Newline", "Newline", "Ident(x)", "Op(|||)", "Ident(y)"},
       {"||| doc", "||| more"}},
      {"# Title\nf = 1", false, {"Newline", "Ident(f)", "Op(=)", "Int(1)"}, {"# Title"}},
      {"## Part\n#\n#!x\nx # y", false,
       {"Newline", "Op(#)", "Newline", "Op(#!)", "Ident(x)", "Newline", "Ident(x)", "Op(#)", "Ident(y)"},
       {"## Part"}},
      {"> 1 + 2\n>> 3\n>>> x\n>x\n > y", false,
       {"Newline", "Newline", "Op(>>>)", "Ident(x)", "Newline", "Op(>)", "Ident(x)", "Newline", "Op(>)", "Ident(y)"},
       {"> 1 + 2", ">> 3"}},
      {"%default total\n%runElab f\n  %name (a\n b) \"x)\"\nz", true,
       {"Newline", "Op(%)", "Ident(runElab)", "Ident(f)", "Newline", "Newline", "Ident(z)"},
       {"%default total", "%name (a\n b) \"x)\""}},
      {"%default total", false, {"Op(%)", "Ident(default)", "Ident(total)"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(c.text, c.dialect), c.kinds) << c.text;
    EXPECT_EQ(comment_texts(c.text, c.dialect), c.comments) << c.text;
    // Every row must also lex without diagnostics, so malformed input belongs in a test of its
    // own.
    EXPECT_EQ(keys(c.text, c.dialect), Strings{}) << c.text;
  }
}

// The only "-}" closes the inner comment, so the outer one, opened at offset 2, stays open. It
// swallows y and the line break, yet is still recorded as a comment up to the end of the text,
// besides being reported.
TEST(LexerComments, UnterminatedBlockCommentRunsToTheEnd) {
  std::string text = "x {- a {- b -}\ny";
  LexResult r = lex_plain(text);
  EXPECT_EQ(kinds(text), (Strings{"Ident(x)"}));
  ASSERT_EQ(keys(r.diagnostics), (Strings{"E0001.unterminated_block_comment"}));
  EXPECT_EQ(r.diagnostics[0].primary.span.start.offset, 2);
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.offset, static_cast<int64_t>(text.size()));
  EXPECT_EQ(r.diagnostics[0].primary.span.stop.line, 2);
  ASSERT_EQ(r.comments->size(), 1u);
  EXPECT_EQ((*r.comments)[0].stop.offset, static_cast<int64_t>(text.size()));
}

TEST(LexerComments, BlockExtentNotesNestedPairs) {
  std::string text = "{- a {- b -} c -}";
  Lexer::Block_extent e =
      Lexer::block_extent(text, static_cast<int64_t>(text.size()), 0, "{-", "-}");
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.end, 17);
  // Stops are exclusive and pairs are ordered by where they open: the outer pair covers 0 to 17
  // and comes first although it closes last, the inner one covers 5 to 12.
  EXPECT_EQ(e.pairs, (Lexer::Byte_ranges{{0, 17}, {5, 12}}));
  LexResult r = lex_plain(text);
  // Working from a recorded span must give the same pairs as scanning the text directly.
  EXPECT_EQ(Lexer::block_comments(default_syntax(), text, (*r.comments)[0]), e.pairs);
}

// An empty doc means that comment_text is expected to return nothing; body is then not looked at.
struct Classified {
  std::string text;
  CommentKind kind;
  std::optional<DocKind> doc;
  std::string body;
};

// At most one blank after the mark is dropped, so "--  two blanks" keeps a leading blank in its
// body. A doc mark must be set off from the dashes: "-- | Doc" is documentation, while "--|" is a
// plain comment whose body is "|". A carriage return at the end is not part of the body.
TEST(LexerComments, Classification) {
  const std::vector<Classified> cases = {
      {"-- | Doc", CommentKind::LineComment, DocKind::DocBefore, "Doc"},
      {"-- ^ after", CommentKind::LineComment, DocKind::DocAfter, "after"},
      {"-- plain", CommentKind::LineComment, DocKind::Plain, "plain"},
      {"--  two blanks", CommentKind::LineComment, DocKind::Plain, " two blanks"},
      {"--|", CommentKind::LineComment, DocKind::Plain, "|"},
      {"-- cr\r", CommentKind::LineComment, DocKind::Plain, "cr"},
      {"--", CommentKind::LineComment, DocKind::Plain, ""},
      {"||| alt", CommentKind::AltDocLine, DocKind::DocBefore, "alt"},
      {"{-| Doc -}", CommentKind::BlockComment, DocKind::DocBefore, "Doc"},
      {"{- a\n b -}", CommentKind::BlockComment, DocKind::Plain, "a\n b"},
      {"{--}", CommentKind::BlockComment, DocKind::Plain, ""},
      {"{- open", CommentKind::BlockComment, DocKind::Plain, "open"},
      {"# Title", CommentKind::Heading, std::nullopt, ""},
      {"> 1 + 2", CommentKind::WorksheetLine, std::nullopt, ""},
      {"%default total", CommentKind::Directive, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Directives are recognised only in the dialect; without it "%default total" lexes as ordinary
    // tokens and the count of one comment below would fail.
    LexResult r = lex_plain(c.text, c.kind == CommentKind::Directive);
    ASSERT_EQ(r.comments->size(), 1u) << c.text;
    const Span& span = (*r.comments)[0];
    EXPECT_EQ(Lexer::comment_kind(default_syntax(), c.text, span), c.kind) << c.text;
    auto t = Lexer::comment_text(default_syntax(), c.text, span);
    ASSERT_EQ(t.has_value(), c.doc.has_value()) << c.text;
    // The assertion above has already checked that a missing text was expected, as for headings,
    // worksheet lines and directives.
    if (!t) continue;
    EXPECT_EQ(t->doc, *c.doc) << c.text;
    EXPECT_EQ(c.text.substr(t->start, t->stop - t->start), c.body) << c.text;
  }
}

// The level is the number of marks, and the title range leaves out the blanks on both sides: in
// "## Parsing  " it runs from 3 to 10.
TEST(LexerComments, Headings) {
  std::string text = "## Parsing  \nx";
  LexResult r = lex_plain(text);
  auto h = Lexer::heading(default_syntax(), text, (*r.comments)[0]);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->level, 2);
  EXPECT_EQ(text.substr(h->start, h->stop - h->start), "Parsing");
  std::string code = "x = 1 -- c";
  LexResult c = lex_plain(code);
  // Asking about the wrong kind of comment is allowed: a line comment gives no heading and an
  // empty list of block pairs.
  EXPECT_FALSE(Lexer::heading(default_syntax(), code, (*c.comments)[0]));
  EXPECT_TRUE(Lexer::block_comments(default_syntax(), code, (*c.comments)[0]).empty());
}

// The other tests here spell these marks out in their texts, so a changed mark in the built-in
// syntax shows up here directly.
TEST(LexerComments, Marks) {
  Lexer::Comment_marks m = Lexer::comment_marks(default_syntax());
  EXPECT_EQ(m.line, "--");
  EXPECT_EQ(m.doc_line_alt, "|||");
  EXPECT_EQ(m.block_open, "{-");
  EXPECT_EQ(m.block_close, "-}");
}

}  // namespace
}  // namespace zorv
