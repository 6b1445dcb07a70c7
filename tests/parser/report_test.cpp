// The shared reporting operations: where a missing token is reported and with which slots,
// the end-of-input mark, false-friend keys, separated lists, the fixed refusals and the
// conversion of numeric lexemes.
#include "parse_fixture.h"
#include "parser/parse_util.h"

namespace zorv {
namespace {

using namespace Parser;

// Spans print as line:column, with lines counted from 1, columns from 0 and the end exclusive. The
// missing `)` is found at Eof, but @1:1-1:2 is the `a`, the last token written, so the report
// stays on visible text; the slots still describe the Eof.
TEST(ParserReports, ExpectedAtTheRealEndSitsOnTheLastToken) {
  ParserState st = parse_test::state("(a\n\n");
  // Index 2 is just past `(` and `a`, so the newlines are still ahead and must be skipped before
  // the end is seen.
  st.pos = 2;
  auto r = expect_kind(st, k_delim(")"), "')'");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_token @1:1-1:2 expected=')' got=Eof got_kind=eof got_value= [eof]");
  // The failed result carries the very diagnostic that was recorded in the state.
  EXPECT_EQ(parse_test::diag_line(r.error()), parse_test::diag_line(st.diags.head()));
}

// A fence is a token index at which parsing must stop as if the text ended there. The end is then
// called eob rather than eof, and the [eof] mark is absent because real input follows.
TEST(ParserReports, ExpectedAtALoweredFenceIsTheEndOfTheDefinition) {
  ParserState st = parse_test::state("f = (a\ng = 1\n");
  // The index is searched for, not written down, so the test does not depend on how many layout
  // tokens precede `g`. The loop has no bound and relies on `g` being in the text.
  int g = 0;
  while (text_of(st.tokens[static_cast<size_t>(g)]) != "g") ++g;
  st.fence = g;
  st.pos = 4;  // after a
  (void)expect_kind(st, k_delim(")"), "')'");
  EXPECT_EQ(parse_test::diags(st),
            "E0020 expected_token @1:5-1:6 expected=')' got=the end of the definition got_kind=eob got_value=");
  // Nothing was consumed but the newlines.
  EXPECT_EQ(st.pos, g);
}

TEST(ParserReports, FalseFriendKeys) {
  ParserState st = parse_test::state("def");
  (void)expect_kind(st, k_op("="), "'='");
  EXPECT_EQ(parse_test::diags(st), "E0020 false_friend_def @1:0-1:3 expected='=' got=Ident(def) got_kind=name got_value=def");
  // A failed expectation leaves the offending token unread, so the caller decides how to recover.
  EXPECT_EQ(st.pos, 0);
  // The context form keeps its own key and has no expectation.
  st = parse_test::state("def");
  (void)expect_kind_ctx(st, k_kw("then"), "expected_then_in_if");
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_then_in_if @1:0-1:3 got=Ident(def) got_kind=name got_value=def");
  // The second argument is the fallback key: it comes back unchanged for an ordinary name, and for
  // Eof, whose value slot is empty.
  EXPECT_EQ(ff_variant(slots_got(TokenKind{TokenKind::Ident{"elif"}}), "x"), "false_friend_elif");
  EXPECT_EQ(ff_variant(slots_got(TokenKind{TokenKind::Ident{"other"}}), "x"), "x");
  EXPECT_EQ(ff_variant(slots_got(TokenKind{TokenKind::Eof{}}), "x"), "x");
}

TEST(ParserReports, GotSlots) {
  EXPECT_EQ(token_tag(TokenKind{TokenKind::Newline{}}), "newline");
  EXPECT_EQ(token_tag(TokenKind{TokenKind::StrInterpMid{"a"}}), "string");
  EXPECT_EQ(token_tag(TokenKind{TokenKind::Float{"1.0"}}), "number");
  // A character literal has a kind but no printable value, so the slot stays empty.
  EXPECT_EQ(token_value(TokenKind{TokenKind::Char{97}}), "");
  EXPECT_EQ(token_value(TokenKind{TokenKind::SpecKw{SpecWord{SpecWord::Contextual{"budget"}}}}), "budget");
  Slots s = slots_got(TokenKind{TokenKind::Ident{"x"}}, "a declaration");
  EXPECT_EQ(s, (Slots{{"expected", "a declaration"}, {"got", "Ident(x)"}, {"got_kind", "name"}, {"got_value", "x"}}));
}

TEST(ParserReports, MissingTokenPlacement) {
  Token prev{TokenKind{TokenKind::Op{"="}}, parse_test::tokens("=")[0].span};
  // Span::none means the token has no place in the text. Such a closer is described as the end of
  // the definition, not as a `}` the user never wrote.
  Token fabricated{TokenKind{TokenKind::Delim{"}"}}, Span::none};
  auto [span, slots] = missing_token(nullptr, &prev, fabricated);
  EXPECT_EQ(span, prev.span);
  EXPECT_EQ(slots, (Slots{{"got", "the end of the definition"}, {"got_kind", "eob"}, {"got_value", ""}}));
  // A real token is reported where it stands, whatever came before.
  Token real{TokenKind{TokenKind::Ident{"x"}}, parse_test::tokens("  x")[0].span};
  EXPECT_EQ(missing_token(nullptr, &prev, real).first, real.span);
  // Without a previous token the report is on the token found.
  Token eof{TokenKind{TokenKind::Eof{}}, real.span};
  EXPECT_EQ(missing_token(nullptr, nullptr, eof).first, real.span);
}

// The mark needs two things: nothing but newlines left to read, and no fence before the end. At
// position 0 the `a` is still unread; with the fence at 1 only the definition has ended.
TEST(ParserReports, EndOfInputMark) {
  ParserState st = parse_test::state("a\n\n");
  st.pos = 1;
  EXPECT_TRUE(note_if_at_eof(st, Diagnostic::make("E0020", "k", Severity::Error, Span::none, {})).at_eof);
  st.pos = 0;
  EXPECT_FALSE(note_if_at_eof(st, Diagnostic::make("E0020", "k", Severity::Error, Span::none, {})).at_eof);
  st.pos = 1;
  st.fence = 1;
  EXPECT_FALSE(note_if_at_eof(st, Diagnostic::make("E0020", "k", Severity::Error, Span::none, {})).at_eof);
}

TEST(ParserReports, IncompleteConstruct) {
  ParserState st = parse_test::state("f =\n");
  st.pos = 3;  // the Eof, newlines skipped
  Token eq = st.tokens[1];
  // The report goes on the token handed in, here the `=`, not on the current Eof, and its span is
  // returned to the caller.
  Span s = report_incomplete(st, "missing_body", &eq, {});
  EXPECT_EQ(s, eq.span);
  EXPECT_EQ(parse_test::diags(st), "E0021 missing_body @1:2-1:3 [eof]");
}

TEST(ParserReports, ExpectArrow) {
  ParserState st = parse_test::state("=> x");
  // The flag says whether `=>` is accepted as well; `->` passes with it set, too.
  EXPECT_FALSE(expect_arrow(st, false, "expected_arrow_in_lambda").ok());
  // In `got_value==>` the first `=` separates slot and value; the value itself is `=>`.
  EXPECT_EQ(parse_test::diags(st), "E0020 expected_arrow_in_lambda @1:0-1:2 got=Sym(=>) got_kind=symbol got_value==>");
  st = parse_test::state("=> x");
  EXPECT_TRUE(expect_arrow(st, true, "expected_arrow_in_lambda").ok());
  EXPECT_EQ(st.pos, 1);
  st = parse_test::state("-> x");
  EXPECT_TRUE(expect_arrow(st, true, "expected_arrow_in_lambda").ok());
}

TEST(ParserReports, SeparatedListWithoutCloser) {
  ParserState st = parse_test::state("a, b, c def");
  SurfaceExpr first = mk_var("a", st.tokens[0].span);
  // The first item is already read, so the cursor must move past `a` for the list to begin at a
  // comma.
  advance(st);
  auto [items, end] = parse_separated(
      st, ")", "')'",
      [&] {
        Token t = peek(st);
        advance(st);
        return mk_var(std::string(text_of(t)), t.span);
      },
      first);
  EXPECT_EQ(items.size(), 3u);
  // With no `)` found, the end of the list falls back to the span of its last item.
  EXPECT_EQ(end, items.back()->span);
  EXPECT_EQ(parse_test::diags(st), "E0020 false_friend_def @1:8-1:11 expected=')' got=Ident(def) got_kind=name got_value=def");
}

TEST(ParserReports, ReservedNameOncePerParse) {
  ParserState st = parse_test::state("x");
  EXPECT_FALSE(the_refused(st));
  // The first refusal sets a flag in the state, and the repeat adds no second report.
  refuse_reserved_name(st, st.tokens[0].span);
  refuse_reserved_name(st, st.tokens[0].span);
  EXPECT_TRUE(the_refused(st));
  EXPECT_EQ(parse_test::diags(st), "E0099 the_is_reserved @1:0-1:1");
}

TEST(ParserReports, LetWithoutIn) {
  ParserState st = parse_test::state("let x = 1\nlet y = 2");
  refuse_let_without_in(st, st.tokens[0]);
  // Token 5 is the second `let`: four tokens and a Newline come before it.
  refuse_let_without_in(st, st.tokens[5]);
  refuse_let_without_in(st, st.tokens[5], true);
  // The earlier report is found by its span and its key changed in place. It keeps its position as
  // the first of three, and the reports at the second `let` are untouched.
  redire_let_before_expr(st, st.tokens[0].span);
  EXPECT_EQ(parse_test::diags(st),
            "E0020 let_without_in_before_expr @1:0-1:3\nE0020 let_without_in @2:0-2:3\n"
            "E0020 let_without_in_before_expr @2:0-2:3");
}

TEST(ParserReports, NumericLexemes) {
  ParserState st = parse_test::state("x");
  EXPECT_EQ(int_of_lexeme(st, Span::none, "1_000").decimal(), "1000");
  EXPECT_EQ(int_of_lexeme(st, Span::none, "0x_ff").decimal(), "255");
  EXPECT_EQ(int_of_lexeme(st, Span::none, "0b1_0").decimal(), "2");
  // Thirty digits exceed any 64-bit integer, so the value must not pass through a machine word.
  EXPECT_EQ(int_of_lexeme(st, Span::none, "123456789012345678901234567890").decimal(),
            "123456789012345678901234567890");
  EXPECT_DOUBLE_EQ(float_of_lexeme(st, Span::none, "1_000.5"), 1000.5);
  EXPECT_DOUBLE_EQ(float_of_lexeme(st, Span::none, "2.5e-3"), 0.0025);
  // Checked before the malformed lexemes, to show that all the forms above convert without a
  // report.
  EXPECT_TRUE(st.diags.empty());
  // A prefix with no digit after it is malformed: it is reported, and 0 is returned so that
  // parsing can go on.
  EXPECT_EQ(int_of_lexeme(st, Span::none, "0x_").decimal(), "0");
  EXPECT_EQ(float_of_lexeme(st, Span::none, "1.2.3"), 0.0);
  EXPECT_EQ(parse_test::diags(st),
            "E0001 invalid_number @0:0-0:0 literal=0x_\nE0001 invalid_number @0:0-0:0 literal=1.2.3");
}

// Recovery yields ordinary nodes, so a tree with errors in it can still be walked and dumped.
TEST(ParserReports, RecoveryPlaceholders) {
  EXPECT_EQ(parse_test::dump(recovery_placeholder(Span::none)), "(ELit (LInt 0))");
  EXPECT_EQ(parse_test::dump(recovery_ty(Span::none)), "(TCon _)");
}

}  // namespace
}  // namespace zorv
